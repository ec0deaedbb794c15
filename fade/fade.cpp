// SPDX-License-Identifier: MIT
// The four fade curves exactly as defined, and the scaling of one sample by a gain.
#include "fade/fade.h"

#include <cassert>
#include <cmath>

#include "fade/rounded_math.h"

// Each curve follows its definition step by step: x = n / D rounded to 64 bits, then to double
// where the power or cosine takes it, the sums rounded to 64 bits, the result rounded to double
// once. The power and cosine are this project's, correctly rounded: no maths library is called.

FadeLength makeFadeLength(std::int32_t D) {
    assert(D > 0);
    return {D, makeExactDivisor(static_cast<std::uint32_t>(D))};
}

namespace {

// The argument the curve's power or cosine takes, rounded to double: x = n / D for the
// exponential and mixed curves, the angle (n pi') / D for the cosine; n > 0.
inline double argumentOf(FadePattern pattern, std::int32_t n, const FadeLength& length) {
    const ExactDivisor& d = length.divisor;
    const auto whole = static_cast<std::uint64_t>(n);
    if (pattern == FadePattern::Exponential || pattern == FadePattern::Mixed) return doubleRounded(dividedRounded(whole, 0, d));
    const Extended pi = extendedOfDouble(kPiApprox);
    const Extended product = roundedWide(multiplyWide(whole, pi.significand), pi.exponent);
    return doubleRounded(dividedRounded(product.significand, product.exponent, d));
}

// The gain from the argument and the value of the curve's power or cosine at it.
inline double gainFrom(FadePattern pattern, double argument, double value) {
    switch (pattern) {
        case FadePattern::Exponential: return value;
        case FadePattern::Linear: break;
        case FadePattern::Mixed: {
            const double xd = argument;
            // From x = 2^-11 on, every value here is a whole number of 2^-63 below 2: the sums
            // are exact in one word and only the result is rounded.
            if (xd >= 0x1p-11) return doubleOfWord((std::uint64_t{1} << 63) - unitsOf(xd) + unitsOf(value), -64);
            const Extended rest = oneMinus(extendedOfDouble(xd));
            Extended sum = sumRounded(extendedOfDouble(value), rest);
            --sum.exponent;  // halved, exactly
            return doubleRounded(sum);
        }
        case FadePattern::Cosine: break;
    }
    // Cosine (linear has no such value and never comes here).
    const double q = value;
    if (q <= -1.0) return 0.0;  // out of reach: the angle stays below pi
    if (q >= 1.0) return 1.0;    // a fade of some 300 million frames
    // As for the mixed curve: exact in one word from |q| = 2^-11 on.
    if (std::fabs(q) >= 0x1p-11) {
        const std::uint64_t units = unitsOf(std::fabs(q));
        return doubleOfWord(q < 0 ? (std::uint64_t{1} << 63) - units : (std::uint64_t{1} << 63) + units, -64);
    }
    Extended sum = onePlus(q);
    --sum.exponent;
    return doubleRounded(sum);
}

inline double gainOf(FadePattern pattern, std::int32_t n, const FadeLength& length) {
    assert(isCurve(pattern) && length.D > 0 && n >= 0 && n < length.D);
    if (n == 0) return 1.0;  // every curve starts at exactly 1, and the steps below need n > 0
    if (pattern == FadePattern::Linear) {
        return doubleRounded(oneMinus(dividedRounded(static_cast<std::uint64_t>(n), 0, length.divisor)));
    }
    // As in every switch over the curves, a value that is none (refused by the settings check
    // long before) is taken as the last curve, the cosine.
    const bool power = pattern == FadePattern::Exponential || pattern == FadePattern::Mixed;
    const double argument = argumentOf(pattern, n, length);
    return gainFrom(pattern, argument, power ? floorPower(argument) : cosine(argument));
}

inline std::int16_t scaled(std::int16_t sample, double gain) {
    // 0 < gain <= 1 keeps the truncated product in 16 bits.
    assert(gain > 0 && gain <= 1);
    const std::uint32_t sign = 0u - static_cast<std::uint32_t>(sample < 0);
    const std::uint32_t magnitude = (static_cast<std::uint32_t>(static_cast<std::int32_t>(sample)) ^ sign) - sign;
    return static_cast<std::int16_t>((truncatedProduct(magnitude, gain) ^ sign) - sign);
}

// The gains of the listed frames, the curve chosen once for all of them.
template <FadePattern Pattern>
void gainsOf(std::int32_t firstFrame, const std::int32_t* listed, std::int32_t count, const FadeLength& length, double* gains) {
    for (std::int32_t i = 0; i < count; ++i) gains[i] = gainOf(Pattern, firstFrame + listed[i], length);
}

void gainsOf(FadePattern pattern, std::int32_t firstFrame, const std::int32_t* listed, std::int32_t count,
             const FadeLength& length, double* gains) {
    switch (pattern) {
        case FadePattern::Exponential: return gainsOf<FadePattern::Exponential>(firstFrame, listed, count, length, gains);
        case FadePattern::Linear: return gainsOf<FadePattern::Linear>(firstFrame, listed, count, length, gains);
        case FadePattern::Mixed: return gainsOf<FadePattern::Mixed>(firstFrame, listed, count, length, gains);
        case FadePattern::Cosine: break;
    }
    gainsOf<FadePattern::Cosine>(firstFrame, listed, count, length, gains);
}

}  // namespace

double fadeGain(FadePattern pattern, std::int32_t n, const FadeLength& length) { return gainOf(pattern, n, length); }

double fadeGain(FadePattern pattern, std::int32_t n, std::int32_t D) { return gainOf(pattern, n, makeFadeLength(D)); }

double fadeArgument(FadePattern pattern, std::int32_t n, const FadeLength& length) { return argumentOf(pattern, n, length); }

double fadeGainFrom(FadePattern pattern, double argument, double value) { return gainFrom(pattern, argument, value); }

std::int16_t scaleSample(std::int16_t sample, double gain) { return scaled(sample, gain); }

void applyFadeByDefinition(std::int16_t* samples, std::int32_t channels, std::int32_t firstFrame,
                           const std::int32_t* frames, std::int32_t count, FadePattern pattern, const FadeLength& length) {
    assert(channels >= 1 && channels <= kMaxFadeChannels);
    // All gains of a block first, then its samples: apart, the gains' long chains of dependent
    // steps overlap from frame to frame.
    double gains[kAnchorFrames];
    for (std::int32_t done = 0; done < count; done += kAnchorFrames) {
        const std::int32_t block = count - done < kAnchorFrames ? count - done : kAnchorFrames;
        const std::int32_t* listed = frames + done;
        gainsOf(pattern, firstFrame, listed, block, length, gains);
        for (std::int32_t i = 0; i < block; ++i) {
            std::int16_t* frame = samples + static_cast<std::ptrdiff_t>(listed[i]) * channels;
            for (std::int32_t channel = 0; channel < channels; ++channel) frame[channel] = scaled(frame[channel], gains[i]);
        }
    }
}
