// SPDX-License-Identifier: MIT
// wavloop's run: the settings, then each WAV file named, rendered from its own smpl loop.
#pragma once

#include "driver/exit_status.h"

// Reads the settings and the WAV files named in argv (UTF-8 on Windows) and renders each file's
// smpl loop beside it; returns the process exit status.
int runWavloop(int argc, const char* const* argv);
