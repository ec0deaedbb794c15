// SPDX-License-Identifier: MIT
// The settings of one run and the command line that sets them.
#pragma once

#include <cstdint>
#include <span>

// Everything the command line can set; read-only once validated.
struct RenderSettings {
    std::int32_t repeatCount = 2;  // passes through the loop body, 1..kMaxPasses
    std::int32_t fadeSeconds = 0;  // >0 fades the output's last seconds, whatever they hold (in
                                   //   wavloop the introduction too), <0 appends a fade, 0 none
    std::int32_t fadePattern = 0;  // a FadePattern value, 0..kCurveCount - 1
    std::int32_t firstTrack = 1;   // first track rendered, 1-based
    std::int32_t lastTrack = 0;    // last track rendered, inclusive; trackCount by default
};

// Outcome of validateSettings: the first check that failed, or Valid.
enum class SettingsCheck { Valid, BadRepeat, BadFade, BadPattern, BadTrack };

// The arguments after the program's name.
std::span<const char* const> argumentsOf(int argc, const char* const* argv);

// The defaults of a run over a catalogue of trackCount rows (all tracks).
RenderSettings defaultSettings(std::int32_t trackCount);

// Leading C white space, one optional sign, decimal digits up to the first non-digit;
// no digits gives 0 and values beyond the 32-bit range saturate to the nearest bound.
std::int32_t parseDecimal(const char* text);

// Applies each argument in order, a later one overwriting an earlier; never fails.
void parseCommandLine(std::span<const char* const> arguments, RenderSettings& settings);

// The argument parseCommandLine last read as the pass count, when it is not a plain number
// (white space, a sign and digits only); nullptr otherwise. It names a mistyped option.
const char* strayPassArgument(std::span<const char* const> arguments);

// The options that answer a question instead of rendering.
enum class InfoOption { None, Help, Version, List };

// The first of -h, --help, --version and --list among the arguments, or None.
InfoOption infoOptionOf(std::span<const char* const> arguments);

// Runs the range checks in their fixed order and reports the first that fails.
SettingsCheck validateSettings(const RenderSettings& settings, std::int32_t trackCount);
