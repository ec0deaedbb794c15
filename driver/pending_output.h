// SPDX-License-Identifier: MIT
// The output of the track in hand. Where the system allows it (Linux) it is written as an unnamed
// file, elsewhere under a name unique to this run; it gets its final name only once complete and
// on the disk, by a rename over any older file. So no failure, interrupt or crash leaves a partial
// file under that name or destroys an older one, and no run publishes another run's file.
#pragma once

#include <cstdint>

#include "platform/outputs.h"

// Starts the output for finalName, with the source's permission bits, which it gets filtered by
// the umask and never wider than an older file under finalName; nullptr, with error set, when no
// file can be created. At most two are pending at a time: in a batch, the one being rendered and
// the one before it, being published meanwhile (finishOutput on another thread).
OutputFile* beginOutput(const char* finalName, std::uint32_t permissions, int& error);

// Removes, once per folder and run, what killed runs of this program on this host left in the
// folder of the pending file: regular files of its temporary names whose process is gone, among
// the folder's first 1024 entries. Nothing where process ids here cannot be told from another
// host's, nor on Windows. May run beside the render: it touches nothing the render does.
void removeDeadRunFiles(const OutputFile& file);

// When written is true, flushes the pending file to the disk, names it, renames it over finalName
// and syncs the folder. Otherwise, or when a step fails, removes it (leaving a name alone that no
// longer refers to this run's file). True only when the output is in place; otherwise error is
// set, to 0 when no call failed but the temporary name no longer referred to this run's file.
bool finishOutput(OutputFile& file, const char* finalName, bool written, int& error);

// Removes the pending named files, if there are any and they are still ours; async-signal-safe,
// for the interrupt handler, which runs it only while no thread holds the interrupts. An unnamed file needs nothing: it vanishes with the process.
void discardPendingOutput();
