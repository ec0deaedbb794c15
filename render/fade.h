// The fade-out: four gain curves and the stage that applies them to the fade span.
#pragma once

#include <cstdint>
#include <cstdio>

#include "driver/settings.h"
#include "render/render.h"

// The fade curve, as the pattern setting numbers it.
enum FadePattern : std::int32_t { Exponential = 0, Linear = 1, Mixed = 2, Cosine = 3 };

inline constexpr double kFadeFloor = 0.001;         // the exponential curve falls toward -60 dB
inline constexpr double kPiApprox = 3.1415926535;   // the cosine curve's pi, ten decimals on purpose

// Gain of frame n (0..D-1) of a D-frame fade: exactly 1 at n = 0, within (0, 1] throughout.
double fadeGain(std::int32_t pattern, std::int32_t n, std::int32_t D);

// sample * gain in extended precision, truncated toward zero.
std::int16_t scaleSample(std::int16_t sample, double gain);

// A curve over a span of D frames.
struct FadeCurve {
    std::int32_t pattern;  // a FadePattern value
    std::int32_t D;        // frames in the whole span
};

// Scales the first len bytes of buffer in place, frame by frame; the first frame is frame
// firstFrame of the span. One gain per frame serves both channels.
void applyFade(ChunkBuffer& buffer, std::int32_t len, std::int32_t firstFrame, const FadeCurve& curve);

// Appends source bytes [fadeBegin, fadeEnd) to output with every frame scaled by its gain;
// an empty span writes nothing.
RenderStatus writeFadeSpan(std::FILE* source, std::FILE* output, std::int32_t fadeBegin, std::int32_t fadeEnd,
                           const RenderSettings& settings, ChunkBuffer& buffer);
