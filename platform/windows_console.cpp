// SPDX-License-Identifier: MIT
// Names and the console on Windows: UTF-8 throughout, the arguments read again as UTF-16.
#include <conio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/windows_common.h"

// --- The encoding names are printed in ---

bool namesAreUtf8() { return true; }  // converted to UTF-16 at the file API, right under every code page

void prepareConsole() { SetConsoleOutputCP(CP_UTF8); }

// --- Errors, arguments, the console ---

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

bool expandWildcard(const char* pattern, bool (*take)(const char* name, void* context), void* context) {
    if (std::strpbrk(pattern, "*?") == nullptr) return false;
    // The folder part: up to the last separator, or a drive's colon.
    std::size_t folder = 0;
    for (std::size_t i = 0; pattern[i] != '\0'; ++i) {
        if (pattern[i] == '/' || pattern[i] == '\\' || pattern[i] == ':') folder = i + 1;
    }
    wchar_t wide[1024];
    if (!widen(pattern, wide)) return false;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(wide, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    std::vector<std::string> names;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;  // also . and ..
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, nullptr, 0, nullptr, nullptr);
        if (bytes <= 1) continue;
        std::string name(pattern, folder);
        const std::size_t start = name.size();
        name.resize(start + static_cast<std::size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name.data() + start, bytes, nullptr, nullptr);
        name.resize(name.size() - 1);  // its closing null
        names.push_back(name);
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    // The folder part is the same in each, so this is the order of the names themselves.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!take(name.c_str(), context)) return false;
    }
    return !names.empty();
}

bool wildcardsReachProgram() { return true; }

bool hasManualPages() { return false; }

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
