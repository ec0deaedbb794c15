// SPDX-License-Identifier: MIT
// Names and the console: the encoding names are printed in, the arguments as UTF-8, the
// system's text for an error number, and the console window of a program started on its own.
// Names are the bytes the program prints; on Windows they are UTF-8 and reach the file system as
// UTF-16.
#pragma once

#include <cstddef>

// True when output names should be UTF-8 (a UTF-8 locale, or for a locale that is not installed
// a name ending in UTF-8; macOS, Windows); false for the stored Shift-JIS bytes. Reads the locale
// once; call before printing any name.
bool namesAreUtf8();

// Makes the console show UTF-8 text (Windows); nothing elsewhere.
void prepareConsole();

// The system's own text for an error number kept above (strerror; on Windows the system message
// in UTF-8, without its closing period), written into text.
void describeError(int error, char* text, std::size_t size);

// The program's arguments as UTF-8: on Windows read again from the wide-character command line,
// so any file name dropped on the program arrives intact; elsewhere argv itself.
const char* const* argumentsInUtf8(int argc, char** argv);

// On Windows, where the shells pass wildcards on: the files a pattern with `*` or `?` names in its
// folder, the folder part in front, sorted by bytes, folders left out; each passed to take in
// that order, true when there is one (false when take does: no memory). False for a name without
// a wildcard, a pattern with no match, and elsewhere, where the shell has expanded them.
bool expandWildcard(const char* pattern, bool (*take)(const char* name, void* context), void* context);

// True where wildcards reach the program unexpanded (Windows), so an argument with `*` or `?`
// is a pattern of file names; false elsewhere, where the shell expands them.
bool wildcardsReachProgram();

// True where the manual pages are installed with the programs; false on Windows, whose download
// carries README.md beside them instead.
bool hasManualPages();

// On Windows, when the console was created for this program alone (it was started from
// Explorer), asks for a key before the window closes, so its lines can be read; nothing
// elsewhere.
void keepOwnConsoleOpen();
