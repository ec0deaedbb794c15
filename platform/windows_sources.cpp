// SPDX-License-Identifier: MIT
// Sources on Windows: regular files, stamps, positional reads.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "platform/sources.h"
#include "platform/windows_common.h"

namespace {

std::int64_t wide64(LARGE_INTEGER value) { return static_cast<std::int64_t>(value.QuadPart); }

// The handle under a stream opened by openRegularFile.
HANDLE handleOf(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

}  // namespace

// --- Opening and stamps ---

std::FILE* openRegularFile(const char* name, OpenFailure& failure, int& error) {
    failure = OpenFailure::Unreadable;
    error = 0;
    wchar_t wide[1024];
    if (!widen(name, wide)) {
        error = lastError();
        return nullptr;
    }
    // The kind by name first: a folder or a device is not opened.
    const DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = lastError();
        // A wildcard pattern left as it is matched no file: missing, as a shell's would be.
        const bool pattern = error == ERROR_INVALID_NAME && std::strpbrk(name, "*?") != nullptr;
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || pattern) failure = OpenFailure::Missing;
        return nullptr;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return nullptr;
    const HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) failure = OpenFailure::Missing;
        return nullptr;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error = lastError();
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "rb");
    if (file == nullptr) {
        error = lastError();
        _close(fd);
        return nullptr;
    }
    failure = OpenFailure::None;
    return file;
}

bool stampOf(std::FILE* file, FileStamp& stamp, int& error) {
    const HANDLE handle = handleOf(file);
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0 ||
        GetFileSizeEx(handle, &size) == 0) {
        error = lastError();
        return false;
    }
    stamp = {wide64(size), wide64(basic.LastWriteTime), wide64(basic.ChangeTime), 0};
    return true;
}

bool sameStamp(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

namespace {

// The identity of an existing file or folder: its volume and its index there.
bool fileIdentity(const char* name, BY_HANDLE_FILE_INFORMATION& info) {
    wchar_t wide[1024];
    if (!widen(name, wide)) return false;
    const HANDLE handle = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return known;
}

}  // namespace

bool fileIdOf(const char* name, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!fileIdentity(name, info)) return false;
    id = {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

bool sameExistingFile(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION infoA{};
    BY_HANDLE_FILE_INFORMATION infoB{};
    return fileIdentity(a, infoA) && fileIdentity(b, infoB) &&
           infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber && infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
           infoA.nFileIndexLow == infoB.nFileIndexLow;
}

bool isFolder(const char* name) {
    wchar_t wide[1024];
    if (!widen(name, wide)) return false;
    const DWORD attributes = GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

const char* lastPathPart(const char* name) {
    const char* part = name;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\' || *c == ':') part = c + 1;
    }
    return part;
}

// --- Reads ---

bool readFileAt(std::FILE* file, std::int64_t offset, void* into, std::size_t bytes, std::size_t& got, int& error) {
    auto* to = static_cast<std::uint8_t*>(into);
    got = 0;
    while (got < bytes) {
        // At the offset given: the stream's position is neither used nor relied on, so the parts
        // of a render may read one source at once.
        const std::size_t rest = bytes - got;
        const DWORD part = rest > 0x40000000u ? 0x40000000u : static_cast<DWORD>(rest);
        OVERLAPPED where = at(offset + static_cast<std::int64_t>(got));
        DWORD done = 0;
        if (ReadFile(handleOf(file), to + got, part, &done, &where) == 0) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;  // at or past the end of the file
            error = lastError();
            return false;
        }
        if (done == 0) break;
        got += done;
    }
    return true;
}
