// SPDX-License-Identifier: MIT
// What the Windows files of the platform layer share: windows.h as they include it, UTF-8 names
// widened for the wide-character API, and the last error as an error number. Included only by
// platform/windows_*.cpp.
#pragma once

// Before windows.h: no min/max macros, none of the rarely used headers.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

// UTF-8 name as UTF-16 for the wide-character API; false when it does not fit or is not UTF-8.
inline bool widen(const char* name, wchar_t (&wide)[1024]) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, 1024) > 0;
}

// The error of the call that just failed.
inline int lastError() { return static_cast<int>(GetLastError()); }

// The volume and file index that identify an open file.
inline bool identityOf(HANDLE handle, std::uint64_t& device, std::uint64_t& inode) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) return false;
    device = info.dwVolumeSerialNumber;
    inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// An OVERLAPPED that makes a read or write on a handle opened for plain access go to offset.
inline OVERLAPPED at(std::int64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return where;
}
