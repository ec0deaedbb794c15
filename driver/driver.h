// SPDX-License-Identifier: MIT
// The whole run of either program: settings, then every selected track in order.
#pragma once

#include "catalogue/catalogue.h"

inline constexpr int kExitComplete = 0;         // every selected track was rendered completely
inline constexpr int kExitIncomplete = 1;       // at least one selected track was not
inline constexpr int kExitInvalidSettings = 2;  // the command line was rejected; no file touched

// Reads the settings from argv and renders the selected tracks of catalogue from the current
// directory into it; returns the process exit status.
int runBatch(const TrackCatalogue& catalogue, int argc, const char* const* argv);
