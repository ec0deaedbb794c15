// SPDX-License-Identifier: MIT
// The fade-out: the four gain curves, exactly as defined, and the fast stage that applies them
// to interleaved 16-bit mono or stereo samples in host order.
#pragma once

#include <cstdint>

#include "fade/extended.h"

// The fast stage's error bounds assume IEEE double arithmetic exactly as written; -ffast-math
// would reassociate and contract it.
#ifdef __FAST_MATH__
#error "the fade must be built without -ffast-math"
#endif

// The fade curve, as the pattern setting numbers it.
enum class FadePattern : std::int32_t { Exponential = 0, Linear = 1, Mixed = 2, Cosine = 3 };

// Number of curves; the pattern setting runs from 0 to kCurveCount - 1.
inline constexpr std::int32_t kCurveCount = 4;

// Each curve's name, by pattern number.
inline constexpr const char* kCurveNames[kCurveCount] = {"exponential", "linear", "mixed", "cosine"};

// True for the pattern numbers of a curve.
constexpr bool isCurve(std::int32_t pattern) { return pattern >= 0 && pattern < kCurveCount; }

// True for a curve's value of the enum.
constexpr bool isCurve(FadePattern pattern) { return isCurve(static_cast<std::int32_t>(pattern)); }

inline constexpr double kFadeFloor = 0.001;         // the exponential curve falls toward -60 dB
inline constexpr double kPiApprox = 3.1415926535;   // the cosine curve's pi, ten decimals on purpose

// Frames of a fade hold 1 or 2 interleaved samples; one gain per frame serves all of them.
inline constexpr std::int32_t kMaxFadeChannels = 2;

// A fade's length in frames, with what dividing by it exactly needs; computed once per span.
struct FadeLength {
    std::int32_t D;        // frames in the whole span, > 0
    ExactDivisor divisor;  // D, for the definition's divisions
};

// The length of a D-frame span.
FadeLength makeFadeLength(std::int32_t D);

// Gain of frame n (0..D-1) of a D-frame fade of a curve: exactly 1 at n = 0, within (0, 1]
// throughout. The definition and the reference, in 80-bit extended steps with correctly rounded
// power and cosine (fade/rounded_math.h): the same gain on every machine and C library.
double fadeGain(FadePattern pattern, std::int32_t n, const FadeLength& length);

// The same gain for a length given as a plain frame count, prepared afresh on every call.
double fadeGain(FadePattern pattern, std::int32_t n, std::int32_t D);

// The double the power (exponential, mixed) or cosine of frame n (0 < n < D) takes: x = n / D,
// or the angle (n pi') / D, each as the definition rounds it.
double fadeArgument(FadePattern pattern, std::int32_t n, const FadeLength& length);

// The exponential, mixed or cosine gain from that argument and the power or cosine's value there,
// by the definition's steps after it (fadeGain gives it the correctly rounded value).
double fadeGainFrom(FadePattern pattern, double argument, double value);

// sample * gain (0 < gain <= 1) in 80-bit extended precision, truncated toward zero.
std::int16_t scaleSample(std::int16_t sample, double gain);

// Scales the listed frames (frames[0..count-1], ascending indices into samples, frame i being
// frame firstFrame + i of the span) by the definition: fadeGain and scaleSample, one gain for the
// channels samples of a frame. The fast stage's fallback, and the reference it saves.
void applyFadeByDefinition(std::int16_t* samples, std::int32_t channels, std::int32_t firstFrame,
                           const std::int32_t* frames, std::int32_t count, FadePattern pattern, const FadeLength& length);

// Frames per anchor: the fast stage calls pow, or cos and sin, once per this many frames.
inline constexpr std::int32_t kAnchorFrames = 1024;

// A curve over a span of D frames, with the per-span tables the fast stage steps from.
struct FadeCurve {
    FadePattern pattern;
    std::int32_t D;                   // frames in the whole span, > 0
    FadeLength length;                // D prepared for the definition
    double offsetA[kAnchorFrames];    // exponential, mixed: floor^(j/D); cosine: cos(j pi'/D)
    double offsetB[kAnchorFrames];    // cosine: sin(j pi'/D); pi' is kPiApprox
};

// The curve of pattern over D frames, its tables filled; also settles which loops applyFade runs,
// so that threads started after it only read that choice.
FadeCurve makeFadeCurve(FadePattern pattern, std::int32_t D);

// The fast stage's own gain of frame n of the span, as applyFade forms it before deciding each
// sample: within 2^-37 of fadeGain.
double fastFadeGain(const FadeCurve& curve, std::int32_t n);

// The instruction sets the fast stage's loops are compiled for; every one gives the same samples.
enum class FadeLoops {
    Baseline,  // any CPU
    Avx2,      // x86-64 with AVX2
    Avx512,    // x86-64-v4: AVX-512 F, BW, CD, DQ, VL
};

// True when this build and CPU can run loops.
bool fadeLoopsAvailable(FadeLoops loops);

// The loops applyFade runs: the widest available, unless the environment variable
// VEMOLOOP_FADE_LOOPS says "baseline" or "avx2" (to measure them), or useFadeLoops chose.
FadeLoops fadeLoopsInUse();

// Makes applyFade run loops from now on (call it while no fade runs); false, changing nothing,
// when they are not available.
bool useFadeLoops(FadeLoops loops);

// Scales frames interleaved frames of channels samples each (1..kMaxFadeChannels) in place, the
// first being frame firstFrame of the span, one gain per frame for all its samples; every sample
// equals scaleSample(s, fadeGain(...)). Returns how many frames it could not decide by itself and
// computed by the definition.
std::int32_t applyFade(std::int16_t* samples, std::int32_t frames, std::int32_t channels, std::int32_t firstFrame,
                       const FadeCurve& curve);
