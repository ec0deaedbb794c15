// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary argument vectors through the command line and its checks, and
// arbitrary text through parseDecimal, against an independent saturating reference.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/settings.h"

namespace {

// Saturating decimal parse written independently: the digits' value, capped just past 32 bits.
std::int64_t referenceDecimal(const char* text) {
    while (*text == ' ' || (*text >= 9 && *text <= 13)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > 4294967296LL) value = 4294967296LL;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return value;
}

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // NUL bytes separate the arguments, as the platform hands them over.
    std::string text(reinterpret_cast<const char*>(data), size);
    require(parseDecimal(text.c_str()) == referenceDecimal(text.c_str()));

    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    std::vector<const char*> arguments;
    for (const std::string& piece : pieces) arguments.push_back(piece.c_str());

    for (const std::int32_t trackCount : {17, 7}) {
        RenderSettings settings = defaultSettings(trackCount);
        parseCommandLine(arguments, settings);
        if (validateSettings(settings, trackCount) == SettingsCheck::Valid) {
            require(settings.repeatCount >= 1 && settings.repeatCount <= 10);
            require(settings.fadeSeconds >= -30 && settings.fadeSeconds <= 30);
            require(settings.fadePattern >= 0 && settings.fadePattern <= 3);
            require(settings.firstTrack >= 1 && settings.lastTrack <= trackCount);
            require(settings.firstTrack == settings.lastTrack || (settings.firstTrack == 1 && settings.lastTrack == trackCount));
        }
    }
    return 0;
}
