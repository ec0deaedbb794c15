// SPDX-License-Identifier: MIT
// The fast fade stage: the same samples as scaleSample(s, fadeGain(pattern, n, D)), with no libm
// call, no division and no extended arithmetic per frame in the common case.
//
// Why it is exact. Let gm(n) be the curve's true value with the constants as doubles
// (b = 0.001, pi' = 3.1415926535). Assume only that libm's pow, cos and sin are within 2^-40 of
// the true value for arguments in [0, 3.15] and results in [-1, 1] (real libraries are within
// an ulp or two, 2^-52). Then:
//  - the definition: |fadeGain - gm| <= 2^-40 + 1e-15; its x, angle and sums are rounded to 64
//    and 53 bits, which moves the result by under 8 ulps of 1 through pow's or cos's slope (<= 7);
//  - this stage, per frame n = n0 + j with n0 a multiple of kAnchorFrames:
//      exponential g = b^(n0/D) * b^(j/D), both factors from pow (table and anchor): two libm errors
//        and three roundings, the two exponents each off by 2^-53 (times |ln b| < 7), relative,
//        so <= 2 * 2^-40 + 2e-15 absolute for g <= 1;
//      linear      g = (D - n) * (1/D): two roundings, <= 2^-52;
//      mixed       the two above, summed and halved: <= 2^-40 + 2e-15;
//      cosine      cos(a0 + aj) = cos a0 cos aj - sin a0 sin aj from four libm values, their angles
//        off by <= 1e-15, four roundings: <= 4 * 2^-40 + 1e-14, halved after adding 1;
//    so |g - fadeGain| <= 6 * 2^-40 + 2e-14 < 2^-37 for every curve. No error carries from one
//    frame to the next: each gain is built afresh from the tables and its anchor.
//  - per sample s, |s| <= 32768: the definition's product s * fadeGain, rounded to 64 bits,
//    lies within 2^15 * 2^-37 + 2^-49 = 2^-22 + 2^-49 of s * g; the double p = s * g is off by
//    2^15 * 2^-53 = 2^-38 more. The bounds lo = p - 2^-21 and hi = p + 2^-21, each rounded once
//    more (2^-38), therefore enclose the definition's product with room to spare.
//  - The definition's sample is that product truncated toward zero. When trunc(lo) == trunc(hi),
//    every value in [lo, hi] truncates alike (trunc is constant on [k, k + 1) for k > 0, on
//    (k - 1, k] for k < 0 and on (-1, 1)), so that is the sample. Otherwise an integer lies in the
//    interval, and the frame falls back to fadeGain and scaleSample. That happens about 2 * 2^-21
//    per sample, or one in a million, plus wherever the exact product is a whole number (linear
//    gains like 1/2).
//  - Before the doubles, floats: g rounded to a float is off by 2^-24 at most, s times it rounded
//    by 2^15 * 2^-24 = 2^-9 more, so that float lies within 2^-9 + 2^-9 + 2^-22 of the
//    definition's product, and it plus or minus 2^-7, rounded once more (2^-9), still encloses
//    it: the same test decides most samples, and the about 2 * 2^-7 it leaves go to the doubles.
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fade/fade.h"

// Wider vectors where the CPU has them, chosen once at run time; the decisions, and so the
// samples, do not depend on the vector width.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__)
#define VEMOLOOP_WIDE_LOOPS 1
#define VEMOLOOP_INLINE __attribute__((always_inline)) inline
#else
#define VEMOLOOP_WIDE_LOOPS 0
#define VEMOLOOP_INLINE inline
#endif

namespace {

constexpr double kMargin = 0x1p-21;  // about every sample's product in doubles; see above
constexpr float kMarginFloat = 0x1p-7f;  // the same in floats, the first look at each sample

// What the fast gains of one block of frames share: the curve's anchor at the block's start.
struct BlockGains {
    FadePattern pattern;
    double anchor;    // exponential, mixed: floor^(n0/D)
    double cosine;    // cosine: cos(n0 pi'/D)
    double sine;      // cosine: sin(n0 pi'/D)
    double inverseD;  // 1/D
    double rest0;     // D - n of the block's first frame
    const double* a;  // the curve's offsetA from the block's first frame on
    const double* b;  // the curve's offsetB likewise
};

// The anchors of the block from frame n0 + j0 on, n0 a multiple of kAnchorFrames.
BlockGains blockGains(const FadeCurve& curve, std::int32_t n0, std::int32_t j0) {
    assert(n0 % kAnchorFrames == 0 && j0 >= 0 && j0 < kAnchorFrames);
    BlockGains g{curve.pattern, 0, 0, 0, 1.0 / curve.D, static_cast<double>(curve.D - n0 - j0), curve.offsetA + j0,
                 curve.offsetB + j0};
    if (curve.pattern == Exponential || curve.pattern == Mixed) {
        g.anchor = std::pow(kFadeFloor, static_cast<double>(n0) / curve.D);
    } else if (curve.pattern != Linear) {  // cosine, and any other value, as fadeGain takes it
        const double angle = static_cast<double>(n0) * kPiApprox / curve.D;
        g.cosine = std::cos(angle);
        g.sine = std::sin(angle);
    }
    return g;
}

// The fast gain of frame i of the block, by curve.
VEMOLOOP_INLINE double exponentialGain(const BlockGains& g, std::int32_t i) { return g.anchor * g.a[i]; }
VEMOLOOP_INLINE double linearGain(const BlockGains& g, std::int32_t i) { return (g.rest0 - i) * g.inverseD; }
VEMOLOOP_INLINE double mixedGain(const BlockGains& g, std::int32_t i) {
    return (g.anchor * g.a[i] + (g.rest0 - i) * g.inverseD) * 0.5;
}
VEMOLOOP_INLINE double cosineGain(const BlockGains& g, std::int32_t i) {
    return (g.cosine * g.a[i] - g.sine * g.b[i] + 1.0) * 0.5;
}

VEMOLOOP_INLINE double gainOf(const BlockGains& g, std::int32_t i) {
    switch (g.pattern) {
        case Exponential: return exponentialGain(g, i);
        case Linear: return linearGain(g, i);
        case Mixed: return mixedGain(g, i);
        case Cosine: break;
    }
    return cosineGain(g, i);
}

// Stores frame i's gain, as a float, once for each of its samples.
template <int Channels>
VEMOLOOP_INLINE void put(float* gains, std::int32_t i, double gain) {
    for (int channel = 0; channel < Channels; ++channel) gains[Channels * i + channel] = static_cast<float>(gain);
}

// The gains of count frames of the block as floats, each once per channel, so the sample loop
// runs straight through.
template <int Channels>
VEMOLOOP_INLINE void fillGains(const BlockGains& g, std::int32_t count, float* gains) {
    assert(count >= 0 && count <= kAnchorFrames);
    switch (g.pattern) {
        case Exponential:
            for (std::int32_t i = 0; i < count; ++i) put<Channels>(gains, i, exponentialGain(g, i));
            return;
        case Linear:
            for (std::int32_t i = 0; i < count; ++i) put<Channels>(gains, i, linearGain(g, i));
            return;
        case Mixed:
            for (std::int32_t i = 0; i < count; ++i) put<Channels>(gains, i, mixedGain(g, i));
            return;
        case Cosine: break;
    }
    for (std::int32_t i = 0; i < count; ++i) put<Channels>(gains, i, cosineGain(g, i));
}

// Scales count frames at samples, frame 0 being frame n of the span and of the block g, gains[i]
// the fast gain of sample i as a float; returns the frames handed to the definition. Each sample
// is first decided in floats (twice as many at a time); the 1 or 2 in a hundred that are not
// are looked at again in doubles, and what remains goes to the definition. The samples are read
// where they lie and the results gathered beside them, so undecided frames keep their samples.
template <int Channels>
VEMOLOOP_INLINE std::int32_t scaleFrames(std::int16_t* samples, std::int32_t count, const float* gains,
                                         const BlockGains& g, std::int32_t n, const FadeCurve& curve) {
    constexpr std::int32_t kMax = kMaxFadeChannels * kAnchorFrames;
    assert(count <= kAnchorFrames);
    std::int16_t out[kMax];
    std::uint8_t undecided[kMax + 8];
    const std::int32_t sampleCount = Channels * count;
    int anyUndecided = 0;
    for (std::int32_t i = 0; i < sampleCount; ++i) {
        const float p = static_cast<float>(samples[i]) * gains[i];
        const auto low = static_cast<std::int32_t>(p - kMarginFloat);
        const auto high = static_cast<std::int32_t>(p + kMarginFloat);
        out[i] = static_cast<std::int16_t>(low);
        undecided[i] = low != high ? 1 : 0;
        anyUndecided |= undecided[i];
    }
    if (anyUndecided == 0) {
        std::memcpy(samples, out, static_cast<std::size_t>(sampleCount) * sizeof out[0]);
        return 0;
    }
    // The second look, in doubles, eight flags at a time past the decided ones.
    std::memset(undecided + sampleCount, 0, 8);
    anyUndecided = 0;
    for (std::int32_t word = 0; word < sampleCount; word += 8) {
        std::uint64_t flags = 0;
        std::memcpy(&flags, undecided + word, sizeof flags);
        if (flags == 0) continue;
        const std::int32_t last = word + 8 < sampleCount ? word + 8 : sampleCount;
        for (std::int32_t i = word; i < last; ++i) {
            if (undecided[i] == 0) continue;
            const double p = static_cast<double>(samples[i]) * gainOf(g, i / Channels);
            const auto low = static_cast<std::int32_t>(p - kMargin);
            const auto high = static_cast<std::int32_t>(p + kMargin);
            out[i] = static_cast<std::int16_t>(low);
            undecided[i] = low != high ? 1 : 0;
            anyUndecided |= undecided[i];
        }
    }
    std::int32_t fellBack = 0;
    if (anyUndecided != 0) {
        std::int32_t listed[kAnchorFrames];
        for (std::int32_t frame = 0; frame < count; ++frame) {
            int any = 0;
            for (int channel = 0; channel < Channels; ++channel) any |= undecided[Channels * frame + channel];
            listed[fellBack] = frame;
            fellBack += any;
        }
        applyFadeByDefinition(samples, Channels, n, listed, fellBack, curve.pattern, curve.length);
        for (std::int32_t i = 0; i < fellBack; ++i) {
            const std::int32_t first = Channels * listed[i];
            for (int channel = 0; channel < Channels; ++channel) out[first + channel] = samples[first + channel];
        }
    }
    std::memcpy(samples, out, static_cast<std::size_t>(sampleCount) * sizeof out[0]);
    return fellBack;
}

// applyFade for frames of Channels samples.
template <int Channels>
VEMOLOOP_INLINE std::int32_t fadeFrames(std::int16_t* samples, std::int32_t frames, std::int32_t firstFrame,
                                        const FadeCurve& curve) {
    float gains[kMaxFadeChannels * kAnchorFrames];
    std::int32_t fellBack = 0;
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = firstFrame + done;
        const std::int32_t j0 = n % kAnchorFrames;
        const std::int32_t left = frames - done;
        const std::int32_t count = kAnchorFrames - j0 < left ? kAnchorFrames - j0 : left;
        const BlockGains g = blockGains(curve, n - j0, j0);
        fillGains<Channels>(g, count, gains);
        fellBack += scaleFrames<Channels>(samples + static_cast<std::ptrdiff_t>(done) * Channels, count, gains, g, n, curve);
        done += count;
    }
    return fellBack;
}

// The loops compiled for each instruction set, the same source each time.
using FadeLoop = std::int32_t (*)(std::int16_t*, std::int32_t, std::int32_t, std::int32_t, const FadeCurve&);

std::int32_t fadeBaseline(std::int16_t* samples, std::int32_t frames, std::int32_t channels, std::int32_t firstFrame,
                          const FadeCurve& curve) {
    return channels == 1 ? fadeFrames<1>(samples, frames, firstFrame, curve) : fadeFrames<2>(samples, frames, firstFrame, curve);
}

#if VEMOLOOP_WIDE_LOOPS
__attribute__((target("avx2"))) std::int32_t fadeAvx2(std::int16_t* samples, std::int32_t frames, std::int32_t channels,
                                                      std::int32_t firstFrame, const FadeCurve& curve) {
    return channels == 1 ? fadeFrames<1>(samples, frames, firstFrame, curve) : fadeFrames<2>(samples, frames, firstFrame, curve);
}

__attribute__((target("arch=x86-64-v4"))) std::int32_t fadeAvx512(std::int16_t* samples, std::int32_t frames,
                                                                  std::int32_t channels, std::int32_t firstFrame,
                                                                  const FadeCurve& curve) {
    return channels == 1 ? fadeFrames<1>(samples, frames, firstFrame, curve) : fadeFrames<2>(samples, frames, firstFrame, curve);
}
#endif

bool available(FadeLoops loops) {
#if VEMOLOOP_WIDE_LOOPS
    switch (loops) {
        case FadeLoops::Baseline: return true;
        case FadeLoops::Avx2: return __builtin_cpu_supports("avx2");
        case FadeLoops::Avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx2");
    }
    return false;
#else
    return loops == FadeLoops::Baseline;
#endif
}

FadeLoop loopOf(FadeLoops loops) {
#if VEMOLOOP_WIDE_LOOPS
    if (loops == FadeLoops::Avx512) return fadeAvx512;
    if (loops == FadeLoops::Avx2) return fadeAvx2;
#endif
    static_cast<void>(loops);
    return fadeBaseline;
}

// The widest loops this CPU runs, unless VEMOLOOP_FADE_LOOPS=baseline (or avx2) asks for fewer.
FadeLoops chosenLoops() {
    const char* wanted = std::getenv("VEMOLOOP_FADE_LOOPS");
    if (wanted != nullptr && std::strcmp(wanted, "baseline") == 0) return FadeLoops::Baseline;
    if (available(FadeLoops::Avx512) && (wanted == nullptr || std::strcmp(wanted, "avx2") != 0)) return FadeLoops::Avx512;
    return available(FadeLoops::Avx2) ? FadeLoops::Avx2 : FadeLoops::Baseline;
}

// A plain pair of variables: the program has a single thread.
bool loopsChosen = false;
FadeLoops loopsInUse = FadeLoops::Baseline;

FadeLoops currentLoops() {
    if (!loopsChosen) {
        loopsInUse = chosenLoops();
        loopsChosen = true;
    }
    return loopsInUse;
}

}  // namespace

bool fadeLoopsAvailable(FadeLoops loops) { return available(loops); }

FadeLoops fadeLoopsInUse() { return currentLoops(); }

bool useFadeLoops(FadeLoops loops) {
    if (!available(loops)) return false;
    loopsInUse = loops;
    loopsChosen = true;
    return true;
}

FadeCurve makeFadeCurve(FadePattern pattern, std::int32_t D) {
    assert(isCurve(pattern) && D > 0);
    FadeCurve curve{};
    curve.pattern = pattern;
    curve.D = D;
    curve.length = makeFadeLength(D);
    for (std::int32_t j = 0; j < kAnchorFrames; ++j) {
        if (pattern == Exponential || pattern == Mixed) {
            curve.offsetA[j] = std::pow(kFadeFloor, static_cast<double>(j) / D);
        } else if (pattern != Linear) {  // cosine, and any other value, as fadeGain takes it
            const double angle = static_cast<double>(j) * kPiApprox / D;
            curve.offsetA[j] = std::cos(angle);
            curve.offsetB[j] = std::sin(angle);
        }
    }
    return curve;
}

double fastFadeGain(const FadeCurve& curve, std::int32_t n) {
    const std::int32_t j0 = n % kAnchorFrames;
    return gainOf(blockGains(curve, n - j0, j0), 0);
}

std::int32_t applyFade(std::int16_t* samples, std::int32_t frames, std::int32_t channels, std::int32_t firstFrame,
                       const FadeCurve& curve) {
    assert(channels >= 1 && channels <= kMaxFadeChannels);
    return loopOf(currentLoops())(samples, frames, channels, firstFrame, curve);
}
