// SPDX-License-Identifier: MIT
// One output rendered in process: the header, the layout of passes and fade, a source cut short.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "render/render.h"
#include "tests/support/fixtures.h"
#include "tests/support/reference.h"
#include "wav/wav_header.h"

namespace {

TEST(WavHeader, MatchesTheCanonicalLayoutByteForByte) {
    std::array<std::uint8_t, 44> header{};
    buildWavHeader(header, 0x01020304, kCatalogueFormat);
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

    std::FILE* in = std::fopen((dir.path / "source.wav").c_str(), "rb");
    OutputFile out;
    bool exists = false;
    ASSERT_TRUE(in && createNamedOutput((dir.path / "out.wav").c_str(), out, exists));
    static ChunkBuffer buffer;
    const FadePlacement placement = c.fadeSeconds > 0   ? FadePlacement::OverEnd
                                    : c.fadeSeconds < 0 ? FadePlacement::Appended
                                                        : FadePlacement::None;
    const RenderInput input{kCatalogueFormat,        44,        published.loopStart / 4,
                            published.loopEnd / 4,   {in, 0},   c.repeats,
                            std::abs(c.fadeSeconds), placement, static_cast<FadePattern>(c.pattern)};
    int readError = 0;
    const RenderStatus status = renderTrack(input, out, buffer, readError);
    closeOutput(out);
    closeOutputFolder(out, false);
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
    std::FILE* in = std::fopen((dir.path / "source.wav").c_str(), "rb");
    OutputFile out;
    bool exists = false;
    ASSERT_TRUE(in && createNamedOutput((dir.path / "out.wav").c_str(), out, exists));
    static ChunkBuffer buffer;
    const RenderInput input{kCatalogueFormat, 44, published.loopStart / 4, published.loopEnd / 4, {in, 0}, 2, 0,
                            FadePlacement::None, Exponential};
    int readError = -1;
    EXPECT_EQ(renderTrack(input, out, buffer, readError), RenderStatus::ReadFailed);
    EXPECT_EQ(readError, 0) << "no call failed: the file ended";
    closeOutput(out);
    closeOutputFolder(out, false);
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

}  // namespace
