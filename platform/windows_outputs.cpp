// SPDX-License-Identifier: MIT
// Outputs on Windows: named files written at explicit offsets, flushed, and put in place by a
// rename written through to the disk.
#include <cstdio>

#include "platform/outputs.h"
#include "platform/windows_common.h"

namespace {

HANDLE handleOf(const OutputFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

}  // namespace

// --- Creation ---

bool createUnnamedOutput(const char*, OutputFile& file, bool& unsupported) {
    file = OutputFile{};
    file.error = ERROR_NOT_SUPPORTED;
    unsupported = true;
    return false;
}

bool createNamedOutput(const char* name, OutputFile& file, bool& exists) {
    exists = false;
    file = OutputFile{};
    wchar_t wide[1024];
    if (!widen(name, wide)) {
        file.error = lastError();
        return false;
    }
    // FILE_SHARE_DELETE lets the interrupt handler remove the file while it is still open.
    const HANDLE handle = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        file.error = lastError();
        exists = file.error == ERROR_FILE_EXISTS;
        return false;
    }
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    file.named = true;
    if (!identityOf(handle, file.device, file.inode)) {
        file.error = lastError();
        CloseHandle(handle);
        file.handle = -1;
        DeleteFileW(wide);  // just created by us, and not yet written
        return false;
    }
    return true;
}

bool limitOutputPermissions(OutputFile&, std::uint32_t, const char*) { return true; }  // no such bits

bool outputNameFits(OutputFile&, const char*) { return true; }

// --- Writes and copies ---

bool writeOutput(const OutputFile& file, OutputCursor& cursor, const void* data, std::size_t bytes) {
    const auto* from = static_cast<const std::uint8_t*>(data);
    while (bytes > 0) {
        const DWORD part = bytes > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes);
        DWORD done = 0;
        OVERLAPPED where = at(cursor.offset);  // on a handle opened for plain writes
        if (WriteFile(handleOf(file), from, part, &done, &where) == 0 || done == 0) {
            cursor.error = lastError();
            return false;
        }
        from += done;
        bytes -= done;
        cursor.offset += done;
    }
    cursor.writebackStarted = cursor.offset;  // the system's own lazy writer starts the writeback
    return true;
}

void startWriteback(const OutputFile&, OutputCursor&) {}  // the system's own lazy writer does

void reserveOutput(const OutputFile&, std::int64_t, std::int64_t) {}

std::int64_t outputBlockBytes(const OutputFile&) { return 0; }

KernelCopy copyInKernel(std::FILE*, std::int64_t, const OutputFile&, OutputCursor&, std::int64_t,
                        std::int64_t& copied) {
    copied = 0;
    return KernelCopy::NotHere;
}

// --- Syncing, publishing, closing ---

bool flushOutputToDisk(OutputFile& file) {
    if (FlushFileBuffers(handleOf(file)) != 0) return true;
    file.error = lastError();
    return false;
}

bool linkOutput(OutputFile& file, const char*, bool& exists) {
    exists = false;
    file.error = ERROR_NOT_SUPPORTED;  // there are no unnamed files to link
    return false;
}

bool isOurOutput(const OutputFile& file, const char* name) {
    wchar_t wide[1024];
    if (!widen(name, wide)) return false;
    // No access asked for: only its identity is read.
    const HANDLE handle = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    const bool same = identityOf(handle, device, inode) && device == file.device && inode == file.inode;
    CloseHandle(handle);
    return same;
}

bool closeOutput(OutputFile& file) {
    if (file.handle == -1) return true;
    const BOOL closed = CloseHandle(handleOf(file));
    file.handle = -1;
    if (closed != 0) return true;
    file.error = lastError();
    return false;
}

bool replaceFile(const OutputFile&, const char* from, const char* to, int& error) {
    wchar_t wideFrom[1024];
    wchar_t wideTo[1024];
    if (widen(from, wideFrom) && widen(to, wideTo) &&
        MoveFileExW(wideFrom, wideTo, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    error = lastError();
    return false;
}

bool closeOutputFolder(OutputFile&, bool) { return true; }  // MOVEFILE_WRITE_THROUGH did the sync

bool removeFile(const OutputFile&, const char* name) {
    wchar_t wide[1024];
    return widen(name, wide) && DeleteFileW(wide) != 0;
}

void forgetCachedFile(const OutputFile&, const char*) {}

bool outputFolderIdentity(const OutputFile&, std::uint64_t&, std::uint64_t&) { return false; }

void removeLeftovers(const OutputFile&, int, bool (*)(const char*, void*), void*) {}  // left out on Windows
