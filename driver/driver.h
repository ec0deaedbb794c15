// SPDX-License-Identifier: MIT
// The catalogue programs' run (vemoloop, kaluloop): settings, then every selected track in order.
#pragma once

#include "catalogue/catalogue.h"
#include "driver/exit_status.h"

// Reads the settings from argv and renders the selected tracks of catalogue from the current
// directory into it; returns the process exit status.
int runBatch(const TrackCatalogue& catalogue, int argc, const char* const* argv);
