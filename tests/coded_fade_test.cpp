// SPDX-License-Identifier: MIT
// The fade on every sample coding: single samples against exact arithmetic (and, where long
// double is the x87 type, against the x87 unit itself), the float cases the definition names,
// and the fast stage against the definition over wide random sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fade/coded.h"
#include "fade/fade.h"
#include "tests/support/reference.h"

namespace {

constexpr bool kHostIsX87 = std::numeric_limits<long double>::digits == 64;

bool exhaustive() { return std::getenv("VEMOLOOP_EXHAUSTIVE") != nullptr; }

std::uint64_t wordAt(const std::uint8_t* at, int bytes) {
    std::uint64_t word = 0;
    for (int i = 0; i < bytes; ++i) word |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return word;
}

void putWordAt(std::uint8_t* at, int bytes, std::uint64_t word) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// The coded fade's result for one sample word.
std::uint64_t scaled(SampleCoding coding, std::uint64_t word, double gain) {
    std::uint8_t bytes[8] = {};
    putWordAt(bytes, codingBytes(coding), word);
    scaleCodedSample(bytes, coding, gain);
    return wordAt(bytes, codingBytes(coding));
}

// The reference's result for one sample word.
std::uint64_t expected(SampleCoding coding, std::uint64_t word, double gain) {
    switch (coding) {
        case SampleCoding::Float32: return referenceScaleFloat(word, 32, gain);
        case SampleCoding::Float64: return referenceScaleFloat(word, 64, gain);
        default: break;
    }
    const int bits = 8 * codingBytes(coding);
    const int shift = 64 - bits;
    const std::int64_t value = coding == SampleCoding::Unsigned8 ? static_cast<std::int64_t>(word) - 128
                                                                 : static_cast<std::int64_t>(word << shift) >> shift;
    const std::int64_t result = referenceScaleInteger(value, gain);
    const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint64_t>(coding == SampleCoding::Unsigned8 ? result + 128 : result) & mask;
}

// The x87 unit's result: the product in long double, stored to the sample's type.
std::uint64_t x87(SampleCoding coding, std::uint64_t word, double gain) {
    const long double g = gain;
    if (coding == SampleCoding::Float32) {
        float f = 0;
        const auto w = static_cast<std::uint32_t>(word);
        std::memcpy(&f, &w, sizeof f);
        volatile long double product = static_cast<long double>(f) * g;
        const float r = static_cast<float>(product);
        std::uint32_t out = 0;
        std::memcpy(&out, &r, sizeof out);
        return out;
    }
    if (coding == SampleCoding::Float64) {
        double d = 0;
        std::memcpy(&d, &word, sizeof d);
        volatile long double product = static_cast<long double>(d) * g;
        const double r = static_cast<double>(product);
        std::uint64_t out = 0;
        std::memcpy(&out, &r, sizeof out);
        return out;
    }
    return expected(coding, word, 1.0) == word ? expected(coding, word, gain) : 0;  // integers: below
}

constexpr SampleCoding kCodings[] = {SampleCoding::Unsigned8, SampleCoding::Signed16, SampleCoding::Signed24,
                                     SampleCoding::Signed32,  SampleCoding::Float32,  SampleCoding::Float64};

// Gains hard for truncation and rounding: simple ratios and their neighbours, powers of two,
// values just below 1.
std::vector<double> hardGains() {
    std::vector<double> gains = {1.0, std::nextafter(1.0, 0.0), 0.5, 0x1p-40, 0x1p-75, 1e-3, 0.1};
    for (int den = 2; den <= 12; ++den) {
        for (int num = 1; num < den; ++num) {
            const double g = static_cast<double>(num) / den;
            gains.push_back(g);
            gains.push_back(std::nextafter(g, 0.0));
            gains.push_back(std::nextafter(g, 1.0));
        }
    }
    return gains;
}

// Words of a coding: the extremes and random ones (every kind of float among them).
std::vector<std::uint64_t> sampleWords(SampleCoding coding, std::mt19937_64& random, int count) {
    const int bits = 8 * codingBytes(coding);
    const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    std::vector<std::uint64_t> words = {0, 1, 2, 3, mask, mask - 1, mask >> 1, (mask >> 1) + 1, (mask >> 1) - 1, (mask >> 1) + 2};
    for (int i = 0; i < count; ++i) words.push_back(random() & mask);
    return words;
}

TEST(CodedSample, EveryCodingMatchesExactArithmetic) {
    std::mt19937_64 random(27);
    for (const SampleCoding coding : kCodings) {
        SCOPED_TRACE(static_cast<int>(coding));
        const std::vector<std::uint64_t> words = sampleWords(coding, random, exhaustive() ? 20000 : 2000);
        for (const double gain : hardGains()) {
            for (const std::uint64_t word : words) {
                ASSERT_EQ(scaled(coding, word, gain), expected(coding, word, gain)) << std::hex << word << " gain " << gain;
            }
        }
    }
}

TEST(CodedSample, EveryCodingMatchesTheX87Unit) {
    if (!kHostIsX87) GTEST_SKIP() << "long double is not the x87 type here";
    std::mt19937_64 random(28);
    for (const SampleCoding coding : kCodings) {
        SCOPED_TRACE(static_cast<int>(coding));
        for (const double gain : hardGains()) {
            for (const std::uint64_t word : sampleWords(coding, random, 2000)) {
                if (coding == SampleCoding::Float32 || coding == SampleCoding::Float64) {
                    ASSERT_EQ(scaled(coding, word, gain), x87(coding, word, gain)) << std::hex << word << " gain " << gain;
                } else {
                    // Integers: the long double product truncated by the conversion.
                    const int bits = 8 * codingBytes(coding);
                    const int shift = 64 - bits;
                    const std::int64_t value = coding == SampleCoding::Unsigned8 ? static_cast<std::int64_t>(word) - 128
                                                                                 : static_cast<std::int64_t>(word << shift) >> shift;
                    volatile long double product = static_cast<long double>(value) * static_cast<long double>(gain);
                    const auto hard = static_cast<std::int64_t>(product);
                    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
                    const std::uint64_t want = static_cast<std::uint64_t>(coding == SampleCoding::Unsigned8 ? hard + 128 : hard) & mask;
                    ASSERT_EQ(scaled(coding, word, gain), want) << std::hex << word << " gain " << gain;
                }
            }
        }
    }
}

// The cases the definition names, worked out by hand.
TEST(CodedSample, FloatSpecialsAsDefined) {
    struct Case {
        SampleCoding coding;
        std::uint64_t in;
        double gain;
        std::uint64_t out;
    };
    const Case cases[] = {
        {SampleCoding::Float32, 0x7f800001, 0.5, 0x7fc00001},  // signalling NaN: payload kept, made quiet
        {SampleCoding::Float32, 0xffc12345, 0.5, 0xffc12345},  // quiet negative NaN: unchanged
        {SampleCoding::Float32, 0x7f800000, 0x1p-70, 0x7f800000},  // +inf stays
        {SampleCoding::Float32, 0xff800000, 0.25, 0xff800000},     // -inf stays
        {SampleCoding::Float32, 0x80000000, 0.5, 0x80000000},      // -0 keeps its sign
        {SampleCoding::Float32, 0x00000000, 0.5, 0x00000000},
        {SampleCoding::Float32, 0x00800000, 0.5, 0x00400000},  // smallest normal halved: a subnormal, exactly
        {SampleCoding::Float32, 0x00000001, 0.5, 0x00000000},  // half the smallest subnormal: a tie, to even (0)
        {SampleCoding::Float32, 0x80000003, 0.5, 0x80000002},  // 1.5 units: a tie, to even (2), sign kept
        {SampleCoding::Float32, 0x00000001, 0.75, 0x00000001},  // 0.75 units round up to one
        {SampleCoding::Float32, 0x3f800000, 0.1, 0x3dcccccd},  // 1 x 0.1: 0.1f
        {SampleCoding::Float32, 0x3f800000, 1.0, 0x3f800000},
        {SampleCoding::Float64, 0x7ff0000000000001, 0.5, 0x7ff8000000000001},
        {SampleCoding::Float64, 0x8000000000000000, 0.1, 0x8000000000000000},
        {SampleCoding::Float64, 0x0000000000000001, 0.5, 0x0000000000000000},
        {SampleCoding::Float64, 0x0000000000000003, 0.5, 0x0000000000000002},
        {SampleCoding::Float64, 0x0010000000000000, 0.5, 0x0008000000000000},
        {SampleCoding::Float64, 0xfff0000000000000, 0.5, 0xfff0000000000000},
        {SampleCoding::Float64, 0x3ff0000000000000, 0.1, 0x3fb999999999999a},  // 1 x 0.1: 0.1
        // 8-bit: 128 is zero; 0 is -128, and -128 x 0.5 = -64, stored as 64.
        {SampleCoding::Unsigned8, 128, 0.3, 128},
        {SampleCoding::Unsigned8, 0, 0.5, 64},
        {SampleCoding::Unsigned8, 255, 0.5, 128 + 63},  // 127 x 0.5 = 63.5, truncated
        {SampleCoding::Unsigned8, 1, 0.5, 128 - 63},    // -127 x 0.5 = -63.5, truncated toward zero
        {SampleCoding::Signed24, 0x800000, 0.5, 0xc00000},  // -2^23 / 2
        {SampleCoding::Signed24, 0x7fffff, 0.5, 0x3fffff},  // (2^23 - 1) / 2 truncated
        {SampleCoding::Signed32, 0x80000000, 0.5, 0xc0000000},
        {SampleCoding::Signed32, 0x80000000, 1.0, 0x80000000},
        {SampleCoding::Signed32, 0x7fffffff, std::nextafter(1.0, 0.0), 0x7ffffffe},  // just below 2^31 - 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scaled(c.coding, c.in, c.gain), c.out) << std::hex << c.in << " x " << c.gain;
    }
}

// Products that lie within half a 64-bit unit of a midpoint of the format: rounded at 64 bits
// first they land on the midpoint and go to even, where one rounding would have gone the other way.
TEST(CodedSample, FloatsRoundTwiceAsTheX87Does) {
    std::mt19937_64 random(29);
    for (const int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        const int precision = bits == 32 ? 24 : 53;
        const SampleCoding coding = bits == 32 ? SampleCoding::Float32 : SampleCoding::Float64;
        int found = 0;
        for (int tries = 0; tries < 2000000 && found < 20; ++tries) {
            // A sample s in [1, 2) and a midpoint M in [0.5, 1) of the format; g = M / s as a double.
            const double s = 1.0 + std::ldexp(static_cast<double>(random() >> (64 - (precision - 1))), 1 - precision);
            const double m = 0.5 + std::ldexp(static_cast<double>(random() >> (64 - (precision - 1))) + 0.5, -precision);
            const double g = m / s;
            if (!(g > 0.0 && g <= 1.0)) continue;
            std::uint64_t word = 0;
            if (bits == 32) {
                const auto f = static_cast<float>(s);
                std::uint32_t w = 0;
                std::memcpy(&w, &f, sizeof w);
                word = w;
            } else {
                std::memcpy(&word, &s, sizeof word);
            }
            const std::uint64_t twice = expected(coding, word, g);
            // One rounding of the exact product s g = p + e (p its nearest double, e exact by fma):
            // a float midpoint is a double, so only a p on one decides by e's sign.
            const double p = std::fma(s, g, 0.0);
            const double e = std::fma(s, g, -p);
            std::uint64_t once = 0;
            if (bits == 64) {
                std::memcpy(&once, &p, sizeof once);
            } else {
                const auto f = static_cast<float>(p);
                const float other = std::nextafter(f, p > static_cast<double>(f) ? 2.0f : 0.0f);
                const bool midpoint = (static_cast<double>(f) + static_cast<double>(other)) / 2 == p;
                const float r = !midpoint || e == 0 ? f : ((e > 0) == (other > f) ? other : f);
                std::uint32_t w = 0;
                std::memcpy(&w, &r, sizeof w);
                once = w;
            }
            if (twice == once) continue;
            ++found;
            ASSERT_EQ(scaled(coding, word, g), twice) << std::hex << word << " gain " << g;
            if (kHostIsX87) {
                ASSERT_EQ(x87(coding, word, g), twice) << std::hex << word << " gain " << g;
            }
        }
        EXPECT_GT(found, 0);
    }
}

// 64-bit floats whose exact product is a tie of the first rounding, to 64 bits, beside a 53-bit
// midpoint, where only ties to even at both steps give the x87's result: 0x3ff above an odd
// 53-bit part rounds up to the midpoint, which then goes up (one rounding would go down); 0x400
// above an even one stays on the midpoint, which then goes down (one rounding: up). Built from
// the product's wanted low bits: the sample's significand is those bits times the inverse of the
// gain's odd significand modulo 2^54, for drop = 41 and 42 bits below the product's top 64.
TEST(CodedSample, Float64TiesOfTheFirstRoundingAsTheX87Does) {
    std::mt19937_64 random(33);
    struct Pattern {
        std::uint64_t odd;     // the 53-bit part's last bit
        std::uint64_t middle;  // the 11 bits under it
        std::int64_t step;     // twice-rounded result less the once-rounded one, in last bits
    };
    for (const Pattern pattern : {Pattern{1, 0x3ff, 1}, Pattern{0, 0x400, -1}}) {
        for (const int drop : {41, 42}) {
            SCOPED_TRACE(testing::Message() << "middle " << pattern.middle << " drop " << drop);
            int found = 0;
            for (int tries = 0; tries < 100000 && found < 8; ++tries) {
                const std::uint64_t gm = (std::uint64_t{1} << 52) | (random() >> 12) | 1u;  // odd
                std::uint64_t inverse = gm;  // Newton's steps double the bits right each time
                for (int k = 0; k < 6; ++k) inverse *= 2 - gm * inverse;
                const std::uint64_t low = (pattern.odd << (drop + 11)) | (pattern.middle << drop) | (std::uint64_t{1} << (drop - 1));
                const std::uint64_t m = (low * inverse) & ((std::uint64_t{1} << 54) - 1);
                if (m < (std::uint64_t{1} << 52) || m >= (std::uint64_t{1} << 53)) continue;
                // The product's top bit must be where drop says: bit 105 for 42, bit 104 for 41
                // (products too near 2^105 for a 53-bit long double to tell are passed over).
                const long double product = static_cast<long double>(m) * static_cast<long double>(gm);
                if ((product >= 0x1p105L) != (drop == 42) || std::fabs(product / 0x1p105L - 1) < 0x1p-40L) continue;
                const std::uint64_t word = (std::uint64_t{1023} << 52) | (m & ((std::uint64_t{1} << 52) - 1));  // [1, 2)
                const std::uint64_t gainBits = (std::uint64_t{1022} << 52) | (gm & ((std::uint64_t{1} << 52) - 1));  // [0.5, 1)
                double g = 0;
                std::memcpy(&g, &gainBits, sizeof g);
                double s = 0;
                std::memcpy(&s, &word, sizeof s);
                const std::uint64_t twice = expected(SampleCoding::Float64, word, g);
                const double once = std::fma(s, g, 0.0);
                std::uint64_t onceBits = 0;
                std::memcpy(&onceBits, &once, sizeof onceBits);
                ASSERT_EQ(twice, onceBits + static_cast<std::uint64_t>(pattern.step)) << std::hex << word << " gain " << g;
                ASSERT_EQ(scaled(SampleCoding::Float64, word, g), twice) << std::hex << word << " gain " << g;
                if (kHostIsX87) {
                    ASSERT_EQ(x87(SampleCoding::Float64, word, g), twice) << std::hex << word << " gain " << g;
                }
                ++found;
            }
            EXPECT_EQ(found, 8);
        }
    }
}

// The fast stage against the definition: every coding, channel counts whose frames do not
// divide a piece, every curve, spans that start off an anchor, random samples (full-scale
// integers, where the 32-bit stage falls back most; floats of every kind).
TEST(CodedFade, FastStageMatchesTheDefinition) {
    std::mt19937_64 random(30);
    const std::int32_t lengths[] = {1, 7, 1000, 44100 + 37};
    for (const SampleCoding coding : kCodings) {
        for (const std::int32_t channels : {1, 2, 3, 6, 32}) {
            for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) {
                for (const std::int32_t D : lengths) {
                    SCOPED_TRACE(testing::Message() << "coding " << static_cast<int>(coding) << " channels " << channels
                                                    << " pattern " << pattern << " D " << D);
                    const FadeCurve curve = makeFadeCurve(static_cast<FadePattern>(pattern), D);
                    const std::int32_t first = D > 3000 ? static_cast<std::int32_t>(random() % 2000) : 0;
                    const std::int32_t frames = std::min(D - first, exhaustive() ? D : 3000);
                    const auto bytes = static_cast<std::size_t>(frames * channels * codingBytes(coding));
                    std::vector<std::uint8_t> fast(bytes);
                    for (auto& b : fast) b = static_cast<std::uint8_t>(random());
                    std::vector<std::uint8_t> slow = fast;
                    applyCodedFade(fast.data(), frames, channels, coding, first, curve);
                    applyCodedFadeByDefinition(slow.data(), frames, channels, coding, first, curve.pattern, curve.length);
                    ASSERT_TRUE(fast == slow);
                }
            }
        }
    }
}

// The definition over a span against the reference gains and scalings, sample by sample.
TEST(CodedFade, DefinitionMatchesTheReference) {
    std::mt19937_64 random(31);
    for (const SampleCoding coding : kCodings) {
        for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) {
            const std::int32_t D = 2205;
            const std::int32_t channels = 3;
            const auto bytes = static_cast<std::size_t>(D * channels * codingBytes(coding));
            std::vector<std::uint8_t> samples(bytes);
            for (auto& b : samples) b = static_cast<std::uint8_t>(random());
            std::vector<std::uint8_t> want = samples;
            applyCodedFadeByDefinition(samples.data(), D, channels, coding, 0, static_cast<FadePattern>(pattern), makeFadeLength(D));
            for (std::int32_t n = 0; n < D; ++n) {
                const double gain = referenceGain(pattern, n, D);
                for (std::int32_t c = 0; c < channels; ++c) {
                    std::uint8_t* at = want.data() + static_cast<std::size_t>((n * channels + c) * codingBytes(coding));
                    putWordAt(at, codingBytes(coding), expected(coding, wordAt(at, codingBytes(coding)), gain));
                }
            }
            ASSERT_TRUE(samples == want) << "coding " << static_cast<int>(coding) << " pattern " << pattern;
        }
    }
}

}  // namespace
