// The fade's arithmetic: the portable extended steps against the x87 unit, and the fast fade
// stage against the definition. The full sweeps run when VEMOLOOP_EXHAUSTIVE is set (CTest label
// "exhaustive"); otherwise the same checks run over the shortest and longest fade and samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "render/extended.h"
#include "render/fade.h"
#include "tests/support.h"

namespace {

bool exhaustive() { return std::getenv("VEMOLOOP_EXHAUSTIVE") != nullptr; }

// Fade lengths in frames: all thirty, or the shortest and the longest.
std::vector<std::int32_t> fadeLengths() {
    std::vector<std::int32_t> lengths;
    for (std::int32_t seconds = 1; seconds <= 30; ++seconds) {
        if (exhaustive() || seconds == 1 || seconds == 30) lengths.push_back(seconds * 44100);
    }
    return lengths;
}

constexpr bool kHostIsX87 = std::numeric_limits<long double>::digits == 64;

// The curves as the x87 unit computes them in hardware.
double x87Gain(std::int32_t pattern, std::int32_t n, std::int32_t D) {
    const long double x = static_cast<long double>(n) / static_cast<long double>(D);
    switch (pattern) {
        case 0: return std::pow(0.001, static_cast<double>(x));
        case 1: return static_cast<double>(1.0L - x);
        case 2: {
            const double xd = static_cast<double>(x);
            return static_cast<double>((static_cast<long double>(std::pow(0.001, xd)) + (1.0L - xd)) * 0.5L);
        }
        default: {
            const long double product = static_cast<long double>(n) * static_cast<long double>(3.1415926535);
            const double angle = static_cast<double>(product / static_cast<long double>(D));
            return static_cast<double>((static_cast<long double>(std::cos(angle)) + 1.0L) * 0.5L);
        }
    }
}

std::int16_t x87Scale(std::int16_t sample, double gain) {
    return static_cast<std::int16_t>(
        static_cast<std::int32_t>(static_cast<long double>(sample) * static_cast<long double>(gain)));
}

TEST(Extended, PortableWideProductMatchesTheCompilers) {
    std::mt19937_64 random(7);
    const std::uint64_t edges[] = {0, 1, 2, 0xffffffffu, 0x100000000u, ~std::uint64_t{0}, std::uint64_t{1} << 63};
    for (const std::uint64_t a : edges) {
        for (const std::uint64_t b : edges) {
            __extension__ const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
            const WideProduct w = multiplyWidePortable(a, b);
            EXPECT_EQ(w.high, static_cast<std::uint64_t>(p >> 64));
            EXPECT_EQ(w.low, static_cast<std::uint64_t>(p));
        }
    }
    for (int i = 0; i < 1000000; ++i) {
        const std::uint64_t a = random();
        const std::uint64_t b = random() >> (i % 64);
        __extension__ const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
        const WideProduct w = multiplyWidePortable(a, b);
        ASSERT_EQ(w.high, static_cast<std::uint64_t>(p >> 64));
        ASSERT_EQ(w.low, static_cast<std::uint64_t>(p));
    }
}

TEST(Extended, EveryGainMatchesTheX87Unit) {
    if (!kHostIsX87) GTEST_SKIP() << "long double is not the x87 type here";
    for (const std::int32_t D : fadeLengths()) {
        for (std::int32_t pattern = 0; pattern < 4; ++pattern) {
            for (std::int32_t n = 0; n < D; ++n) {
                const double soft = fadeGain(pattern, n, D);
                const double hard = x87Gain(pattern, n, D);
                ASSERT_EQ(std::memcmp(&soft, &hard, sizeof soft), 0)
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
        gains.push_back(fadeGain(static_cast<std::int32_t>(random() % 4), static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(D)), D));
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

void putSample(ChunkBuffer& b, std::size_t at, std::int16_t s) {
    b[at] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s));
    b[at + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
}

std::int16_t getSample(const ChunkBuffer& b, std::size_t at) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)));
}

TEST(FastFade, EveryFrameOfEveryLengthMatchesTheDefinition) {
    static ChunkBuffer buffer;
    static ChunkBuffer original;
    static FadeCurve curve;
    std::vector<double> gains(44100);
    std::int64_t frames = 0;
    const std::int64_t fellBackBefore = fadeFallbackFrames();
    for (const std::int32_t D : fadeLengths()) {
        for (std::int32_t pattern = 0; pattern < 4; ++pattern) {
            curve = makeFadeCurve(pattern, D);
            for (std::int32_t first = 0; first < D; first += 44100) {
                for (std::int32_t j = 0; j < 44100; ++j) gains[static_cast<std::size_t>(j)] = fadeGain(pattern, first + j, D);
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
                        putSample(original, static_cast<std::size_t>(4 * j), round == 0 ? fixed : boundary);
                        putSample(original, static_cast<std::size_t>(4 * j + 2), round == 0 ? boundary : fixed);
                    }
                    buffer = original;
                    applyFade(buffer, kChunkBytes, first, curve);
                    for (std::int32_t j = 0; j < 44100; ++j) {
                        const double g = gains[static_cast<std::size_t>(j)];
                        for (const std::size_t at : {static_cast<std::size_t>(4 * j), static_cast<std::size_t>(4 * j + 2)}) {
                            const std::int16_t s = getSample(original, at);
                            ASSERT_EQ(getSample(buffer, at), referenceScale(s, g))
                                << "pattern " << pattern << " D " << D << " n " << first + j << " sample " << s;
                        }
                    }
                    frames += 44100;
                }
            }
        }
    }
    const double rate = static_cast<double>(fadeFallbackFrames() - fellBackBefore) / static_cast<double>(frames);
    RecordProperty("fallback_per_million_frames", std::to_string(rate * 1e6));
    std::printf("fast fade fell back on %.2f frames per million (%lld frames)\n", rate * 1e6,
                static_cast<long long>(frames));
}

TEST(FastFade, AllSamplesMatchAtSampledFrames) {
    static ChunkBuffer frame;
    static FadeCurve curve;
    std::mt19937_64 random(5);
    const int frames = exhaustive() ? 1200 : 60;
    for (int i = 0; i < frames; ++i) {
        const auto D = static_cast<std::int32_t>(44100 * (1 + random() % 30));
        const auto pattern = static_cast<std::int32_t>(i % 4);
        // Half the frames near the end of the span, where the gains are smallest.
        const auto anywhere = static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(D));
        const std::int32_t nearEnd = D - 1 - static_cast<std::int32_t>(random() % 2000);
        const std::int32_t n = i % 8 < 4 ? anywhere : nearEnd;
        curve = makeFadeCurve(pattern, D);
        const double g = fadeGain(pattern, n, D);
        for (int s = -32768; s <= 32767; s += 2) {
            putSample(frame, 0, static_cast<std::int16_t>(s));
            putSample(frame, 2, static_cast<std::int16_t>(s + 1));
            applyFade(frame, 4, n, curve);
            ASSERT_EQ(getSample(frame, 0), referenceScale(static_cast<std::int16_t>(s), g)) << n << " " << D;
            ASSERT_EQ(getSample(frame, 2), referenceScale(static_cast<std::int16_t>(s + 1), g)) << n << " " << D;
        }
    }
}

}  // namespace
