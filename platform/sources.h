// SPDX-License-Identifier: MIT
// Sources: regular files opened for reading, their stamps, and reads at absolute offsets. A
// failing call keeps its error number (errno, or GetLastError() on Windows) where its result
// says, so that a cause can be shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Why a source could not be opened.
enum class OpenFailure { None, Missing, Unreadable };

// Opens a regular file for binary reading, blocking as cat does (a lease or lock another process
// holds does not refuse it). Its kind is checked before it is opened for reading (on Linux on a
// descriptor that holds the file without reading it, then reopened through that descriptor), so
// a FIFO or a device is never opened, and once open it must still be that same regular file. On
// failure returns nullptr, says why and sets error.
std::FILE* openRegularFile(const char* name, OpenFailure& failure, int& error);

// What shows that a file was changed: its size, modification and status-change times.
struct FileStamp {
    std::int64_t size;
    std::int64_t modified;  // nanoseconds (100 ns units on Windows)
    std::int64_t changed;   // nanoseconds (100 ns units on Windows)
    std::uint32_t permissions;  // the permission bits (POSIX; 0 on Windows), not compared
};

// The stamp of an open file; false, with error set, when it cannot be had.
bool stampOf(std::FILE* file, FileStamp& stamp, int& error);

// True when the two stamps are the same in every field.
bool sameStamp(const FileStamp& a, const FileStamp& b);

// Reads bytes at an absolute offset into into, got saying how many there were before the file's
// end; false, with error set, when a read fails. On POSIX it neither uses nor moves the stream's
// position (pread), so two threads may read one file at once; elsewhere it seeks and reads.
bool readFileAt(std::FILE* file, std::int64_t offset, void* into, std::size_t bytes, std::size_t& got, int& error);

// What tells one file from another: the same for every name of one file (links included).
struct FileId {
    std::uint64_t device;  // the file system (volume) holding it
    std::uint64_t file;    // its number there
};

// The identity of the existing file name refers to, following symlinks; false when there is none.
bool fileIdOf(const char* name, FileId& id);

// True when both names exist and are the same file, however spelt (links included).
bool sameExistingFile(const char* a, const char* b);

// True when name is an existing folder (following symlinks).
bool isFolder(const char* name);

// The last part of the path name: what follows its last folder separator ('/'; on Windows also
// '\\' and a drive's ':'), or name itself when it has none.
const char* lastPathPart(const char* name);
