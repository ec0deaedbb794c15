// SPDX-License-Identifier: MIT
// The platform layer on Windows: the wide-character file API, with names converted from UTF-8.
// Before windows.h: no min/max macros, none of the rarely used headers.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// UTF-8 name as UTF-16 for the wide-character API; false when it does not fit or is not UTF-8.
bool widen(const char* name, wchar_t (&wide)[1024]) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, 1024) > 0;
}

int lastError() { return static_cast<int>(GetLastError()); }

HANDLE handleOf(const OutputFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

std::int64_t wide64(LARGE_INTEGER value) { return static_cast<std::int64_t>(value.QuadPart); }

// The volume and file index that identify an open file.
bool identityOf(HANDLE handle, std::uint64_t& device, std::uint64_t& inode) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) return false;
    device = info.dwVolumeSerialNumber;
    inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace

bool namesAreUtf8() { return true; }  // converted to UTF-16 at the file API, right under every code page

void prepareConsole() { SetConsoleOutputCP(CP_UTF8); }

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
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) failure = OpenFailure::Missing;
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
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0 ||
        GetFileSizeEx(handle, &size) == 0) {
        error = lastError();
        return false;
    }
    stamp = {wide64(size), wide64(basic.LastWriteTime), wide64(basic.ChangeTime)};
    return true;
}

bool sameStamp(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

namespace {

bool seekTo(std::FILE* file, std::int64_t offset) { return _fseeki64(file, offset, SEEK_SET) == 0; }

// The system's code of the stream call that just failed, as the C library kept it.
int streamError() { return static_cast<int>(_doserrno); }

}  // namespace

bool readFileAt(std::FILE* file, std::int64_t offset, void* into, std::size_t bytes, std::size_t& got, int& error) {
    got = 0;
    if (!seekTo(file, offset)) {
        error = streamError();
        return false;
    }
    got = std::fread(into, 1, bytes, file);
    if (got == bytes || !std::ferror(file)) return true;
    error = streamError();
    return false;
}

// One thread: the reads above share the stream's position.
void runTogether(const Job* jobs, int count) {
    for (int i = 0; i < count; ++i) jobs[i].run(jobs[i].context);
}

void forgetCachedFile(const char*) {}

void describeError(int error, char* text, std::size_t size) {
    if (size == 0) return;
    text[0] = '\0';
    wchar_t wide[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(error), 0, wide, 512, nullptr);
    const int bytes = length == 0 ? 0
                                  : WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text,
                                                        static_cast<int>(size) - 1, nullptr, nullptr);
    if (bytes <= 0) {
        std::snprintf(text, size, "system error %d", error);
        return;
    }
    // The messages end in a period and a line break; a cause line ends without either.
    std::size_t end = static_cast<std::size_t>(bytes);
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ' || text[end - 1] == '.')) --end;
    text[end] = '\0';
}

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

bool writeOutput(OutputFile& file, const void* data, std::size_t bytes) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (bytes > 0) {
        const DWORD part = bytes > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes);
        DWORD done = 0;
        OVERLAPPED where{};  // at file.written, on a handle opened for plain writes
        where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(file.written) & 0xffffffffu);
        where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(file.written) >> 32);
        if (WriteFile(handleOf(file), at, part, &done, &where) == 0 || done == 0) {
            file.error = lastError();
            return false;
        }
        at += done;
        bytes -= done;
        noteOutputWritten(file, done);
    }
    return true;
}

void startWriteback(OutputFile&) {}  // the system's own lazy writer does

void noteOutputWritten(OutputFile& file, std::int64_t bytes) {
    file.written += bytes;  // the system's own lazy writer starts the writeback here
    file.writebackStarted = file.written;
}

void reserveOutput(OutputFile&, std::int64_t) {}

KernelCopy copyInKernel(std::FILE*, std::int64_t, OutputFile&, std::int64_t, std::int64_t& copied) {
    copied = 0;
    return KernelCopy::NotHere;
}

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

bool replaceFile(const char* from, const char* to, int& error) {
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

bool removeFile(const char* name) {
    wchar_t wide[1024];
    return widen(name, wide) && DeleteFileW(wide) != 0;
}

unsigned long processId() { return GetCurrentProcessId(); }

std::uint32_t randomBits() {
    // Unique names are created exclusively, so the clock's low bits are enough.
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<std::uint32_t>(now.QuadPart) ^ static_cast<std::uint32_t>(now.QuadPart >> 32) ^
           static_cast<std::uint32_t>(GetTickCount64());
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

bool sameExistingFile(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION infoA{};
    BY_HANDLE_FILE_INFORMATION infoB{};
    return fileIdentity(a, infoA) && fileIdentity(b, infoB) &&
           infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber && infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
           infoA.nFileIndexLow == infoB.nFileIndexLow;
}

const char* const* argumentsInUtf8(int argc, char** argv) {
    // Kept for the whole run, as argv is.
    static std::vector<std::string> texts;
    static std::vector<const char*> pointers;
    // Looked up at run time, so the programs keep needing no DLL but KERNEL32 and the C library.
    using Splitter = LPWSTR*(WINAPI*)(LPCWSTR, int*);
    const HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (shell == nullptr) return argv;
    const auto split = reinterpret_cast<Splitter>(reinterpret_cast<void*>(GetProcAddress(shell, "CommandLineToArgvW")));
    int count = 0;
    LPWSTR* wide = split != nullptr ? split(GetCommandLineW(), &count) : nullptr;
    if (wide == nullptr) return argv;
    if (count == argc) {
        for (int i = 0; i < count; ++i) {
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string text(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, '\0');
            if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), bytes, nullptr, nullptr);
            text.resize(std::char_traits<char>::length(text.c_str()));
            texts.push_back(text);
        }
        for (const std::string& text : texts) pointers.push_back(text.c_str());
        pointers.push_back(nullptr);
    }
    LocalFree(wide);
    return pointers.empty() ? argv : pointers.data();
}

void keepOwnConsoleOpen() {
    DWORD processes[2];
    DWORD mode = 0;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Another process on the console (a command prompt) keeps it open; so does a redirected input.
    if (GetConsoleProcessList(processes, 2) != 1 || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return;
    std::fputs("Press any key to close this window.", stderr);
    std::fflush(stderr);
    FlushConsoleInputBuffer(input);
    static_cast<void>(_getch());
}
