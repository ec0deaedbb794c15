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
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fade/coded.h"
#include "fade/fade.h"

// Wider vectors where the CPU has them, chosen once at run time; the decisions, and so the
// samples, do not depend on the vector width.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__)
#define VEMOLOOP_WIDE_LOOPS 1
#define VEMOLOOP_INLINE __attribute__((always_inline)) inline
// x86-64-v4: AVX-512 F, BW, CD, DQ, VL over x86-64-v3.
#define VEMOLOOP_AVX512_FEATURES "avx512f,avx512bw,avx512cd,avx512dq,avx512vl,avx2,bmi,bmi2,f16c,fma,lzcnt,movbe,popcnt"
#else
#define VEMOLOOP_WIDE_LOOPS 0
#define VEMOLOOP_INLINE inline
#endif

namespace {

constexpr double kMargin = 0x1p-21;  // about every sample's product; see above

// Stores frame i's gain once for each of its samples.
template <int Channels>
VEMOLOOP_INLINE void put(double* gains, std::int32_t i, double gain) {
    for (int channel = 0; channel < Channels; ++channel) gains[Channels * i + channel] = gain;
}

// Gains of frames n0 + j0 ... n0 + j0 + count - 1, n0 a multiple of kAnchorFrames; each once per
// channel, so the sample loop runs straight through.
template <int Channels>
VEMOLOOP_INLINE void fillGains(const FadeCurve& curve, std::int32_t n0, std::int32_t j0, std::int32_t count, double* gains) {
    assert(n0 % kAnchorFrames == 0 && j0 >= 0 && count >= 0 && j0 + count <= kAnchorFrames);
    const double inverseD = 1.0 / curve.D;
    const double x0 = static_cast<double>(n0) / curve.D;
    const double* a = curve.offsetA + j0;
    const double* b = curve.offsetB + j0;
    const double rest0 = static_cast<double>(curve.D - n0 - j0);  // D - n of the first frame
    switch (curve.pattern) {
        case FadePattern::Exponential: {
            const double anchor = std::pow(kFadeFloor, x0);
            for (std::int32_t i = 0; i < count; ++i) put<Channels>(gains, i, anchor * a[i]);
            return;
        }
        case FadePattern::Linear:
            for (std::int32_t i = 0; i < count; ++i) put<Channels>(gains, i, (rest0 - i) * inverseD);
            return;
        case FadePattern::Mixed: {
            const double anchor = std::pow(kFadeFloor, x0);
            for (std::int32_t i = 0; i < count; ++i) put<Channels>(gains, i, (anchor * a[i] + (rest0 - i) * inverseD) * 0.5);
            return;
        }
        case FadePattern::Cosine: break;
    }
    // Cosine, and any other value, as fadeGain takes it.
    const double angle = static_cast<double>(n0) * kPiApprox / curve.D;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    for (std::int32_t i = 0; i < count; ++i) put<Channels>(gains, i, (c * a[i] - s * b[i] + 1.0) * 0.5);
}

// Hands the frames with an undecided sample (undecided[i] != 0 for sample i, eight more bytes of
// room past sampleCount) to the definition and puts its samples into out; returns how many.
template <int Channels>
VEMOLOOP_INLINE std::int32_t settleUndecided(std::int16_t* samples, std::int16_t* out, std::uint8_t* undecided,
                                             std::int32_t sampleCount, std::int32_t n, const FadeCurve& curve) {
    std::int32_t fellBack = 0;
    // The undecided frames, found eight flags at a time past the decided ones.
    std::int32_t listed[kAnchorFrames];
    std::memset(undecided + sampleCount, 0, 8);
    for (std::int32_t word = 0; word < sampleCount; word += 8) {
        std::uint64_t flags = 0;
        std::memcpy(&flags, undecided + word, sizeof flags);
        if (flags == 0) continue;
        const std::int32_t last = (word + 8 < sampleCount ? word + 8 : sampleCount) / Channels;
        for (std::int32_t frame = word / Channels; frame < last; ++frame) {
            int any = 0;
            for (int channel = 0; channel < Channels; ++channel) any |= undecided[Channels * frame + channel];
            listed[fellBack] = frame;
            fellBack += any;
        }
    }
    applyFadeByDefinition(samples, Channels, n, listed, fellBack, curve.pattern, curve.length);
    for (std::int32_t i = 0; i < fellBack; ++i) {
        const std::int32_t first = Channels * listed[i];
        for (int channel = 0; channel < Channels; ++channel) out[first + channel] = samples[first + channel];
    }
    return fellBack;
}

// Scales count frames at samples, frame 0 being frame n of the span, gains[i] the fast gain of
// sample i; returns the frames handed to the definition. The samples are read where they lie and
// the results gathered beside them, so that undecided frames still have their own samples.
// KeepFlags notes each sample's verdict on the way, cheap in wide vectors; without it the loop
// keeps only whether there was any, and the rare blocks with one look again.
template <int Channels, bool KeepFlags>
VEMOLOOP_INLINE std::int32_t scaleFrames(std::int16_t* samples, std::int32_t count, const double* gains, std::int32_t n,
                                         const FadeCurve& curve) {
    constexpr std::int32_t kMax = kMaxFadeChannels * kAnchorFrames;
    assert(count <= kAnchorFrames);
    std::int16_t out[kMax];
    std::uint8_t undecided[kMax + 8];
    const std::int32_t sampleCount = Channels * count;
    int anyUndecided = 0;
    for (std::int32_t i = 0; i < sampleCount; ++i) {
        const double p = static_cast<double>(samples[i]) * gains[i];
        const auto low = static_cast<std::int32_t>(p - kMargin);
        const auto high = static_cast<std::int32_t>(p + kMargin);
        out[i] = static_cast<std::int16_t>(low);
        if constexpr (KeepFlags) undecided[i] = low != high ? 1 : 0;
        anyUndecided |= low != high ? 1 : 0;
    }
    std::int32_t fellBack = 0;
    if (anyUndecided != 0) {
        if constexpr (!KeepFlags) {
            for (std::int32_t i = 0; i < sampleCount; ++i) {
                const double p = static_cast<double>(samples[i]) * gains[i];
                undecided[i] = static_cast<std::int32_t>(p - kMargin) != static_cast<std::int32_t>(p + kMargin) ? 1 : 0;
            }
        }
        fellBack = settleUndecided<Channels>(samples, out, undecided, sampleCount, n, curve);
    }
    std::memcpy(samples, out, static_cast<std::size_t>(sampleCount) * sizeof out[0]);
    return fellBack;
}

#if defined(__SSE2__)
// The baseline loops on x86-64, in one pass per block: each pair of gains formed, in the same
// operations as fillGains, right where its samples are scaled, two doubles at a time. Without
// KeepFlags it returns -1, samples untouched, when a sample is undecided, and the block is run
// again with KeepFlags, which notes each sample's verdict and settles the undecided ones; else it
// returns the frames handed to the definition.
template <int Channels, FadePattern Pattern, bool KeepFlags>
VEMOLOOP_INLINE std::int32_t scaleInOnePass(std::int16_t* samples, std::int32_t count, const FadeCurve& curve,
                                            std::int32_t n0, std::int32_t j0) {
    std::int16_t out[kMaxFadeChannels * kAnchorFrames];
    std::uint8_t undecided[KeepFlags ? kMaxFadeChannels * kAnchorFrames + 8 : 1];
    const double inverseD = 1.0 / curve.D;
    const double* a = curve.offsetA + j0;
    const double* b = curve.offsetB + j0;
    double anchor = 0.0;
    double c = 0.0;
    double s = 0.0;
    if constexpr (Pattern == FadePattern::Exponential || Pattern == FadePattern::Mixed) anchor = std::pow(kFadeFloor, static_cast<double>(n0) / curve.D);
    if constexpr (Pattern == FadePattern::Cosine) {
        const double angle = static_cast<double>(n0) * kPiApprox / curve.D;
        c = std::cos(angle);
        s = std::sin(angle);
    }
    const double rest0 = static_cast<double>(curve.D - n0 - j0);
    const __m128d vAnchor = _mm_set1_pd(anchor);
    const __m128d vInverse = _mm_set1_pd(inverseD);
    const __m128d vC = _mm_set1_pd(c);
    const __m128d vS = _mm_set1_pd(s);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d margin = _mm_set1_pd(kMargin);
    const __m128i zero = _mm_setzero_si128();
    __m128d rest = _mm_set_pd(rest0 - 1.0, rest0);  // D - n of frames i and i + 1, exact
    // Gains of frames i and i + 1.
    const auto gainPair = [&](std::int32_t i) {
        __m128d g;
        if constexpr (Pattern == FadePattern::Exponential) {
            g = _mm_mul_pd(vAnchor, _mm_loadu_pd(a + i));
        } else if constexpr (Pattern == FadePattern::Linear) {
            g = _mm_mul_pd(rest, vInverse);
        } else if constexpr (Pattern == FadePattern::Mixed) {
            g = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(vAnchor, _mm_loadu_pd(a + i)), _mm_mul_pd(rest, vInverse)), half);
        } else {
            g = _mm_mul_pd(_mm_add_pd(_mm_sub_pd(_mm_mul_pd(vC, _mm_loadu_pd(a + i)), _mm_mul_pd(vS, _mm_loadu_pd(b + i))), one), half);
        }
        rest = _mm_sub_pd(rest, two);
        return g;
    };
    // Truncated low bounds of two products; diff gets where they differ from the high bounds.
    __m128i any = zero;
    const auto bounds = [&](__m128d p, __m128i& diff) {
        const __m128i low = _mm_cvttpd_epi32(_mm_sub_pd(p, margin));
        const __m128i high = _mm_cvttpd_epi32(_mm_add_pd(p, margin));
        diff = _mm_xor_si128(low, high);
        any = _mm_or_si128(any, diff);
        return low;
    };
    constexpr std::int32_t kStep = 8 / Channels;  // frames of eight samples
    std::int32_t i = 0;
    for (; i + kStep <= count; i += kStep) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + Channels * i));
        const __m128i wide0 = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
        const __m128i wide1 = _mm_srai_epi32(_mm_unpackhi_epi16(raw, raw), 16);
        // The gains of the eight samples, two by two.
        __m128d g0, g1, g2, g3;
        if constexpr (Channels == 2) {
            const __m128d first = gainPair(i);
            const __m128d second = gainPair(i + 2);
            g0 = _mm_unpacklo_pd(first, first);
            g1 = _mm_unpackhi_pd(first, first);
            g2 = _mm_unpacklo_pd(second, second);
            g3 = _mm_unpackhi_pd(second, second);
        } else {
            g0 = gainPair(i);
            g1 = gainPair(i + 2);
            g2 = gainPair(i + 4);
            g3 = gainPair(i + 6);
        }
        __m128i d0, d1, d2, d3;
        const __m128i l0 = bounds(_mm_mul_pd(_mm_cvtepi32_pd(wide0), g0), d0);
        const __m128i l1 = bounds(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(wide0, 0xEE)), g1), d1);
        const __m128i l2 = bounds(_mm_mul_pd(_mm_cvtepi32_pd(wide1), g2), d2);
        const __m128i l3 = bounds(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(wide1, 0xEE)), g3), d3);
        // Every low bound lies within the 16-bit range, so the saturating pack keeps them as they are.
        const __m128i packed = _mm_packs_epi32(_mm_unpacklo_epi64(l0, l1), _mm_unpacklo_epi64(l2, l3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + Channels * i), packed);
        if constexpr (KeepFlags) {
            // Saturation keeps a difference nonzero; each sample's flag becomes 1 or 0.
            const __m128i diffs = _mm_packs_epi32(_mm_unpacklo_epi64(d0, d1), _mm_unpacklo_epi64(d2, d3));
            const __m128i same = _mm_cmpeq_epi16(diffs, zero);
            const __m128i flags = _mm_andnot_si128(_mm_packs_epi16(same, same), _mm_set1_epi8(1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(undecided + Channels * i), flags);
        }
    }
    int anyScalar = _mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF ? 1 : 0;
    // The last frames of the block, one at a time, with the same gains.
    double restTail = rest0 - i;
    for (; i < count; ++i, restTail -= 1.0) {
        double g;
        if constexpr (Pattern == FadePattern::Exponential) g = anchor * a[i];
        else if constexpr (Pattern == FadePattern::Linear) g = restTail * inverseD;
        else if constexpr (Pattern == FadePattern::Mixed) g = (anchor * a[i] + restTail * inverseD) * 0.5;
        else g = (c * a[i] - s * b[i] + 1.0) * 0.5;
        for (int channel = 0; channel < Channels; ++channel) {
            const double p = static_cast<double>(samples[Channels * i + channel]) * g;
            const auto low = static_cast<std::int32_t>(p - kMargin);
            const auto high = static_cast<std::int32_t>(p + kMargin);
            out[Channels * i + channel] = static_cast<std::int16_t>(low);
            if constexpr (KeepFlags) undecided[Channels * i + channel] = low != high ? 1 : 0;
            anyScalar |= low != high ? 1 : 0;
        }
    }
    std::int32_t fellBack = 0;
    if (anyScalar != 0) {
        if constexpr (!KeepFlags) return -1;
        else fellBack = settleUndecided<Channels>(samples, out, undecided, Channels * count, n0 + j0, curve);
    }
    std::memcpy(samples, out, static_cast<std::size_t>(Channels * count) * sizeof out[0]);
    return fellBack;
}

template <int Channels, FadePattern Pattern>
VEMOLOOP_INLINE std::int32_t scaleInOnePass(std::int16_t* samples, std::int32_t count, const FadeCurve& curve,
                                            std::int32_t n0, std::int32_t j0) {
    const std::int32_t fellBack = scaleInOnePass<Channels, Pattern, false>(samples, count, curve, n0, j0);
    return fellBack >= 0 ? fellBack : scaleInOnePass<Channels, Pattern, true>(samples, count, curve, n0, j0);
}

// The frames of one block handed to the definition.
template <int Channels>
VEMOLOOP_INLINE std::int32_t scaleInOnePass(std::int16_t* samples, std::int32_t count, const FadeCurve& curve,
                                            std::int32_t n0, std::int32_t j0) {
    switch (curve.pattern) {
        case FadePattern::Exponential: return scaleInOnePass<Channels, FadePattern::Exponential>(samples, count, curve, n0, j0);
        case FadePattern::Linear: return scaleInOnePass<Channels, FadePattern::Linear>(samples, count, curve, n0, j0);
        case FadePattern::Mixed: return scaleInOnePass<Channels, FadePattern::Mixed>(samples, count, curve, n0, j0);
        case FadePattern::Cosine: break;
    }
    return scaleInOnePass<Channels, FadePattern::Cosine>(samples, count, curve, n0, j0);
}
#endif

// applyFade for frames of Channels samples.
template <int Channels, bool KeepFlags>
VEMOLOOP_INLINE std::int32_t fadeInBlocks(std::int16_t* samples, std::int32_t frames, std::int32_t firstFrame, const FadeCurve& curve) {
    double gains[kMaxFadeChannels * kAnchorFrames];
    std::int32_t fellBack = 0;
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = firstFrame + done;
        const std::int32_t j0 = n % kAnchorFrames;
        const std::int32_t left = frames - done;
        const std::int32_t count = kAnchorFrames - j0 < left ? kAnchorFrames - j0 : left;
#if defined(__SSE2__)
        if constexpr (!KeepFlags) {
            fellBack += scaleInOnePass<Channels>(samples + static_cast<std::ptrdiff_t>(done) * Channels, count, curve, n - j0, j0);
            done += count;
            continue;
        }
#endif
        fillGains<Channels>(curve, n - j0, j0, count, gains);
        fellBack += scaleFrames<Channels, KeepFlags>(samples + static_cast<std::ptrdiff_t>(done) * Channels, count, gains, n, curve);
        done += count;
    }
    return fellBack;
}

// The loops compiled for each instruction set, the same source each time.
using FadeLoop = std::int32_t (*)(std::int16_t*, std::int32_t, std::int32_t, std::int32_t, const FadeCurve&);

std::int32_t fadeBaseline(std::int16_t* samples, std::int32_t frames, std::int32_t channels, std::int32_t firstFrame,
                          const FadeCurve& curve) {
    return channels == 1 ? fadeInBlocks<1, false>(samples, frames, firstFrame, curve) : fadeInBlocks<2, false>(samples, frames, firstFrame, curve);
}

#if VEMOLOOP_WIDE_LOOPS
__attribute__((target("avx2"))) std::int32_t fadeAvx2(std::int16_t* samples, std::int32_t frames, std::int32_t channels,
                                                      std::int32_t firstFrame, const FadeCurve& curve) {
    return channels == 1 ? fadeInBlocks<1, true>(samples, frames, firstFrame, curve) : fadeInBlocks<2, true>(samples, frames, firstFrame, curve);
}

// Features added to the build's own, not an "arch=": a function inlined into this one must have
// a subset of its features, which a build for a CPU with more than x86-64-v4 (-march=native)
// would not have.
__attribute__((target(VEMOLOOP_AVX512_FEATURES))) std::int32_t fadeAvx512(std::int16_t* samples, std::int32_t frames,
                                                                  std::int32_t channels, std::int32_t firstFrame,
                                                                  const FadeCurve& curve) {
    return channels == 1 ? fadeInBlocks<1, true>(samples, frames, firstFrame, curve) : fadeInBlocks<2, true>(samples, frames, firstFrame, curve);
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
                   __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx2") &&
                   __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                   __builtin_cpu_supports("popcnt");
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

// A plain pair of variables, set on the program's first thread: makeFadeCurve makes the choice
// before any fade is applied, on whatever thread.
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
    static_cast<void>(currentLoops());
    FadeCurve curve{};
    curve.pattern = pattern;
    curve.D = D;
    curve.length = makeFadeLength(D);
    for (std::int32_t j = 0; j < kAnchorFrames; ++j) {
        if (pattern == FadePattern::Exponential || pattern == FadePattern::Mixed) {
            curve.offsetA[j] = std::pow(kFadeFloor, static_cast<double>(j) / D);
        } else if (pattern != FadePattern::Linear) {  // cosine, and any other value, as fadeGain takes it
            const double angle = static_cast<double>(j) * kPiApprox / D;
            curve.offsetA[j] = std::cos(angle);
            curve.offsetB[j] = std::sin(angle);
        }
    }
    return curve;
}

double fastFadeGain(const FadeCurve& curve, std::int32_t n) {
    double gains[1];
    const std::int32_t j0 = n % kAnchorFrames;
    fillGains<1>(curve, n - j0, j0, 1, gains);
    return gains[0];
}

void fastFadeGains(const FadeCurve& curve, std::int32_t firstFrame, std::int32_t count, double* gains) {
    for (std::int32_t done = 0; done < count;) {
        const std::int32_t n = firstFrame + done;
        const std::int32_t j0 = n % kAnchorFrames;
        const std::int32_t block = kAnchorFrames - j0 < count - done ? kAnchorFrames - j0 : count - done;
        fillGains<1>(curve, n - j0, j0, block, gains + done);
        done += block;
    }
}

std::int32_t applyFade(std::int16_t* samples, std::int32_t frames, std::int32_t channels, std::int32_t firstFrame,
                       const FadeCurve& curve) {
    assert(channels >= 1 && channels <= kMaxFadeChannels);
    return loopOf(currentLoops())(samples, frames, channels, firstFrame, curve);
}
