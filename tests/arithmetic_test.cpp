// SPDX-License-Identifier: MIT
// The fade's arithmetic: the curves at known points, the portable extended steps against exact
// arithmetic and the x87 unit, and the fast fade stage against the definition. The full sweeps
// run when VEMOLOOP_EXHAUSTIVE is set (CTest label "exhaustive"); otherwise the same checks run
// over the shortest and longest fade and fewer samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fade/bits.h"
#include "fade/extended.h"
#include "fade/fade.h"
#include "fade/rounded_math.h"
#include "tests/support/reference.h"
#include "tests/support/u128.h"

namespace {

bool exhaustive() { return std::getenv("VEMOLOOP_EXHAUSTIVE") != nullptr; }

// Iterations of a random sweep: all of them in the exhaustive run, a tenth otherwise.
int sweep(int all) { return exhaustive() ? all : all / 10; }

// The curve of a pattern number.
FadePattern curveOf(std::int32_t pattern) { return static_cast<FadePattern>(pattern); }

// Fade lengths in frames: all thirty, or the shortest and the longest.
std::vector<std::int32_t> fadeLengths() {
    std::vector<std::int32_t> lengths;
    for (std::int32_t seconds = 1; seconds <= 30; ++seconds) {
        if (exhaustive() || seconds == 1 || seconds == 30) lengths.push_back(seconds * 44100);
    }
    return lengths;
}

constexpr bool kHostIsX87 = std::numeric_limits<long double>::digits == 64;

// The curves' extended steps as the x87 unit computes them in hardware, around the correctly
// rounded power and cosine (checked on their own against bc).
double x87Gain(std::int32_t pattern, std::int32_t n, std::int32_t D) {
    const long double x = static_cast<long double>(n) / static_cast<long double>(D);
    switch (pattern) {
        case 0: return floorPower(static_cast<double>(x));
        case 1: return static_cast<double>(1.0L - x);
        case 2: {
            const double xd = static_cast<double>(x);
            return static_cast<double>((static_cast<long double>(floorPower(xd)) + (1.0L - xd)) * 0.5L);
        }
        default: {
            const long double product = static_cast<long double>(n) * static_cast<long double>(3.1415926535);
            const double angle = static_cast<double>(product / static_cast<long double>(D));
            return static_cast<double>((static_cast<long double>(cosine(angle)) + 1.0L) * 0.5L);
        }
    }
}

std::int16_t x87Scale(std::int16_t sample, double gain) {
    return static_cast<std::int16_t>(
        static_cast<std::int32_t>(static_cast<long double>(sample) * static_cast<long double>(gain)));
}

TEST(FadeGain, KnownPointsOfEveryCurve) {
    const double tinyPiOffset = (3.14159265358979323846 - kPiApprox) / 4;  // cosine's shift at D/2
    for (const std::int32_t D : {44100, 30 * 44100}) {
        SCOPED_TRACE(D);
        for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) EXPECT_EQ(fadeGain(curveOf(pattern), 0, D), 1.0);
        EXPECT_NEAR(fadeGain(FadePattern::Exponential, D / 2, D), std::sqrt(0.001), 1e-16);
        EXPECT_EQ(fadeGain(FadePattern::Linear, D / 2, D), 0.5);
        EXPECT_NEAR(fadeGain(FadePattern::Mixed, D / 2, D), (std::sqrt(0.001) + 0.5) / 2, 1e-16);
        EXPECT_NEAR(fadeGain(FadePattern::Cosine, D / 2, D), 0.5 + tinyPiOffset, 1e-16);

        const double last = static_cast<double>(D - 1) / D;
        EXPECT_NEAR(fadeGain(FadePattern::Exponential, D - 1, D), std::exp(std::log(0.001) * last), 1e-17);
        EXPECT_GT(fadeGain(FadePattern::Exponential, D - 1, D), 0.001);
        // 1 - x rounded at 64 bits keeps only about 50 bits of so small a difference
        EXPECT_NEAR(fadeGain(FadePattern::Linear, D - 1, D), 1.0 / D, 1e-12 / D);
        EXPECT_NEAR(fadeGain(FadePattern::Mixed, D - 1, D), (std::exp(std::log(0.001) * last) + 1.0 / D) / 2, 1e-17);
        const double rest = 3.14159265358979323846 - kPiApprox * last;  // pi minus the last angle
        EXPECT_NEAR(fadeGain(FadePattern::Cosine, D - 1, D), (1 - std::cos(rest)) / 2, 1e-12 * (1 - std::cos(rest)));
    }
}

TEST(ScaleSample, TruncatesTowardZero) {
    const std::int32_t D = 44100;
    struct Case {
        FadePattern pattern;
        std::int16_t sample;
        std::int16_t expected;
    };
    for (const Case& c : {Case{FadePattern::Linear, 101, 50}, Case{FadePattern::Linear, -101, -50}, Case{FadePattern::Exponential, 100, 3},
                          Case{FadePattern::Mixed, 100, 26}, Case{FadePattern::Cosine, 101, 50}, Case{FadePattern::Cosine, -101, -50}}) {
        EXPECT_EQ(scaleSample(c.sample, fadeGain(c.pattern, D / 2, D)), c.expected) << static_cast<int>(c.pattern);
    }
    EXPECT_EQ(scaleSample(-32768, 1.0), -32768);
    EXPECT_EQ(scaleSample(32767, 1.0), 32767);
    EXPECT_EQ(scaleSample(-32768, fadeGain(FadePattern::Exponential, D - 1, D)), -32);
}

// The linear curve is fully determined: check it against exact integer arithmetic, over enough
// random points to hit the cases where plain double arithmetic lands one step off.
TEST(LinearFade, BitExactAgainstExactArithmetic) {
    std::mt19937_64 random(20261220);
    int doubleWouldDiffer = 0;
    for (int i = 0; i < sweep(2000000); ++i) {
        const auto D = static_cast<std::int32_t>(44100 * (1 + random() % 30));
        const auto n = static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(D));
        const auto sample = static_cast<std::int16_t>(random());
        const double exactGain = referenceGain(1, n, D);  // the linear curve
        const double gain = fadeGain(FadePattern::Linear, n, D);
        ASSERT_EQ(gain, exactGain) << "n=" << n << " D=" << D;
        const std::int16_t expected = referenceScale(sample, exactGain);
        ASSERT_EQ(scaleSample(sample, gain), expected) << "n=" << n << " D=" << D << " sample=" << sample;
        const double plain = sample * (1.0 - static_cast<double>(n) / D);
        if (static_cast<std::int16_t>(static_cast<int>(plain)) != expected) ++doubleWouldDiffer;
    }
    EXPECT_GT(doubleWouldDiffer, 0) << "the random points never reached the cases that need extended precision";
}

// The definition divides by the fade's length through its reciprocal: every curve against exact
// arithmetic for lengths of any size, those of common sample rates and arbitrary ones, at the
// first, middle and last frames and anywhere between.
TEST(FadeGain, EveryCurveMatchesExactArithmeticForAnyLength) {
    std::mt19937_64 random(48000);
    const std::int32_t rates[] = {8000, 11025, 22050, 32000, 44100, 48000, 96000, 192000, 384000};
    for (int i = 0; i < sweep(200000); ++i) {
        std::int32_t D = 0;
        if (i % 2 == 0) {
            D = rates[random() % std::size(rates)] * static_cast<std::int32_t>(1 + random() % 30);
        } else {  // spread over every bit length up to 2^31 - 1
            const int bits = 1 + static_cast<int>(random() % 31);
            D = static_cast<std::int32_t>((random() >> (64 - bits)) | (std::uint64_t{1} << (bits - 1)));
        }
        const FadeLength length = makeFadeLength(D);
        const std::int32_t edges[] = {1, D / 2, D - 1, static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(D))};
        for (const std::int32_t n : edges) {
            if (n <= 0 || n >= D) continue;
            for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) {
                const double gain = fadeGain(curveOf(pattern), n, length);
                ASSERT_EQ(bitsOfDouble(gain), bitsOfDouble(referenceGain(pattern, n, D)))
                    << "pattern " << pattern << " n " << n << " D " << D;
            }
        }
    }
}

// Against the test's own exact 128-bit product, and the compiler's where it has one.
void expectWideProduct(std::uint64_t a, std::uint64_t b) {
    const U128 p = U128(a) * U128(b);
    const WideProduct w = multiplyWidePortable(a, b);
    ASSERT_EQ(w.high, p.high) << a << " * " << b;
    ASSERT_EQ(w.low, p.low) << a << " * " << b;
#ifdef __SIZEOF_INT128__
    __extension__ const unsigned __int128 q = static_cast<unsigned __int128>(a) * b;
    ASSERT_EQ(p.high, static_cast<std::uint64_t>(q >> 64)) << a << " * " << b;
    ASSERT_EQ(p.low, static_cast<std::uint64_t>(q)) << a << " * " << b;
#endif
}

TEST(Extended, PortableWideProductMatchesExactArithmetic) {
    std::mt19937_64 random(7);
    const std::uint64_t edges[] = {0, 1, 2, 0xffffffffu, 0x100000000u, ~std::uint64_t{0}, std::uint64_t{1} << 63};
    for (const std::uint64_t a : edges) {
        for (const std::uint64_t b : edges) ASSERT_NO_FATAL_FAILURE(expectWideProduct(a, b));
    }
    for (int i = 0; i < sweep(1000000); ++i) {
        const std::uint64_t a = random();
        const std::uint64_t b = random() >> (i % 64);
        ASSERT_NO_FATAL_FAILURE(expectWideProduct(a, b));
    }
}

TEST(Extended, EveryGainMatchesTheX87Unit) {
    if (!kHostIsX87) GTEST_SKIP() << "long double is not the x87 type here";
    for (const std::int32_t D : fadeLengths()) {
        for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) {
            for (std::int32_t n = 0; n < D; ++n) {
                const double soft = fadeGain(curveOf(pattern), n, D);
                const double hard = x87Gain(pattern, n, D);
                ASSERT_EQ(bitsOfDouble(soft), bitsOfDouble(hard))
                    << "pattern " << pattern << " n " << n << " D " << D << ": " << soft << " vs " << hard;
            }
        }
    }
}

// Gains where truncation is hardest: ratios with small denominators (exact products), values
// just below 1 and ratios, tiny gains, and the fade's own gains.
std::vector<double> hardGains() {
    std::vector<double> gains;
    const int limit = exhaustive() ? 64 : 12;
    for (int den = 1; den <= limit; ++den) {
        for (int num = 1; num <= den; ++num) {
            const double g = static_cast<double>(num) / den;
            gains.push_back(g);
            gains.push_back(std::nextafter(g, 0.0));
            if (g < 1) gains.push_back(std::nextafter(g, 1.0));
        }
    }
    for (int k = 1; k <= 60; ++k) {
        gains.push_back(1 - std::ldexp(1.0, -k));
        gains.push_back(std::ldexp(1.0, -k));
        gains.push_back(std::nextafter(std::ldexp(1.0, -k), 1.0));
    }
    std::mt19937_64 random(11);
    for (int i = 0; i < (exhaustive() ? 2000 : 100); ++i) {
        const auto D = static_cast<std::int32_t>(44100 * (1 + random() % 30));
        gains.push_back(fadeGain(curveOf(static_cast<std::int32_t>(random() % kCurveCount)), static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(D)), D));
    }
    return gains;
}

TEST(Extended, EveryScaledSampleMatchesTheX87Unit) {
    if (!kHostIsX87) GTEST_SKIP() << "long double is not the x87 type here";
    for (const double gain : hardGains()) {
        for (int s = -32768; s <= 32767; ++s) {
            const auto sample = static_cast<std::int16_t>(s);
            ASSERT_EQ(scaleSample(sample, gain), x87Scale(sample, gain)) << "sample " << s << " gain " << gain;
        }
    }
}

TEST(Extended, ScaledSamplesMatchExactArithmeticEverywhere) {
    // The same check without the x87 unit, so it also runs on ARM and with a 64-bit long double;
    // every sample only where the x87 test above cannot run.
    const int step = exhaustive() && !kHostIsX87 ? 1 : 7;
    for (const double gain : hardGains()) {
        for (int s = -32768; s <= 32767; s += step) {
            const auto sample = static_cast<std::int16_t>(s);
            ASSERT_EQ(scaleSample(sample, gain), referenceScale(sample, gain)) << "sample " << s << " gain " << gain;
        }
    }
}

// ---- The fast stage against the definition ----

const std::int16_t kFixedSamples[] = {0, 1, -1, 2, -2, 101, -101, 1000, -1000, 32767, -32768, 32766, -32767, 12345};

// The sample nearest to k / gain, and one step either side: where truncation changes.
std::int16_t nearBoundary(double gain, std::uint32_t k, int step) {
    const double s = std::nearbyint(k / gain) + step;
    return static_cast<std::int16_t>(std::fmax(-32768, std::fmin(32767, s)));
}

// One second of interleaved stereo samples, as the fast stage takes them.
using Second = std::array<std::int16_t, 2 * 44100>;

// Every gain the fast stage forms lies within the bound its exactness rests on: this checks the
// C library's pow, cos and sin directly, frame by frame, as that bound assumes them.
TEST(FastFade, GainsStayWithinTheBoundOfTheDefinition) {
    static FadeCurve curve;
    const double bound = std::ldexp(1.0, -37);
    for (const std::int32_t D : fadeLengths()) {
        for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) {
            curve = makeFadeCurve(curveOf(pattern), D);
            double worst = 0;
            for (std::int32_t n = 0; n < D; ++n) {
                const double error = std::fabs(fastFadeGain(curve, n) - fadeGain(curveOf(pattern), n, D));
                ASSERT_LE(error, bound) << "pattern " << pattern << " D " << D << " n " << n;
                worst = std::max(worst, error);
            }
            RecordProperty("worst_gain_error_p" + std::to_string(pattern) + "_D" + std::to_string(D), std::to_string(worst));
        }
    }
}

TEST(FastFade, EveryFrameOfEveryLengthMatchesTheDefinition) {
    static Second buffer;
    static Second original;
    static FadeCurve curve;
    std::vector<double> gains(44100);
    std::int64_t frames = 0;
    std::int64_t fellBack = 0;
    for (const std::int32_t D : fadeLengths()) {
        for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) {
            curve = makeFadeCurve(curveOf(pattern), D);
            for (std::int32_t first = 0; first < D; first += 44100) {
                for (std::int32_t j = 0; j < 44100; ++j) gains[static_cast<std::size_t>(j)] = fadeGain(curveOf(pattern), first + j, D);
                for (int round = 0; round < 2; ++round) {
                    for (std::int32_t j = 0; j < 44100; ++j) {
                        const auto n = static_cast<std::uint32_t>(first + j);
                        const double g = gains[static_cast<std::size_t>(j)];
                        const std::uint32_t hash = n * 2654435761u + static_cast<std::uint32_t>(round);
                        const std::int16_t fixed = kFixedSamples[hash % std::size(kFixedSamples)];
                        // the boundary k of some sample at this gain: 1 ... max reachable
                        const auto reach = static_cast<std::uint32_t>(32767 * g);
                        const std::uint32_t k = reach == 0 ? 0 : 1 + (hash >> 8) % reach;
                        std::int16_t boundary = k == 0 ? fixed : nearBoundary(g, k, static_cast<int>(hash >> 28) % 3 - 1);
                        if (round == 1) boundary = static_cast<std::int16_t>(-boundary);
                        original[static_cast<std::size_t>(2 * j)] = round == 0 ? fixed : boundary;
                        original[static_cast<std::size_t>(2 * j + 1)] = round == 0 ? boundary : fixed;
                    }
                    buffer = original;
                    fellBack += applyFade(buffer.data(), 44100, 2, first, curve);
                    for (std::int32_t j = 0; j < 44100; ++j) {
                        const double g = gains[static_cast<std::size_t>(j)];
                        for (const std::size_t at : {static_cast<std::size_t>(2 * j), static_cast<std::size_t>(2 * j + 1)}) {
                            const std::int16_t s = original[at];
                            ASSERT_EQ(buffer[at], referenceScale(s, g))
                                << "pattern " << pattern << " D " << D << " n " << first + j << " sample " << s;
                        }
                    }
                    frames += 44100;
                }
            }
        }
    }
    const double rate = static_cast<double>(fellBack) / static_cast<double>(frames);
    RecordProperty("fallback_per_million_frames", std::to_string(rate * 1e6));
    std::printf("fast fade fell back on %.2f frames per million (%lld frames)\n", rate * 1e6,
                static_cast<long long>(frames));
}

// Every compiled set of loops, with frames of one sample and of two: every sample against the
// definition, over spans that start off an anchor and cross several, of plain noise (blocks the
// fast stage decides whole) and with samples at truncation boundaries (blocks it must split).
TEST(FastFade, EveryLoopAndFrameSizeMatchesTheDefinition) {
    static FadeCurve curve;
    const std::int32_t frames = 44100;
    std::vector<std::int16_t> samples(2 * frames);
    std::vector<std::int16_t> original(samples.size());
    std::vector<double> gains(frames);
    std::mt19937_64 random(17);
    const std::int32_t D = 30 * 44100;
    const FadeLoops chosen = fadeLoopsInUse();
    int loopsRun = 0;
    for (const FadeLoops loops : {FadeLoops::Baseline, FadeLoops::Avx2, FadeLoops::Avx512}) {
        if (!useFadeLoops(loops)) continue;
        ++loopsRun;
        for (const std::int32_t channels : {1, 2}) {
            std::int64_t fellBack = 0;
            for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) {
                curve = makeFadeCurve(curveOf(pattern), D);
                for (const std::int32_t first : {0, 1000, D - frames - 3, D - frames}) {
                    const bool boundaries = first != D - frames - 3 && first != 1000;
                    const std::size_t count = static_cast<std::size_t>(frames * channels);
                    for (std::size_t j = 0; j < static_cast<std::size_t>(frames); ++j) {
                        gains[j] = fadeGain(curveOf(pattern), first + static_cast<std::int32_t>(j), D);
                        const auto reach = static_cast<std::uint32_t>(32767 * gains[j]);
                        for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
                            // every other sample sits at a truncation boundary of its gain
                            const bool boundary = boundaries && (j + c) % 2 == 0 && reach > 0;
                            original[j * static_cast<std::size_t>(channels) + c] =
                                boundary ? nearBoundary(gains[j], 1 + static_cast<std::uint32_t>(random() % reach), 0)
                                         : static_cast<std::int16_t>(random());
                        }
                    }
                    std::copy(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(count), samples.begin());
                    fellBack += applyFade(samples.data(), frames, channels, first, curve);
                    for (std::size_t i = 0; i < count; ++i) {
                        ASSERT_EQ(samples[i], referenceScale(original[i], gains[i / static_cast<std::size_t>(channels)]))
                            << "loops " << static_cast<int>(loops) << " channels " << channels << " pattern " << pattern
                            << " n " << first + static_cast<std::int32_t>(i / static_cast<std::size_t>(channels));
                    }
                }
            }
            EXPECT_GT(fellBack, 0) << "the boundary samples never reached the definition";
        }
    }
    useFadeLoops(chosen);
    RecordProperty("fade_loops_checked", std::to_string(loopsRun));
}

TEST(FastFade, AllSamplesMatchAtSampledFrames) {
    std::int16_t frame[2];
    static FadeCurve curve;
    std::mt19937_64 random(5);
    const int frames = exhaustive() ? 1200 : 60;
    for (int i = 0; i < frames; ++i) {
        const auto D = static_cast<std::int32_t>(44100 * (1 + random() % 30));
        const FadePattern pattern = curveOf(i % kCurveCount);
        // Half the frames near the end of the span, where the gains are smallest.
        const auto anywhere = static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(D));
        const std::int32_t nearEnd = D - 1 - static_cast<std::int32_t>(random() % 2000);
        const std::int32_t n = i % 8 < 4 ? anywhere : nearEnd;
        curve = makeFadeCurve(pattern, D);
        const double g = fadeGain(pattern, n, D);
        for (int s = -32768; s <= 32767; s += 2) {
            frame[0] = static_cast<std::int16_t>(s);
            frame[1] = static_cast<std::int16_t>(s + 1);
            applyFade(frame, 1, 2, n, curve);
            ASSERT_EQ(frame[0], referenceScale(static_cast<std::int16_t>(s), g)) << n << " " << D;
            ASSERT_EQ(frame[1], referenceScale(static_cast<std::int16_t>(s + 1), g)) << n << " " << D;
        }
    }
}

}  // namespace
