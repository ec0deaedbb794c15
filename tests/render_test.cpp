#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>

#include "render/fade.h"
#include "render/render.h"
#include "render/wav_header.h"
#include "tests/support.h"

namespace {

TEST(WavHeader, MatchesTheCanonicalLayoutByteForByte) {
    std::array<std::uint8_t, 44> header{};
    buildWavHeader(header, 0x01020304);
    const std::array<std::uint8_t, 44> expected = {
        'R',  'I',  'F', 'F', 0x28, 0x03, 0x02, 0x01, 'W', 'A', 'V', 'E', 'f', 'm', 't',  ' ',
        16,   0,    0,   0,   1,    0,    2,    0,    0x44, 0xac, 0, 0,   0x10, 0xb1, 0x02, 0,
        4,    0,    16,  0,   'd',  'a',  't',  'a',  0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(header, expected);
}

// Renders a small generated row in process and compares every byte with the expected layout.
struct LayoutCase {
    const char* name;
    std::int32_t introBytes;
    std::int32_t bodyBytes;
    std::int32_t repeats;
    std::int32_t fadeSeconds;
    std::int32_t pattern;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, OutputIsIntroPassesAndFadeInOrder) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    const PublishedRow published{c.introBytes, c.introBytes + c.bodyBytes};
    const Bytes source = writeStandIn(dir.path / "source.wav", published, 7);

    TrackEntry row{"source.wav", 44, 44 + published.loopStart, 44 + published.loopEnd, "out.wav", "out.wav"};
    RenderSettings settings;
    settings.repeatCount = c.repeats;
    settings.fadeSeconds = c.fadeSeconds;
    settings.fadePattern = c.pattern;

    std::FILE* in = std::fopen((dir.path / "source.wav").c_str(), "rb");
    std::FILE* out = std::fopen((dir.path / "out.wav").c_str(), "wb");
    ASSERT_TRUE(in && out);
    static ChunkBuffer buffer;
    const RenderStatus status = renderTrack(row, settings, SourceStream{in, 0}, out, buffer);
    std::fclose(out);
    std::fclose(in);
    EXPECT_EQ(status, RenderStatus::Complete);

    const Bytes expected = expectedOutput(source, published, c.repeats, c.fadeSeconds, c.pattern);
    const Bytes actual = readFile(dir.path / "out.wav");
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
}

constexpr std::int32_t kSecond = 176400;

// A source cut short after it was checked: the render stops with a read failure, not silence.
TEST(Render, SourceEndingEarlyIsAReadFailure) {
    TempDir dir;
    const PublishedRow published{4000, 4000 + 3 * kSecond};
    const Bytes source = writeStandIn(dir.path / "source.wav", published, 9);
    writeFile(dir.path / "source.wav", Bytes(source.begin(), source.begin() + 44 + 4000 + kSecond + 6));
    const TrackEntry row{"source.wav", 44, 44 + published.loopStart, 44 + published.loopEnd, "out.wav", "out.wav"};
    std::FILE* in = std::fopen((dir.path / "source.wav").c_str(), "rb");
    std::FILE* out = std::fopen((dir.path / "out.wav").c_str(), "wb");
    ASSERT_TRUE(in && out);
    static ChunkBuffer buffer;
    EXPECT_EQ(renderTrack(row, RenderSettings{}, SourceStream{in, 0}, out, buffer), RenderStatus::ReadFailed);
    std::fclose(out);
    std::fclose(in);
}

INSTANTIATE_TEST_SUITE_P(
    SmallRows, Layout,
    ::testing::Values(
        // [dataStart, loopEnd) and [loopStart, loopEnd) both whole seconds: every chunk is full
        LayoutCase{"WholeSecondsOnePass", kSecond, 2 * kSecond, 1, 0, 0},
        LayoutCase{"WholeSecondsTwoPasses", kSecond, 2 * kSecond, 2, 0, 0},
        // ragged ranges: each ends in a short chunk and the next starts a fresh count
        LayoutCase{"RaggedOnePass", 4000, kSecond + 8, 1, 0, 0},
        LayoutCase{"RaggedTwoPasses", 4000, kSecond + 8, 2, 0, 0},
        LayoutCase{"NoIntroduction", 0, kSecond + 4, 2, 0, 0},
        LayoutCase{"FadeOverLastPassRagged", 4000, kSecond + 8, 2, 1, 1},
        LayoutCase{"AppendedFadeRagged", 4000, kSecond + 8, 2, -1, 3}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(FadeGain, KnownPointsOfEveryCurve) {
    const double tinyPiOffset = (3.14159265358979323846 - kPiApprox) / 4;  // cosine's shift at D/2
    for (const std::int32_t D : {44100, 30 * 44100}) {
        SCOPED_TRACE(D);
        for (std::int32_t pattern = 0; pattern < 4; ++pattern) EXPECT_EQ(fadeGain(pattern, 0, D), 1.0);
        EXPECT_NEAR(fadeGain(Exponential, D / 2, D), std::sqrt(0.001), 1e-16);
        EXPECT_EQ(fadeGain(Linear, D / 2, D), 0.5);
        EXPECT_NEAR(fadeGain(Mixed, D / 2, D), (std::sqrt(0.001) + 0.5) / 2, 1e-16);
        EXPECT_NEAR(fadeGain(Cosine, D / 2, D), 0.5 + tinyPiOffset, 1e-16);

        const double last = static_cast<double>(D - 1) / D;
        EXPECT_NEAR(fadeGain(Exponential, D - 1, D), std::exp(std::log(0.001) * last), 1e-17);
        EXPECT_GT(fadeGain(Exponential, D - 1, D), 0.001);
        // 1 - x rounded at 64 bits keeps only about 50 bits of so small a difference
        EXPECT_NEAR(fadeGain(Linear, D - 1, D), 1.0 / D, 1e-12 / D);
        EXPECT_NEAR(fadeGain(Mixed, D - 1, D), (std::exp(std::log(0.001) * last) + 1.0 / D) / 2, 1e-17);
        const double rest = 3.14159265358979323846 - kPiApprox * last;  // pi minus the last angle
        EXPECT_NEAR(fadeGain(Cosine, D - 1, D), (1 - std::cos(rest)) / 2, 1e-12 * (1 - std::cos(rest)));
    }
}

TEST(ScaleSample, TruncatesTowardZero) {
    const std::int32_t D = 44100;
    struct Case {
        std::int32_t pattern;
        std::int16_t sample;
        std::int16_t expected;
    };
    for (const Case& c : {Case{Linear, 101, 50}, Case{Linear, -101, -50}, Case{Exponential, 100, 3},
                          Case{Mixed, 100, 26}, Case{Cosine, 101, 50}, Case{Cosine, -101, -50}}) {
        EXPECT_EQ(scaleSample(c.sample, fadeGain(c.pattern, D / 2, D)), c.expected) << c.pattern;
    }
    EXPECT_EQ(scaleSample(-32768, 1.0), -32768);
    EXPECT_EQ(scaleSample(32767, 1.0), 32767);
    EXPECT_EQ(scaleSample(-32768, fadeGain(Exponential, D - 1, D)), -32);
}

// The linear curve is fully determined: check it against exact integer arithmetic, over enough
// random points to hit the cases where plain double arithmetic lands one step off.
TEST(LinearFade, BitExactAgainstExactArithmetic) {
    std::mt19937_64 random(20261220);
    int doubleWouldDiffer = 0;
    for (int i = 0; i < 2000000; ++i) {
        const auto D = static_cast<std::int32_t>(44100 * (1 + random() % 30));
        const auto n = static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(D));
        const auto sample = static_cast<std::int16_t>(random());
        const double exactGain = referenceGain(Linear, n, D);
        const double gain = fadeGain(Linear, n, D);
        ASSERT_EQ(gain, exactGain) << "n=" << n << " D=" << D;
        const std::int16_t expected = referenceScale(sample, exactGain);
        ASSERT_EQ(scaleSample(sample, gain), expected) << "n=" << n << " D=" << D << " sample=" << sample;
        const double plain = sample * (1.0 - static_cast<double>(n) / D);
        if (static_cast<std::int16_t>(static_cast<int>(plain)) != expected) ++doubleWouldDiffer;
    }
    EXPECT_GT(doubleWouldDiffer, 0) << "the random points never reached the cases that need extended precision";
}

}  // namespace
