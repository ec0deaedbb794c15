// SPDX-License-Identifier: MIT
// Names and the console on Linux, macOS and other POSIX systems.
#include <langinfo.h>
#include <strings.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/console.h"

// --- The encoding names are printed in ---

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
    // Decided once, on first use; a plain flag, as only the main thread asks, never while a
    // render's parts run.
    static int utf8 = -1;
    if (utf8 < 0) {
        // The variable the C library takes the locale from decides without loading it where its
        // name says (C, POSIX, or a name ending in UTF-8): the locale's tables would only add to
        // the memory the program takes.
        const char* name = nullptr;
        for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* value = std::getenv(variable);
            if (value == nullptr || value[0] == '\0') continue;
            name = value;
            break;
        }
        if (name != nullptr && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0)) {
            utf8 = 0;
        } else if (name != nullptr && endsInUtf8(name)) {
            utf8 = 1;
        } else if (std::setlocale(LC_CTYPE, "") != nullptr) {
            const char* codeset = nl_langinfo(CODESET);
            utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
        } else {
            utf8 = 0;  // a locale that is not installed, its name not ending in UTF-8
        }
    }
    return utf8 == 1;
#endif
}

void prepareConsole() {}

// --- Errors, arguments, the console ---

void describeError(int error, char* text, std::size_t size) {
    if (size == 0) return;
    std::snprintf(text, size, "%s", std::strerror(error));
}

const char* const* argumentsInUtf8(int, char** argv) { return argv; }

bool expandWildcard(const char*, bool (*)(const char*, void*), void*) { return false; }

bool wildcardsReachProgram() { return false; }

bool hasManualPages() { return true; }

void keepOwnConsoleOpen() {}
