// The fade-out: the four gain curves, exactly as defined, and the fast stage that applies them.
#pragma once

#include <cstdint>

#include "render/audio.h"

// The fade curve, as the pattern setting numbers it.
enum FadePattern : std::int32_t { Exponential = 0, Linear = 1, Mixed = 2, Cosine = 3 };

inline constexpr double kFadeFloor = 0.001;         // the exponential curve falls toward -60 dB
inline constexpr double kPiApprox = 3.1415926535;   // the cosine curve's pi, ten decimals on purpose

// Gain of frame n (0..D-1) of a D-frame fade: exactly 1 at n = 0, within (0, 1] throughout.
// The definition and the reference: 80-bit extended steps, identical on every machine.
double fadeGain(std::int32_t pattern, std::int32_t n, std::int32_t D);

// sample * gain in 80-bit extended precision, truncated toward zero.
std::int16_t scaleSample(std::int16_t sample, double gain);

// Frames per anchor: the fast stage calls pow, or cos and sin, once per this many frames.
inline constexpr std::int32_t kAnchorFrames = 1024;

// A curve over a span of D frames, with the per-span tables the fast stage steps from.
struct FadeCurve {
    std::int32_t pattern;             // a FadePattern value
    std::int32_t D;                   // frames in the whole span
    double offsetA[kAnchorFrames];    // exponential: floor^(j/D); cosine: cos(j pi/D)
    double offsetB[kAnchorFrames];    // cosine: sin(j pi/D)
};

// The curve of pattern over D frames, its tables filled.
FadeCurve makeFadeCurve(std::int32_t pattern, std::int32_t D);

// Scales the first len bytes of buffer in place; the first frame is frame firstFrame of the span.
// One gain per frame serves both channels. Every sample equals scaleSample(s, fadeGain(...)).
void applyFade(ChunkBuffer& buffer, std::int32_t len, std::int32_t firstFrame, const FadeCurve& curve);

// applyFade done the direct way, fadeGain and scaleSample for every frame: the reference.
void applyFadeDirect(ChunkBuffer& buffer, std::int32_t len, std::int32_t firstFrame, std::int32_t pattern,
                     std::int32_t D);

// Frames applyFade could not decide and handed to fadeGain since the process started.
std::int64_t fadeFallbackFrames();
