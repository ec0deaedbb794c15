// SPDX-License-Identifier: MIT
// The little the standard library cannot do portably: file kinds, exclusive creation, replacing
// renames, 64-bit seeks, the name encoding and interrupt handling. Names are the bytes the
// program prints; on Windows they are UTF-8 and reach the file system as UTF-16.
#pragma once

#include <cstdint>
#include <cstdio>

// Why a source could not be opened.
enum class OpenFailure { None, Missing, Unreadable };

// True when output names should be UTF-8 (a UTF-8 locale, macOS, Windows); false for the stored
// Shift-JIS bytes. Reads the locale once; call before printing any name.
bool namesAreUtf8();

// Makes the console show UTF-8 text (Windows); nothing elsewhere.
void prepareConsole();

// Opens a regular file for binary reading without ever blocking (a FIFO is refused by its type);
// on failure returns nullptr and says why.
std::FILE* openRegularFile(const char* name, OpenFailure& failure);

// Size in bytes of an open file, or -1.
std::int64_t fileSize(std::FILE* file);

// Positions file at an absolute byte offset, beyond 2 GiB too.
bool seekTo(std::FILE* file, std::int64_t offset);

// Creates name for binary writing only if nothing of that name exists; sets exists when that was
// the reason for failing.
std::FILE* createNewFile(const char* name, bool& exists);

// Renames from over to, replacing a file there.
bool replaceFile(const char* from, const char* to);

// Removes a file; async-signal-safe on POSIX, so an interrupt handler may call it.
bool removeFile(const char* name);

// Has onInterrupt run on SIGINT, SIGTERM and SIGHUP (Ctrl-C or closing the console on Windows)
// before the process ends by that signal; ignores SIGPIPE and SIGXFSZ, so a closed pipe or a
// file-size limit shows as a failed write. A signal the process was started ignoring stays so.
void installSignalHandling(void (*onInterrupt)());

// Holds back the interrupts while a temporary file is being created or committed.
void holdInterrupts();

// Delivers any interrupt held back since holdInterrupts.
void releaseInterrupts();
