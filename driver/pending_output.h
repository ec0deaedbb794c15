// SPDX-License-Identifier: MIT
// The output of the track in hand, written under a temporary name and renamed into place only
// when complete, so no failure or interrupt leaves a partial file or destroys an older one.
#pragma once

#include <cstdio>

// Creates a fresh "<finalName>.part" (or .part1 ... .part99 past stray files) for binary writing;
// nullptr when none can be created. At most one is pending at a time.
std::FILE* beginOutput(const char* finalName);

// Closes the pending file and, when written is true and the close succeeds, renames it over
// finalName; otherwise removes it. True only when the output is in place.
bool finishOutput(std::FILE* file, const char* finalName, bool written);

// Removes the pending file, if any; async-signal-safe, for the interrupt handler.
void discardPendingOutput();
