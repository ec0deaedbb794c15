// The settings of one run and the command line that sets them.
#pragma once

#include <cstdint>
#include <span>

#include "render/render_settings.h"

// Outcome of validateSettings: the first check that failed, or Valid.
enum class SettingsCheck { Valid, BadRepeat, BadFade, BadPattern, BadTrack };

// The defaults of a run over a catalogue of trackCount rows (all tracks).
RenderSettings defaultSettings(std::int32_t trackCount);

// Leading C white space, one optional sign, decimal digits up to the first non-digit;
// no digits gives 0 and values beyond the 32-bit range saturate to the nearest bound.
std::int32_t parseDecimal(const char* text);

// Applies each argument in order, a later one overwriting an earlier; never fails.
void parseCommandLine(std::span<const char* const> arguments, RenderSettings& settings);

// Runs the range checks in their fixed order and reports the first that fails.
SettingsCheck validateSettings(const RenderSettings& settings, std::int32_t trackCount);
