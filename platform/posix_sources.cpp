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

bool sameExistingFile(const char* a, const char* b) {
    struct stat infoA {};
    struct stat infoB {};
    return stat(a, &infoA) == 0 && stat(b, &infoB) == 0 && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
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
