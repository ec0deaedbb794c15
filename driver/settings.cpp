// SPDX-License-Identifier: MIT
// The command line read into settings, and the range checks.
#include "driver/settings.h"

#include <cstring>
#include <limits>

#include "fade/fade.h"
#include "render/limits.h"

namespace {

constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
// Held in 64 bits so that its negation, 2147483648, can be formed; parseDecimal caps the magnitude
// there.
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();

// Exactly the six C-locale white-space bytes; nothing at or above 128.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Negation that saturates instead of overflowing at the lowest bound.
std::int32_t negateSaturated(std::int32_t value) {
    // The lowest value has no positive counterpart in 32 bits, so it becomes 2147483647 rather
    // than overflowing.
    return value == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max()
                                                             : -value;
}

// Every argument that starts with none of the letters parseCommandLine knows.
bool setsPassCount(const char* argument) {
    // These cases must stay the same as those in parseCommandLine, or strayPassArgument would name
    // the wrong argument. An empty argument reaches the default in both.
    switch (argument[0]) {
        case 'f':
        case 'F':
        case 'p':
        case 'P':
        case 't':
        case 'T': return false;
        default: return true;
    }
}

}  // namespace

std::span<const char* const> argumentsOf(int argc, const char* const* argv) {
    // With argc 0 or 1 there is nothing after the name, and argc - 1 could wrap to a huge size
    // when converted.
    return argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
                    : std::span<const char* const>();
}

RenderSettings defaultSettings(std::int32_t trackCount) {
    RenderSettings settings;
    settings.lastTrack = trackCount;
    return settings;
}

std::int32_t parseDecimal(const char* text) {
    while (isBlank(*text)) ++text;
    bool negative = false;
    // At most one sign is taken: in "+-5" the minus then stops the digit loop, and the result is
    // 0.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // The magnitude stops growing just past the widest bound, so it never overflows.
    std::int64_t magnitude = 0;
    for (; isDigit(*text); ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        // Capping after each digit keeps the next product near 21474836480, far inside 64 bits,
        // however long the digits run.
        if (magnitude > -kMin32) magnitude = -kMin32;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // Only the upper bound needs a clamp: "2147483648" gives 2147483647, while "-2147483648" is
    // exactly the lowest value.
    return static_cast<std::int32_t>(value > kMax32 ? kMax32 : value);
}

void parseCommandLine(std::span<const char* const> arguments, RenderSettings& settings) {
    for (const char* argument : arguments) {
        switch (argument[0]) {
            case 'f': settings.fadeSeconds = parseDecimal(argument + 1); break;
            // The capital letter flips the sign, which selects an appended fade: "F5" stores -5,
            // and "F-5" stores 5, just as "f5" does.
            case 'F': settings.fadeSeconds = negateSaturated(parseDecimal(argument + 1)); break;
            case 'p':
            case 'P': settings.fadePattern = parseDecimal(argument + 1); break;
            case 't':
            // One track is a range of one. A bare "t" parses as 0, which validateSettings refuses
            // as BadTrack.
            case 'T': settings.firstTrack = settings.lastTrack = parseDecimal(argument + 1); break;
            // The whole argument is parsed, so a mistyped option such as "-x" gives 0 passes and
            // fails as BadRepeat.
            default: settings.repeatCount = parseDecimal(argument); break;
        }
    }
}

const char* strayPassArgument(std::span<const char* const> arguments) {
    const char* last = nullptr;
    for (const char* argument : arguments) {
        if (setsPassCount(argument)) last = argument;
    }
    if (last == nullptr) return nullptr;
    const char* text = last;
    while (isBlank(*text)) ++text;
    if (*text == '+' || *text == '-') ++text;
    // A blank argument or a lone sign has no digit and is reported.
    if (!isDigit(*text)) return last;
    while (isDigit(*text)) ++text;
    // Anything after the digits counts as stray, even a trailing space: "3x" is returned, "+3" is
    // not.
    return *text == '\0' ? nullptr : last;
}

InfoOption infoOptionOf(std::span<const char* const> arguments) {
    for (const char* argument : arguments) {
        // The arguments' order decides, not the options': "--list -h" gives List.
        if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) return InfoOption::Help;
        if (std::strcmp(argument, "--version") == 0) return InfoOption::Version;
        if (std::strcmp(argument, "--list") == 0) return InfoOption::List;
    }
    return InfoOption::None;
}

SettingsCheck validateSettings(const RenderSettings& settings, std::int32_t trackCount) {
    if (settings.repeatCount < 1 || settings.repeatCount > kMaxPasses) return SettingsCheck::BadRepeat;
    if (settings.fadeSeconds < -kMaxFadeSeconds || settings.fadeSeconds > kMaxFadeSeconds) return SettingsCheck::BadFade;
    if (!isCurve(settings.fadePattern)) return SettingsCheck::BadPattern;
    if (settings.firstTrack < 1 || settings.lastTrack > trackCount) return SettingsCheck::BadTrack;
    return SettingsCheck::Valid;
}
