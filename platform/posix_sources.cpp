// SPDX-License-Identifier: MIT
// Sources on Linux, macOS and other POSIX systems: regular files, stamps, positional reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/sources.h"

// --- Opening and stamps ---

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

FileStamp stampFrom(const struct stat& info) {
#ifdef __APPLE__
    return {static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtimespec), nanoseconds(info.st_ctimespec),
            static_cast<std::uint32_t>(info.st_mode & 0777)};
#else
    return {static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim),
            static_cast<std::uint32_t>(info.st_mode & 0777)};
#endif
}

}  // namespace

namespace {

// The open descriptor as a stream, or nullptr with error set.
std::FILE* streamOf(int fd, int& error) {
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        error = errno;
        close(fd);
    }
    return file;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::FILE* openRegularFile(const char* name, OpenFailure& failure, int& error) {
    failure = OpenFailure::Unreadable;
    error = 0;
#if defined(__linux__) && defined(O_PATH)
    // The file itself is held first, without opening it for reading (a FIFO's waiting writer is
    // not released), its kind checked on that descriptor, and only then the same file opened for
    // reading through it: no name is looked up twice, so nothing swapped in meanwhile is opened.
    const int held = open(name, O_PATH | O_CLOEXEC);
    if (held < 0) {
        error = errno;
        if (error == ENOENT) failure = OpenFailure::Missing;
        return nullptr;
    }
    struct stat kind {};
    if (fstat(held, &kind) != 0) error = errno;
    if (error != 0 || !S_ISREG(kind.st_mode)) {
        close(held);
        return nullptr;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", held);
    // Blocking, as cat opens: a lease another process holds is broken and waited for, not refused.
    int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // No /proc: by name once more, without blocking should a FIFO be there now; the identity
        // check below refuses anything but the file held.
        fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            const int flags = fcntl(fd, F_GETFL);
            if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        }
    }
    if (fd < 0) {
        error = errno;
        close(held);
        return nullptr;
    }
    close(held);
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(opened, kind)) {
        close(fd);  // reached only by the fallback: another file was put under the name meanwhile
        return nullptr;
    }
#else
    // The kind by name first: opening a FIFO would release a writer waiting on it.
    struct stat kind {};
    if (stat(name, &kind) != 0) {
        error = errno;
        if (error == ENOENT) failure = OpenFailure::Missing;
        return nullptr;
    }
    if (!S_ISREG(kind.st_mode)) return nullptr;
    // O_NONBLOCK: should a FIFO be swapped in after the check, the open must not hang.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        if (error == ENOENT) failure = OpenFailure::Missing;
        return nullptr;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(opened, kind)) {
        error = 0;
        close(fd);  // another file was put under the name between the check and the open
        return nullptr;
    }
#endif
    std::FILE* file = streamOf(fd, error);
    if (file != nullptr) failure = OpenFailure::None;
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

bool fileIdOf(const char* name, FileId& id) {
    struct stat info {};
    if (stat(name, &info) != 0) return false;
    id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return true;
}

bool sameExistingFile(const char* a, const char* b) {
    struct stat infoA {};
    struct stat infoB {};
    return stat(a, &infoA) == 0 && stat(b, &infoB) == 0 && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}

bool isFolder(const char* name) {
    struct stat info {};
    return stat(name, &info) == 0 && S_ISDIR(info.st_mode);
}

const char* lastPathPart(const char* name) {
    const char* part = name;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c == '/') part = c + 1;
    }
    return part;
}

// --- Reads ---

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
