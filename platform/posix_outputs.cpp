// SPDX-License-Identifier: MIT
// Outputs on Linux, macOS and other POSIX systems: creation, positional writes and copies,
// syncing, links and renames.
#include <fcntl.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/outputs.h"

// --- Creation ---

namespace {

int fdOf(const OutputFile& file) { return static_cast<int>(file.handle); }

// The last part of name: what it is called in its folder, whose descriptor every step goes through.
const char* lastPart(const char* name) {
    const char* slash = std::strrchr(name, '/');
    return slash == nullptr ? name : slash + 1;
}

// False, with error set, for a folder where a file can be made but not renamed or removed
// (Linux's append-only or immutable flag): refused before anything is created there, as a
// temporary file in it could never be taken away again.
bool takesRenames(OutputFile& file) {
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    int flags = 0;
    if (ioctl(file.folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
        file.error = EPERM;
        close(file.folder);
        file.folder = -1;
        return false;
    }
#else
    static_cast<void>(file);
#endif
    return true;
}

// The folder that name lies in is opened first: the unnamed file is made in it, and it is synced
// after the rename. A name with no slash lies in the current folder.
bool openFolder(OutputFile& file, const char* name) {
    char folder[PATH_MAX] = ".";
    if (const char* slash = std::strrchr(name, '/'); slash != nullptr) {
        const auto length = slash == name ? std::size_t{1} : static_cast<std::size_t>(slash - name);
        if (length >= sizeof folder) {
            file.error = ENAMETOOLONG;
            return false;
        }
        std::memcpy(folder, name, length);
        folder[length] = '\0';
    }
    file.folder = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file.folder >= 0) return takesRenames(file);
    file.error = errno;
#if defined(__linux__) && defined(O_PATH)
    // A folder that may be written but not listed (a drop box): reached by its path only, and its
    // whole file system synced after the rename instead.
    if (file.error == EACCES) {
        file.folder = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (file.folder >= 0) return true;
        file.error = errno;
    }
#endif
    return false;
}

void closeFolder(OutputFile& file) {
    if (file.folder >= 0) close(file.folder);
    file.folder = -1;
    if (file.fileSystem >= 0) close(file.fileSystem);
    file.fileSystem = -1;
}

// Where the folder is reached by its path only, keeps a second descriptor of the new output: the
// file system is synced through it after the rename, when the output's own one is closed.
bool keepFileSystemHandle(OutputFile& file) {
#if defined(__linux__) && defined(O_PATH)
    const int flags = fcntl(file.folder, F_GETFL);
    if (flags >= 0 && (flags & O_PATH) == 0) return true;
    file.fileSystem = fcntl(fdOf(file), F_DUPFD_CLOEXEC, 0);
    if (file.fileSystem >= 0) return true;
    file.error = errno;
    return false;
#else
    static_cast<void>(file);
    return true;
#endif
}

bool recordIdentity(OutputFile& file) {
    struct stat info {};
    if (fstat(fdOf(file), &info) != 0) {
        file.error = errno;
        return false;
    }
    file.device = static_cast<std::uint64_t>(info.st_dev);
    file.inode = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

// Writeback is started in windows of this size while the file is written: the smaller, the less
// the flush at the end waits for (2 MiB took some 8% off a 54 MB render here against 8 MiB).
constexpr std::int64_t kWritebackBytes = 2 << 20;

}  // namespace

bool createUnnamedOutput(const char* name, OutputFile& file, bool& unsupported) {
    unsupported = false;
    file = OutputFile{};
#if defined(__linux__) && defined(O_TMPFILE) && !defined(VEMOLOOP_NO_UNNAMED_FILES)
    if (!openFolder(file, name)) return false;
    // Private until limitOutputPermissions gives it the source's bits.
    const int fd = openat(file.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        file.error = errno;
        // Kernels before 3.11 and file systems without it answer with one of these.
        unsupported = file.error == EOPNOTSUPP || file.error == EISDIR || file.error == EINVAL ||
                      file.error == ENOENT;
        closeFolder(file);
        return false;
    }
    file.handle = fd;
    if (!recordIdentity(file) || !keepFileSystemHandle(file)) {
        closeOutput(file);
        closeFolder(file);
        return false;
    }
    return true;
#else
    // Other systems, and builds for tests of the named fallback: as a file system without them.
    static_cast<void>(name);
    file.error = EOPNOTSUPP;
    unsupported = true;
    return false;
#endif
}

bool createNamedOutput(const char* name, OutputFile& file, bool& exists) {
    exists = false;
    file = OutputFile{};
    if (!openFolder(file, name)) return false;
    // Private until limitOutputPermissions gives it the source's bits.
    const int fd = openat(file.folder, lastPart(name), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        file.error = errno;
        exists = file.error == EEXIST;
        closeFolder(file);
        return false;
    }
    file.handle = fd;
    file.named = true;
    if (!recordIdentity(file) || !keepFileSystemHandle(file)) {
        closeOutput(file);
        unlinkat(file.folder, lastPart(name), 0);  // just created by us, and not yet written
        closeFolder(file);
        return false;
    }
    return true;
}

namespace {

// The process's umask, read once (it cannot be read without being set) while no other thread
// runs: the first output is created before any render starts, and the program never changes it.
// A plain flag, not a function's static: that would need the C++ runtime library's guard.
bool umaskKnown = false;
mode_t umaskRead = 0;

mode_t processUmask() {
    if (!umaskKnown) {
        umaskRead = umask(0);
        umask(umaskRead);
        umaskKnown = true;
    }
    return umaskRead;
}

}  // namespace

bool outputNameFits(OutputFile& file, const char* name) {
    const long most = fpathconf(file.folder, _PC_NAME_MAX);
    if (most <= 0 || std::strlen(lastPart(name)) <= static_cast<std::size_t>(most)) return true;  // -1: no limit
    file.error = ENAMETOOLONG;
    return false;
}

bool limitOutputPermissions(OutputFile& file, std::uint32_t permissions, const char* finalName) {
    auto bits = static_cast<mode_t>(permissions & 0777) & ~processUmask();
    // The file a rename would replace, as it is in the folder the output is made in; never through
    // a symlink, which the rename replaces rather than follows.
    struct stat older {};
    file.older = fstatat(file.folder, lastPart(finalName), &older, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(older.st_mode);
    if (file.older) {
        bits &= older.st_mode & 0777;
        file.olderDevice = static_cast<std::uint64_t>(older.st_dev);
        file.olderInode = static_cast<std::uint64_t>(older.st_ino);
    }
    if (fchmod(fdOf(file), bits) == 0) return true;
    file.error = errno;
    return false;
}

// --- Writes and copies ---

namespace {

// Counts bytes that reached the file at the cursor, starting the writeback of each full window.
void advance(const OutputFile& file, OutputCursor& at, std::int64_t bytes) {
    at.offset += bytes;
    if (at.offset - at.writebackStarted >= kWritebackBytes) startWriteback(file, at);
}

}  // namespace

bool writeOutput(const OutputFile& file, OutputCursor& at, const void* data, std::size_t bytes) {
    const auto* from = static_cast<const std::uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t done = pwrite(fdOf(file), from, bytes, static_cast<off_t>(at.offset));
        if (done < 0) {
            if (errno == EINTR) continue;
            at.error = errno;
            return false;
        }
        from += done;
        bytes -= static_cast<std::size_t>(done);
        advance(file, at, done);
    }
    return true;
}

void startWriteback(const OutputFile& file, OutputCursor& at) {
    if (at.offset <= at.writebackStarted) return;
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    // Only a hint to start writing: its failure shows, if it matters, at the flush at the end.
    static_cast<void>(sync_file_range(fdOf(file), at.writebackStarted, at.offset - at.writebackStarted,
                                      SYNC_FILE_RANGE_WRITE));  // 64-bit offsets on 32-bit systems too
#else
    static_cast<void>(file);
#endif
    at.writebackStarted = at.offset;
}

void reserveOutput(const OutputFile& output, std::int64_t offset, std::int64_t bytes) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    // A file system without it writes the usual way; a real lack of room shows at the writes.
    static_cast<void>(fallocate(fdOf(output), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                                static_cast<off_t>(bytes)));
#else
    static_cast<void>(output);
    static_cast<void>(offset);
    static_cast<void>(bytes);
#endif
}

std::int64_t outputBlockBytes(const OutputFile& output) {
#if defined(__linux__)
    // Only where the kernel copy shares blocks (XFS, btrfs): elsewhere (ext4) whole-block pieces
    // and the missing reservation measured slower than one copy of the whole span.
    struct statfs info {};
    if (fstatfs(fdOf(output), &info) != 0) return 0;
    const auto type = static_cast<std::uint32_t>(info.f_type);  // a signed word on 32-bit systems
    if (type != static_cast<std::uint32_t>(XFS_SUPER_MAGIC) && type != static_cast<std::uint32_t>(BTRFS_SUPER_MAGIC)) return 0;
    const auto block = static_cast<std::int64_t>(info.f_bsize);
    // Anything but a power of two of a sane size is not a block that a kernel copy aligns to.
    return block >= 512 && block <= (std::int64_t{1} << 20) && (block & (block - 1)) == 0 ? block : 0;
#else
    static_cast<void>(output);
    return 0;
#endif
}

#if defined(__linux__)
namespace {

// Errors by which a kernel copy says it cannot serve these files at all.
bool meansNotHere(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
           error == ESPIPE;
}

// The copy's own switch, read on every copy (a render makes a few).
bool kernelCopyWanted() {
    const char* value = std::getenv("VEMOLOOP_KERNEL_COPY");
    return value == nullptr || std::strcmp(value, "0") != 0;
}

}  // namespace
#endif

KernelCopy copyInKernel(std::FILE* source, std::int64_t offset, const OutputFile& output, OutputCursor& at,
                        std::int64_t bytes, std::int64_t& copied) {
    copied = 0;
#if defined(__linux__)
    if (!kernelCopyWanted()) return KernelCopy::NotHere;
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0 && (offset - at.offset) % page != 0) return KernelCopy::Slower;
    const int in = fileno(source);
    while (copied < bytes) {
        // A piece at a time, so the writeback starts while the copy goes on. Both offsets are the
        // call's own: neither descriptor's position is used or moved.
        const std::int64_t rest = bytes - copied;
        const auto piece = static_cast<std::size_t>(rest < kWritebackBytes ? rest : kWritebackBytes);
        off_t from = static_cast<off_t>(offset + copied);
        off_t to = static_cast<off_t>(at.offset);
        const ssize_t done = copy_file_range(in, &from, fdOf(output), &to, piece, 0);
        if (done > 0) {
            copied += done;
            advance(output, at, done);
            continue;
        }
        if (done == 0) return KernelCopy::Stopped;  // the source ended early
        if (errno == EINTR) continue;
        if (copied == 0 && meansNotHere(errno)) return KernelCopy::NotHere;
        at.error = errno;
        return KernelCopy::Stopped;
    }
    return KernelCopy::Done;
#else
    static_cast<void>(source);
    static_cast<void>(offset);
    static_cast<void>(output);
    static_cast<void>(at);
    static_cast<void>(bytes);
    return KernelCopy::NotHere;
#endif
}

// --- Syncing, publishing, closing ---

namespace {

// Data (and, for a new file, the size) on the disk. EINVAL: a file system that cannot sync at
// all, where there is nothing more to do.
bool syncDescriptor(int fd, bool dataOnly, int& error) {
#ifdef __APPLE__
    static_cast<void>(dataOnly);
    // fsync leaves the data in the drive's cache there; F_FULLFSYNC flushes it, where supported.
    if (fcntl(fd, F_FULLFSYNC) == 0) return true;
    if (fsync(fd) == 0) return true;
#else
    if ((dataOnly ? fdatasync(fd) : fsync(fd)) == 0) return true;
#endif
    error = errno;
    return error == EINVAL;
}

}  // namespace

bool flushOutputToDisk(OutputFile& file) { return syncDescriptor(fdOf(file), true, file.error); }

bool linkOutput(OutputFile& file, const char* name, bool& exists) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fdOf(file));
    exists = false;
    // In the folder opened at the start, whatever its path leads to now.
    if (linkat(AT_FDCWD, path, file.folder, lastPart(name), AT_SYMLINK_FOLLOW) == 0) return true;
    file.error = errno;
#ifdef AT_EMPTY_PATH
    if (file.error == ENOENT) {
        // No /proc mounted: the descriptor itself (allowed to unprivileged callers since Linux 6.10).
        if (linkat(fdOf(file), "", file.folder, lastPart(name), AT_EMPTY_PATH) == 0) return true;
        file.error = errno;
    }
#endif
    exists = file.error == EEXIST;
    return false;
}

bool isOurOutput(const OutputFile& file, const char* name) {
    struct stat info {};
    return fstatat(file.folder, lastPart(name), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           static_cast<std::uint64_t>(info.st_dev) == file.device &&
           static_cast<std::uint64_t>(info.st_ino) == file.inode;
}

bool closeOutput(OutputFile& file) {
    if (file.handle < 0) return true;
    const int result = close(fdOf(file));
    file.handle = -1;
    if (result == 0) return true;
    file.error = errno;
    return false;
}

bool replaceFile(const OutputFile& file, const char* from, const char* to, int& error) {
    if (renameat(file.folder, lastPart(from), file.folder, lastPart(to)) == 0) return true;
    error = errno;
    return false;
}

bool closeOutputFolder(OutputFile& file, bool sync) {
    if (file.folder < 0) return true;
    bool synced = true;
    if (sync && file.fileSystem >= 0) {
#if defined(__linux__) && defined(O_PATH)
        synced = syncfs(file.fileSystem) == 0;
        if (!synced) file.error = errno;
#endif
    } else if (sync) {
        synced = syncDescriptor(file.folder, false, file.error);
    }
    closeFolder(file);
    return synced;
}

bool removeFile(const OutputFile& file, const char* name) { return unlinkat(file.folder, lastPart(name), 0) == 0; }

void forgetCachedFile(const OutputFile& file, const char* name) {
#if defined(__linux__) && defined(O_PATH)
    if (!file.older) return;
    // The name itself in the folder opened at the start, not what a link points to: a rename
    // replaces the link. Held without being opened for reading, its kind and identity checked on
    // that descriptor, then opened through it, so that a FIFO or device put under the name at any
    // moment is never opened.
    const int held = openat(file.folder, lastPart(name), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) return;
    struct stat kind {};
    if (fstat(held, &kind) == 0 && S_ISREG(kind.st_mode) && kind.st_nlink == 1 &&
        static_cast<std::uint64_t>(kind.st_dev) == file.olderDevice &&
        static_cast<std::uint64_t>(kind.st_ino) == file.olderInode) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", held);
        // Without /proc nothing is done: it is only a hint. Non-blocking: a lease held on it is
        // not waited for.
        const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            static_cast<void>(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED));
            static_cast<void>(close(fd));  // read-only, and nothing read
        }
    }
    static_cast<void>(close(held));
#else
    static_cast<void>(file);
    static_cast<void>(name);
#endif
}

bool outputFolderIdentity(const OutputFile& file, std::uint64_t& device, std::uint64_t& inode) {
    struct stat info {};
    if (fstat(file.folder, &info) != 0) return false;
    device = static_cast<std::uint64_t>(info.st_dev);
    inode = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

void removeLeftovers(const OutputFile& file, int most, bool (*isLeftover)(const char* name, void* context),
                     void* context) {
    // "." from the folder's descriptor: the same folder, with a reading position of its own. A
    // folder reached by its path only (a drop box) cannot be listed, and is passed over.
    const int fd = openat(file.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* folder = fdopendir(fd);
    if (folder == nullptr) {
        static_cast<void>(close(fd));
        return;
    }
    for (int seen = 0; seen < most; ++seen) {
        const dirent* entry = readdir(folder);
        if (entry == nullptr) break;
#ifdef DT_REG
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
#endif
        if (!isLeftover(entry->d_name, context)) continue;
        // Never through a symlink, and never a folder or a FIFO of that name.
        struct stat info {};
        if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
            static_cast<void>(unlinkat(fd, entry->d_name, 0));  // another run may have removed it first
        }
    }
    static_cast<void>(closedir(folder));  // only listed: nothing to lose
}
