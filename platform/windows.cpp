// SPDX-License-Identifier: MIT
// Before windows.h: no min/max macros, none of the rarely used headers.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/platform.h"

namespace {

// UTF-8 name as UTF-16 for the wide-character API; false when it does not fit or is not UTF-8.
bool widen(const char* name, wchar_t (&wide)[1024]) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, 1024) > 0;
}

std::FILE* streamOf(HANDLE handle, int flags, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr) _close(fd);
    return file;
}

}  // namespace

bool namesAreUtf8() { return true; }  // converted to UTF-16 at the file API, right under every code page

void prepareConsole() { SetConsoleOutputCP(CP_UTF8); }

std::FILE* openRegularFile(const char* name, OpenFailure& failure) {
    failure = OpenFailure::Unreadable;
    wchar_t wide[1024];
    if (!widen(name, wide)) return nullptr;
    const HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) failure = OpenFailure::Missing;
        return nullptr;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = streamOf(handle, _O_RDONLY | _O_BINARY, "rb");
    if (file != nullptr) failure = OpenFailure::None;
    return file;
}

std::int64_t fileSize(std::FILE* file) { return _filelengthi64(_fileno(file)); }

bool seekTo(std::FILE* file, std::int64_t offset) { return _fseeki64(file, offset, SEEK_SET) == 0; }

std::FILE* createNewFile(const char* name, bool& exists) {
    exists = false;
    wchar_t wide[1024];
    if (!widen(name, wide)) return nullptr;
    // FILE_SHARE_DELETE lets the interrupt handler remove the file while it is still open.
    const HANDLE handle = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        exists = GetLastError() == ERROR_FILE_EXISTS;
        return nullptr;
    }
    return streamOf(handle, _O_WRONLY | _O_BINARY, "wb");
}

bool replaceFile(const char* from, const char* to) {
    wchar_t wideFrom[1024];
    wchar_t wideTo[1024];
    return widen(from, wideFrom) && widen(to, wideTo) && MoveFileExW(wideFrom, wideTo, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool removeFile(const char* name) {
    wchar_t wide[1024];
    return widen(name, wide) && DeleteFileW(wide) != 0;
}

namespace {

void (*interruptCleanup)() = nullptr;
CRITICAL_SECTION interruptLock;

// Runs on a thread of its own; ends the process as Windows does for Ctrl-C, with
// STATUS_CONTROL_C_EXIT, once the temporary file is gone.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    EnterCriticalSection(&interruptLock);
    if (interruptCleanup != nullptr) interruptCleanup();
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

void installSignalHandling(void (*onInterrupt)()) {
    InitializeCriticalSection(&interruptLock);
    interruptCleanup = onInterrupt;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void holdInterrupts() { EnterCriticalSection(&interruptLock); }

void releaseInterrupts() { LeaveCriticalSection(&interruptLock); }
