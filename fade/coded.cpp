// SPDX-License-Identifier: MIT
// The fade on every coding: the definition in integer arithmetic, and a fast stage that decides
// each sample from the fast gain and an error bound, handing the rare undecided ones to it.
//
// Why the fast stage is exact: the fast gain g lies within 2^-37 of the definition's G
// (fastFadeGains). Every result below is a monotone function of the gain for a fixed sample, so
// a sample whose result is the same at both ends of an interval holding the definition's rounded
// product has that result. For a sample s (an integer, or a float read as a double exactly):
//  - s * G lies within |s| 2^-37 of s * g; the double p = s * g within |s| 2^-53 more; the
//    64-bit rounding of s * G moves it by at most |s| 2^-64, and forming p -/+ m rounds by at most
//    |s| 2^-52. The margin m = |s| (2^-37 + 2^-49), itself rounded by |s| 2^-89, covers all of
//    them, so [p - m, p + m] holds the definition's rounded product (excess precision, as on the
//    x87, only narrows the errors).
//  - Integers: truncation is monotone, so equal truncations at both ends decide the sample.
//  - 32-bit floats: rounding to float is monotone too: equal floats at both ends decide it.
//  - 64-bit floats: a gain known to 2^-37 leaves nearly every 53-bit rounding open, so each frame
//    takes the definition's gain at once (no fast stage).
#include "fade/coded.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "fade/bits.h"
#include "fade/extended.h"

namespace {

// The signed value of an integer sample.
inline std::int32_t integerOf(const std::uint8_t* at, SampleCoding coding) {
    switch (coding) {
        case SampleCoding::Unsigned8: return static_cast<std::int32_t>(at[0]) - 128;
        case SampleCoding::Signed16: return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
        case SampleCoding::Signed24: {
            const std::uint32_t u = static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
                                    (static_cast<std::uint32_t>(at[2]) << 16);
            return static_cast<std::int32_t>(u ^ 0x800000u) - 0x800000;
        }
        default: break;
    }
    const std::uint32_t u = static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
                            (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
    return static_cast<std::int32_t>(u);
}

// Stores an integer sample's value, in range for its coding.
inline void putInteger(std::uint8_t* at, SampleCoding coding, std::int32_t value) {
    const std::uint32_t u = coding == SampleCoding::Unsigned8 ? static_cast<std::uint32_t>(value + 128)
                                                              : static_cast<std::uint32_t>(value);
    const std::int32_t bytes = codingBytes(coding);
    for (std::int32_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

inline std::uint64_t wordOf(const std::uint8_t* at, std::int32_t bytes) {
    std::uint64_t word = 0;
    for (std::int32_t i = 0; i < bytes; ++i) word |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return word;
}

inline void putWord(std::uint8_t* at, std::int32_t bytes, std::uint64_t word) {
    for (std::int32_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// The truncated product of an integer sample and gain, by the definition.
inline std::int32_t scaledInteger(std::int32_t value, double gain) {
    const std::uint32_t sign = 0u - static_cast<std::uint32_t>(value < 0);
    const std::uint32_t magnitude = (static_cast<std::uint32_t>(value) ^ sign) - sign;
    return static_cast<std::int32_t>((truncatedProduct(magnitude, gain) ^ sign) - sign);
}

// The layout of a float format: significand bits with the hidden one, exponent bias.
struct FloatLayout {
    std::int32_t precision;  // 24 or 53
    std::int32_t exponentBits;
    std::int32_t bias;
};

constexpr FloatLayout kFloat32{24, 8, 127};
constexpr FloatLayout kFloat64{53, 11, 1023};

// v (significand with its top bit set, times 2^exponent) rounded to the layout, nearest, ties to
// even, subnormal results included: the bits without the sign. v lies below the format's largest.
inline std::uint64_t roundedTo(Extended v, FloatLayout layout) {
    const std::int32_t lead = v.exponent + 63;  // exponent of the top bit
    const std::int32_t minExponent = 1 - layout.bias;
    std::int32_t drop = 64 - layout.precision;
    if (lead < minExponent) drop += minExponent - lead;
    if (drop > 64) return 0;  // below half the smallest subnormal
    std::uint64_t kept = 0;
    bool up = false;
    if (drop == 64) {
        up = v.significand > (std::uint64_t{1} << 63);
    } else {
        kept = v.significand >> drop;
        const std::uint64_t rest = v.significand & ((std::uint64_t{1} << drop) - 1);
        const std::uint64_t half = std::uint64_t{1} << (drop - 1);
        up = rest > half || (rest == half && (kept & 1u) != 0);
    }
    kept += up ? 1u : 0u;
    if (lead < minExponent) return kept;  // a subnormal, or the smallest normal it rounded up to
    // kept lies in [2^(p-1), 2^p]: its top bit adds into the exponent field.
    return (static_cast<std::uint64_t>(lead + layout.bias - 1) << (layout.precision - 1)) + kept;
}

// A gain, a normal double, as significand (hidden bit set) times 2^exponent: taken apart once per
// frame for all its samples.
struct GainParts {
    std::uint64_t significand;  // in [2^52, 2^53)
    std::int32_t exponent;
};

inline GainParts partsOf(double gain) {
    const std::uint64_t bits = bitsOfDouble(gain);
    return {(bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52),
            static_cast<std::int32_t>((bits >> 52) & 0x7ffu) - 1075};
}

// The bits of a float sample (bits of its format, in a word) scaled by gain, by the definition.
inline std::uint64_t scaledFloat(std::uint64_t bits, FloatLayout layout, GainParts gain) {
    const std::int32_t fractionBits = layout.precision - 1;
    const std::int32_t totalBits = 1 + layout.exponentBits + fractionBits;
    const std::uint64_t sign = bits & (std::uint64_t{1} << (totalBits - 1));
    const std::uint64_t fractionMask = (std::uint64_t{1} << fractionBits) - 1;
    const auto biased = static_cast<std::int32_t>((bits >> fractionBits) & ((std::uint64_t{1} << layout.exponentBits) - 1));
    const std::uint64_t fraction = bits & fractionMask;
    if (biased == (1 << layout.exponentBits) - 1) {  // infinity stays; a NaN is made quiet
        return fraction == 0 ? bits : bits | (std::uint64_t{1} << (fractionBits - 1));
    }
    if (biased == 0 && fraction == 0) return bits;  // zero, of either sign
    const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << fractionBits);
    const std::int32_t e = (biased == 0 ? 1 : biased) - layout.bias - fractionBits;
    return sign | roundedTo(roundedWide(multiplyWide(m, gain.significand), e + gain.exponent), layout);
}

// The bits of a 64-bit float sample scaled by gain, by the definition, straight from the 106-bit
// product where the sample and the twice-rounded result are normal: the product's top 64 bits
// rounded (nearest, ties to even), then their top 53, each as roundedWide and roundedTo do. The
// rest (zeros, subnormals, infinities, NaNs, results below the normal range) by scaledFloat.
inline std::uint64_t scaledFloat64(std::uint64_t bits, GainParts gain) {
    const auto biased = static_cast<std::int32_t>((bits >> 52) & 0x7ffu);
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const WideProduct p = multiplyWide(m, gain.significand);  // in [2^104, 2^106): p.high below 2^42
    const auto drop = static_cast<std::int32_t>(41 + (p.high >> 41));  // bits below the top 64
    const std::uint64_t top = (p.high << (64 - drop)) | (p.low >> drop);
    const std::uint64_t rest = p.low & ((std::uint64_t{1} << drop) - 1);
    const std::uint64_t half = std::uint64_t{1} << (drop - 1);
    std::uint64_t kept = top + static_cast<std::uint64_t>(rest > half - (top & 1u));
    const std::int32_t carried = kept == 0 ? 1 : 0;  // all ones rounded up: 2^64
    kept |= static_cast<std::uint64_t>(carried) << 63;
    // The exponent of the 64-bit value's top bit: the product is m × significand ×
    // 2^(biased - 1075 + exponent).
    const std::int32_t lead = 63 + drop + carried + biased - 1075 + gain.exponent;
    if (biased == 0 || biased == 0x7ff || lead < -1022) return scaledFloat(bits, kFloat64, gain);
    std::uint64_t q = kept >> 11;
    q += static_cast<std::uint64_t>((kept & 0x7ffu) > 0x400u - (q & 1u));
    // q lies in [2^52, 2^53]: its top bit adds into the exponent field.
    return (bits & (std::uint64_t{1} << 63)) | ((static_cast<std::uint64_t>(lead + 1023 - 1) << 52) + q);
}

std::uint32_t floatBits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float floatOfBits(std::uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The margin of a sample s is |s| times this: 2^-37 + 2^-49 (see above).
constexpr double kMargin = 0x1p-37 + 0x1p-49;

// Samples of one block of the fast stage: its results and verdicts fit on the stack.
constexpr std::int32_t kBlockSamples = 2048;

// The fast results of count samples at bytes, sample k scaled by gains[k]: out[k] the integer
// value or float bits where the margin decides it, undecided[k] 1 where it does not (floats that
// are NaN or infinite among them). Returns whether any is undecided. No branch on the data.
template <SampleCoding Coding>
inline std::uint32_t fastPass(const std::uint8_t* bytes, std::int32_t count, const double* gains, std::uint32_t* out,
                              std::uint8_t* undecided) {
    constexpr std::int32_t sampleBytes = codingBytes(Coding);
    std::uint32_t any = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        const std::uint8_t* at = bytes + static_cast<std::ptrdiff_t>(k) * sampleBytes;
        std::uint32_t open = 0;
        if constexpr (Coding == SampleCoding::Float32) {
            const auto bits = static_cast<std::uint32_t>(wordOf(at, 4));
            // Below 2^127 both ends stay within the float range; above, s is taken as 0 here.
            const double s = (bits & 0x7f800000u) >= 0x7f000000u ? 0.0 : static_cast<double>(floatOfBits(bits));
            const double p = s * gains[k];
            const double margin = std::fabs(s) * kMargin;
            const std::uint32_t low = floatBits(static_cast<float>(p - margin));
            const std::uint32_t high = floatBits(static_cast<float>(p + margin));
            // NaNs and infinities, and magnitudes from 2^127 on, whose ends could pass the largest
            // float, go to the careful path.
            open = static_cast<std::uint32_t>(low != high) | static_cast<std::uint32_t>((bits & 0x7f800000u) >= 0x7f000000u);
            out[k] = low;
        } else {
            const double s = integerOf(at, Coding);
            const double p = s * gains[k];
            const double margin = std::fabs(s) * kMargin;
            // Both ends lie within the 32-bit range: -2^31 - m truncates to -2^31.
            const auto low = static_cast<std::int32_t>(p - margin);
            const auto high = static_cast<std::int32_t>(p + margin);
            open = static_cast<std::uint32_t>(low != high);
            out[k] = static_cast<std::uint32_t>(low);
        }
        undecided[k] = static_cast<std::uint8_t>(open);
        any |= open;
    }
    return any;
}

// 64-bit floats by the definition, frame by frame: the gains of a block first, so that their
// long chains of dependent steps overlap from frame to frame, then its samples, each in the
// float's own layout without a switch.
std::int32_t fadeFloat64(std::uint8_t* bytes, std::int32_t frames, std::int32_t channels, std::int32_t firstFrame,
                         const FadeCurve& curve) {
    double gains[kAnchorFrames];
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t count = frames - done < kAnchorFrames ? frames - done : kAnchorFrames;
        for (std::int32_t i = 0; i < count; ++i) gains[i] = fadeGain(curve.pattern, firstFrame + done + i, curve.length);
        std::uint8_t* at = bytes + static_cast<std::ptrdiff_t>(done) * channels * 8;
        for (std::int32_t i = 0; i < count; ++i) {
            const GainParts gain = partsOf(gains[i]);
            for (std::int32_t channel = 0; channel < channels; ++channel, at += 8) putWord(at, 8, scaledFloat64(wordOf(at, 8), gain));
        }
        done += count;
    }
    return frames;
}

template <SampleCoding Coding>
std::int32_t fadeCoded(std::uint8_t* bytes, std::int32_t frames, std::int32_t channels, std::int32_t firstFrame,
                       const FadeCurve& curve) {
    constexpr std::int32_t sampleBytes = codingBytes(Coding);
    const std::int32_t frameBytes = channels * sampleBytes;
    if constexpr (Coding == SampleCoding::Float64) return fadeFloat64(bytes, frames, channels, firstFrame, curve);
    const std::int32_t blockFrames = kBlockSamples / channels < kAnchorFrames ? kBlockSamples / channels : kAnchorFrames;
    double frameGains[kAnchorFrames];
    double gains[kBlockSamples];
    std::uint32_t out[kBlockSamples];
    std::uint8_t undecided[kBlockSamples];
    std::int32_t fellBack = 0;
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t count = frames - done < blockFrames ? frames - done : blockFrames;
        const std::int32_t samples = count * channels;
        fastFadeGains(curve, firstFrame + done, count, frameGains);
        for (std::int32_t i = 0, k = 0; i < count; ++i) {
            for (std::int32_t channel = 0; channel < channels; ++channel) gains[k++] = frameGains[i];
        }
        std::uint8_t* block = bytes + static_cast<std::ptrdiff_t>(done) * frameBytes;
        if (fastPass<Coding>(block, samples, gains, out, undecided) != 0) {
            // The rare undecided samples, from their own bytes: infinities and NaNs need no gain,
            // the rest the definition's, once per frame.
            std::int32_t gainFrame = -1;
            double exact = 0;
            for (std::int32_t k = 0; k < samples; ++k) {
                if (undecided[k] == 0) continue;
                const std::uint8_t* at = block + static_cast<std::ptrdiff_t>(k) * sampleBytes;
                if constexpr (Coding == SampleCoding::Float32) {
                    const auto bits = static_cast<std::uint32_t>(wordOf(at, 4));
                    if ((bits & 0x7f800000u) == 0x7f800000u) {  // NaN, infinity: no gain moves them
                        out[k] = static_cast<std::uint32_t>(scaledFloat(bits, kFloat32, partsOf(1.0)));
                        continue;
                    }
                }
                if (k / channels != gainFrame) {
                    gainFrame = k / channels;
                    exact = fadeGain(curve.pattern, firstFrame + done + gainFrame, curve.length);
                    ++fellBack;
                }
                if constexpr (Coding == SampleCoding::Float32) {
                    out[k] = static_cast<std::uint32_t>(scaledFloat(wordOf(at, 4), kFloat32, partsOf(exact)));
                } else {
                    out[k] = static_cast<std::uint32_t>(scaledInteger(integerOf(at, Coding), exact));
                }
            }
        }
        for (std::int32_t k = 0; k < samples; ++k) {
            std::uint8_t* at = block + static_cast<std::ptrdiff_t>(k) * sampleBytes;
            if constexpr (Coding == SampleCoding::Float32) {
                putWord(at, 4, out[k]);
            } else {
                putInteger(at, Coding, static_cast<std::int32_t>(out[k]));
            }
        }
        done += count;
    }
    return fellBack;
}

}  // namespace

void scaleCodedSample(std::uint8_t* sample, SampleCoding coding, double gain) {
    assert(gain > 0 && gain <= 1);
    switch (coding) {
        case SampleCoding::Float32: putWord(sample, 4, scaledFloat(wordOf(sample, 4), kFloat32, partsOf(gain))); return;
        case SampleCoding::Float64: putWord(sample, 8, scaledFloat64(wordOf(sample, 8), partsOf(gain))); return;
        default: break;
    }
    putInteger(sample, coding, scaledInteger(integerOf(sample, coding), gain));
}

std::int32_t applyCodedFade(std::uint8_t* bytes, std::int32_t frames, std::int32_t channels, SampleCoding coding,
                            std::int32_t firstFrame, const FadeCurve& curve) {
    switch (coding) {
        case SampleCoding::Unsigned8: return fadeCoded<SampleCoding::Unsigned8>(bytes, frames, channels, firstFrame, curve);
        case SampleCoding::Signed16: return fadeCoded<SampleCoding::Signed16>(bytes, frames, channels, firstFrame, curve);
        case SampleCoding::Signed24: return fadeCoded<SampleCoding::Signed24>(bytes, frames, channels, firstFrame, curve);
        case SampleCoding::Signed32: return fadeCoded<SampleCoding::Signed32>(bytes, frames, channels, firstFrame, curve);
        case SampleCoding::Float32: return fadeCoded<SampleCoding::Float32>(bytes, frames, channels, firstFrame, curve);
        case SampleCoding::Float64: break;
    }
    return fadeCoded<SampleCoding::Float64>(bytes, frames, channels, firstFrame, curve);
}

void applyCodedFadeByDefinition(std::uint8_t* bytes, std::int32_t frames, std::int32_t channels, SampleCoding coding,
                                std::int32_t firstFrame, FadePattern pattern, const FadeLength& length) {
    const std::int32_t sampleBytes = codingBytes(coding);
    for (std::int32_t i = 0; i < frames; ++i) {
        const double gain = fadeGain(pattern, firstFrame + i, length);
        std::uint8_t* frame = bytes + static_cast<std::ptrdiff_t>(i) * channels * sampleBytes;
        for (std::int32_t channel = 0; channel < channels; ++channel) scaleCodedSample(frame + channel * sampleBytes, coding, gain);
    }
}
