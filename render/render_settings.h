// The settings a render follows; the driver fills them from the command line.
#pragma once

#include <cstdint>

// Everything the command line can set; read-only once validated.
struct RenderSettings {
    std::int32_t repeatCount = 2;  // passes through the loop body, 1..10
    std::int32_t fadeSeconds = 0;  // >0 fades the last pass's end, <0 appends a fade, 0 none
    std::int32_t fadePattern = 0;  // a FadePattern value, 0..3
    std::int32_t firstTrack = 1;   // first track rendered, 1-based
    std::int32_t lastTrack = 0;    // last track rendered, inclusive; trackCount by default
};
