// SPDX-License-Identifier: MIT
// The whole run of each program: settings, then every selected track or named file in order.
#pragma once

#include "catalogue/catalogue.h"

inline constexpr int kExitComplete = 0;         // every selected track or file was rendered completely
inline constexpr int kExitIncomplete = 1;       // at least one was not
inline constexpr int kExitInvalidSettings = 2;  // the command line was rejected; no file touched

// Reads the settings from argv and renders the selected tracks of catalogue from the current
// directory into it; returns the process exit status.
int runBatch(const TrackCatalogue& catalogue, int argc, const char* const* argv);

// wavloop: reads the settings and the WAV files named in argv (UTF-8 on Windows) and renders
// each file's smpl loop beside it; returns the process exit status.
int runWavloop(int argc, const char* const* argv);
