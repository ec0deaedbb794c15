// SPDX-License-Identifier: MIT
// The platform layer on Linux, macOS and other POSIX systems.
#include <fcntl.h>
#include <langinfo.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/platform.h"

#if defined(__APPLE__)
#include <sys/random.h>
#endif
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

#ifndef __APPLE__
namespace {

// True when text ends in "UTF-8" or "utf8", in any case, as locale names for UTF-8 do.
bool endsInUtf8(const char* text) {
    const std::size_t length = std::strlen(text);
    for (const char* suffix : {"utf-8", "utf8"}) {
        const std::size_t n = std::strlen(suffix);
        if (length >= n && strcasecmp(text + length - n, suffix) == 0) return true;
    }
    return false;
}

}  // namespace
#endif

bool namesAreUtf8() {
#ifdef __APPLE__
    return true;  // its file systems take UTF-8 names only
#else
    // Decided once, on first use; a plain flag, as the program has a single thread.
    static int utf8 = -1;
    if (utf8 < 0) {
        if (std::setlocale(LC_CTYPE, "") != nullptr) {
            const char* codeset = nl_langinfo(CODESET);
            utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
        } else {
            // A locale that is not installed (common over SSH and in containers): its name still
            // says what the terminal shows. The variable the C library would have used decides.
            utf8 = 0;
            for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
                const char* value = std::getenv(variable);
                if (value == nullptr || value[0] == '\0') continue;
                utf8 = endsInUtf8(value);
                break;
            }
        }
    }
    return utf8 == 1;
#endif
}

void prepareConsole() {}

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

FileStamp stampFrom(const struct stat& info) {
#ifdef __APPLE__
    return {static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtimespec), nanoseconds(info.st_ctimespec)};
#else
    return {static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
#endif
}

}  // namespace

std::FILE* openRegularFile(const char* name, OpenFailure& failure, int& error) {
    failure = OpenFailure::Unreadable;
    error = 0;
    // The kind by name first: opening a FIFO would release a writer waiting on it.
    struct stat byName {};
    if (stat(name, &byName) != 0) {
        error = errno;
        if (error == ENOENT) failure = OpenFailure::Missing;
        return nullptr;
    }
    if (!S_ISREG(byName.st_mode)) return nullptr;
    // O_NONBLOCK: should a FIFO be swapped in after the check, the open must not hang.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        if (error == ENOENT) failure = OpenFailure::Missing;
        return nullptr;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
        error = errno;
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(opened.st_mode) || opened.st_dev != byName.st_dev || opened.st_ino != byName.st_ino) {
        close(fd);  // another file was put under the name between the check and the open
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        error = errno;
        close(fd);
        return nullptr;
    }
    failure = OpenFailure::None;
    return file;
}

bool stampOf(std::FILE* file, FileStamp& stamp, int& error) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0) {
        error = errno;
        return false;
    }
    stamp = stampFrom(info);
    return true;
}

bool sameStamp(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

void describeError(int error, char* text, std::size_t size) {
    if (size == 0) return;
    std::snprintf(text, size, "%s", std::strerror(error));
}

bool readFileAt(std::FILE* file, std::int64_t offset, void* into, std::size_t bytes, std::size_t& got, int& error) {
    auto* at = static_cast<std::uint8_t*>(into);
    got = 0;
    while (got < bytes) {
        const ssize_t done = pread(fileno(file), at + got, bytes - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (done == 0) break;  // the end of the file
        if (done < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        got += static_cast<std::size_t>(done);
    }
    return true;
}

#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
#define VEMOLOOP_HAS_THREADS 1
namespace {

void* runJob(void* job) {
    const auto* j = static_cast<const Job*>(job);
    j->run(j->context);
    return nullptr;
}

}  // namespace
#endif

// POSIX threads rather than std::thread: that one would load the C++ runtime library into every
// run, some 0.9 MiB more memory and a slower start, for nothing else.
void runTogether(const Job* jobs, int count) {
    assert(count >= 0 && count <= kMaxJobs);
    pthread_t threads[kMaxJobs] = {};
    bool started[kMaxJobs] = {};
#ifdef VEMOLOOP_HAS_THREADS
    const char* wanted = std::getenv("VEMOLOOP_THREADS");
    if (wanted == nullptr || std::strcmp(wanted, "1") != 0) {
        for (int i = 1; i < count; ++i) {
            started[i] = pthread_create(&threads[i], nullptr, runJob, const_cast<Job*>(&jobs[i])) == 0;
        }
    }
#endif
    // The first job runs on this thread, and so does, after it, any whose thread could not be had.
    for (int i = 0; i < count; ++i) {
        if (!started[i]) jobs[i].run(jobs[i].context);
    }
    for (int i = 1; i < count; ++i) {
        if (started[i]) static_cast<void>(pthread_join(threads[i], nullptr));  // fails only for a thread not joinable
    }
}

void forgetCachedFile(const char* name) {
#if defined(__linux__)
    // The name itself, not what a link points to: a rename replaces the link.
    struct stat byName {};
    if (lstat(name, &byName) != 0 || !S_ISREG(byName.st_mode) || byName.st_nlink != 1) return;
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened {};
    if (fstat(fd, &opened) == 0 && opened.st_dev == byName.st_dev && opened.st_ino == byName.st_ino) {
        static_cast<void>(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED));
    }
    close(fd);
#else
    static_cast<void>(name);
#endif
}

namespace {

int fdOf(const OutputFile& file) { return static_cast<int>(file.handle); }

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
    if (file.folder >= 0) return true;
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
    const int fd = openat(file.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);  // the umask applies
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
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);  // the umask applies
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
        unlink(name);  // just created by us, and not yet written
        closeFolder(file);
        return false;
    }
    return true;
}

bool writeOutput(OutputFile& file, const void* data, std::size_t bytes) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t done = pwrite(fdOf(file), at, bytes, static_cast<off_t>(file.written));
        if (done < 0) {
            if (errno == EINTR) continue;
            file.error = errno;
            return false;
        }
        at += done;
        bytes -= static_cast<std::size_t>(done);
        noteOutputWritten(file, done);
    }
    return true;
}

void startWriteback(OutputFile& file) {
    if (file.written <= file.writebackStarted) return;
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    // Only a hint to start writing: its failure shows, if it matters, at the flush at the end.
    static_cast<void>(sync_file_range(fdOf(file), file.writebackStarted, file.written - file.writebackStarted,
                                      SYNC_FILE_RANGE_WRITE));  // 64-bit offsets on 32-bit systems too
#endif
    file.writebackStarted = file.written;
}

void noteOutputWritten(OutputFile& file, std::int64_t bytes) {
    file.written += bytes;
    if (file.written - file.writebackStarted >= kWritebackBytes) startWriteback(file);
}

#if defined(__linux__)
namespace {

// Errors by which a kernel copy says it cannot serve these files at all.
bool meansNotHere(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
           error == ESPIPE;
}

// sendfile writes at the descriptor's own position, which the parts of a render on other threads
// share (their other writes go to offsets): one of them at a time sets it and writes.
pthread_mutex_t sendfilePosition = PTHREAD_MUTEX_INITIALIZER;

ssize_t sendfileAt(int out, off_t to, int in, off_t& from, std::size_t bytes) {
    pthread_mutex_lock(&sendfilePosition);
    const ssize_t done = lseek(out, to, SEEK_SET) < 0 ? -1 : sendfile(out, in, &from, bytes);
    const int error = errno;
    pthread_mutex_unlock(&sendfilePosition);
    errno = error;
    return done;
}

// The copy's own switch, read once.
bool kernelCopyWanted() {
    const char* value = std::getenv("VEMOLOOP_KERNEL_COPY");
    return value == nullptr || std::strcmp(value, "0") != 0;
}

}  // namespace
#endif

void reserveOutput(OutputFile& output, std::int64_t bytes) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    // A file system without it writes the usual way; a real lack of room shows at the writes.
    static_cast<void>(fallocate(fdOf(output), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(output.written),
                                static_cast<off_t>(bytes)));
#else
    static_cast<void>(output);
    static_cast<void>(bytes);
#endif
}

KernelCopy copyInKernel(std::FILE* source, std::int64_t offset, OutputFile& output, std::int64_t bytes,
                        std::int64_t& copied) {
    copied = 0;
#if defined(__linux__)
    if (!kernelCopyWanted()) return KernelCopy::NotHere;
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0 && (offset - output.written) % page != 0) return KernelCopy::Slower;
    const int in = fileno(source);
    bool useSendfile = false;
    while (copied < bytes) {
        // A piece at a time, so the writeback starts while the copy goes on.
        const std::int64_t rest = bytes - copied;
        const auto piece = static_cast<std::size_t>(rest < kWritebackBytes ? rest : kWritebackBytes);
        off_t from = static_cast<off_t>(offset + copied);
        off_t to = static_cast<off_t>(output.written);
        const ssize_t done = useSendfile ? sendfileAt(fdOf(output), to, in, from, piece)
                                         : copy_file_range(in, &from, fdOf(output), &to, piece, 0);
        if (done > 0) {
            copied += done;
            noteOutputWritten(output, done);
            continue;
        }
        if (done == 0) return KernelCopy::Stopped;  // the source ended early
        if (errno == EINTR) continue;
        if (copied == 0 && meansNotHere(errno)) {
            if (useSendfile) return KernelCopy::NotHere;
            useSendfile = true;
            continue;
        }
        output.error = errno;
        return KernelCopy::Stopped;
    }
    return KernelCopy::Done;
#else
    static_cast<void>(source);
    static_cast<void>(offset);
    static_cast<void>(output);
    static_cast<void>(bytes);
    return KernelCopy::NotHere;
#endif
}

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
    // name, like every output name, is relative to the current folder, not to file.folder.
    if (linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return true;
    file.error = errno;
#ifdef AT_EMPTY_PATH
    if (file.error == ENOENT) {
        // No /proc mounted: the descriptor itself (allowed to unprivileged callers since Linux 6.10).
        if (linkat(fdOf(file), "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return true;
        file.error = errno;
    }
#endif
    exists = file.error == EEXIST;
    return false;
}

bool isOurOutput(const OutputFile& file, const char* name) {
    struct stat info {};
    return lstat(name, &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == file.device &&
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

bool replaceFile(const char* from, const char* to, int& error) {
    if (std::rename(from, to) == 0) return true;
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

bool removeFile(const char* name) { return unlink(name) == 0; }

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

std::uint32_t randomBits() {
    std::uint32_t bits = 0;
    if (getentropy(&bits, sizeof bits) == 0) return bits;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);  // unique names are created exclusively anyway
    return static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(now.tv_sec);
}

namespace {

void (*interruptCleanup)() = nullptr;

// Every signal whose default ends the process and that means "stop" rather than a fault of the
// program itself; SIGPIPE and SIGXFSZ are ignored instead.
const int kInterrupts[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#if defined(SIGPOLL) && defined(__linux__)
    SIGPOLL,  // SIGIO; ignored by default on the BSDs and macOS
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

sigset_t interruptSet;

void onSignal(int signal) {
    // stat, unlink, signal and raise only: all async-signal-safe.
    if (interruptCleanup != nullptr) interruptCleanup();
    ::signal(signal, SIG_DFL);
    raise(signal);  // delivered once the handler returns, the signal being blocked in it
}

void catchUnlessIgnored(int s) {
    struct sigaction previous {};
    if (sigaction(s, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_mask = interruptSet;  // one handler at a time
    sigaction(s, &action, nullptr);
}

}  // namespace

void installSignalHandling(void (*onInterrupt)()) {
    interruptCleanup = onInterrupt;
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    sigemptyset(&interruptSet);
    for (const int s : kInterrupts) sigaddset(&interruptSet, s);
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&interruptSet, s);
#endif
    for (const int s : kInterrupts) catchUnlessIgnored(s);
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) catchUnlessIgnored(s);
#endif
}

void holdInterrupts() { sigprocmask(SIG_BLOCK, &interruptSet, nullptr); }

void releaseInterrupts() { sigprocmask(SIG_UNBLOCK, &interruptSet, nullptr); }

bool sameExistingFile(const char* a, const char* b) {
    struct stat infoA {};
    struct stat infoB {};
    return stat(a, &infoA) == 0 && stat(b, &infoB) == 0 && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}

const char* const* argumentsInUtf8(int, char** argv) { return argv; }

void keepOwnConsoleOpen() {}
