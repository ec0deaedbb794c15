// SPDX-License-Identifier: MIT
// One output rendered in process: the header, the layout of passes and fade, short loop bodies,
// a source cut short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

// The RF64 form (EBU Tech 3306): "RF64", -1, "WAVE", ds64 with the 64-bit RIFF size, data size and
// sample count and an empty table, then the RIFF header's fmt chunk and the data chunk sized -1.
TEST(WavHeader, Rf64FormStatesTheSizesInItsDs64Chunk) {
    std::array<std::uint8_t, 44> riff{};
    buildWavHeader(riff, 0, kCatalogueFormat);
    std::array<std::uint8_t, 80> header{};
    // 0x1'0000'0010 bytes of samples (0x4000'0004 frames) and a 10-byte tag after them.
    ASSERT_EQ(buildRf64Header(riff.data(), riff.size(), 0x100000010LL, 10, 0x40000004LL, header.data()), 80u);
    std::array<std::uint8_t, 80> want{};
    const std::uint8_t start[] = {'R', 'F', '6', '4', 0xff, 0xff, 0xff, 0xff, 'W', 'A', 'V', 'E', 'd', 's', '6', '4', 28, 0, 0, 0};
    std::copy(std::begin(start), std::end(start), want.begin());
    // RIFF size: 80 - 8 + 0x1'0000'0010 + 10 = 0x1'0000'0062.
    const std::uint8_t sizes[] = {0x62, 0, 0, 0, 1, 0, 0, 0,  0x10, 0, 0, 0, 1, 0, 0, 0,  4, 0, 0, 0x40, 0, 0, 0, 0,  0, 0, 0, 0};
    std::copy(std::begin(sizes), std::end(sizes), want.begin() + 20);
    std::copy(riff.begin() + 12, riff.begin() + 40, want.begin() + 48);  // fmt chunk and "data"
    for (int i = 76; i < 80; ++i) want[static_cast<std::size_t>(i)] = 0xff;
    EXPECT_EQ(header, want);

    // A header with a fact chunk before the data: its 32-bit sample count becomes -1 as well.
    std::array<std::uint8_t, 56> withFact{};
    std::copy(riff.begin(), riff.begin() + 36, withFact.begin());
    const std::uint8_t fact[] = {'f', 'a', 'c', 't', 4, 0, 0, 0, 4, 0, 0, 0x40, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    std::copy(std::begin(fact), std::end(fact), withFact.begin() + 36);
    std::array<std::uint8_t, 92> rf64{};
    ASSERT_EQ(buildRf64Header(withFact.data(), withFact.size(), 0x100000010LL, 0, 0x40000004LL, rf64.data()), 92u);
    const std::uint8_t factAfter[] = {'f', 'a', 'c', 't', 4, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 'd', 'a', 't', 'a', 0xff, 0xff, 0xff, 0xff};
    EXPECT_TRUE(std::equal(std::begin(factAfter), std::end(factAfter), rf64.begin() + 72));
}

// Sizes RIFF can state and those it cannot: the file less 8 bytes, and the data, in 32 bits.
TEST(WavHeader, RiffSizeCountsWhatFollowsTheSamples) {
    EXPECT_FALSE(needsRf64(44, 0xffffffffLL - 36, 0));
    EXPECT_TRUE(needsRf64(44, 0xffffffffLL - 36, 1));
    EXPECT_TRUE(needsRf64(44, 0xffffffffLL - 35, 0));
    std::array<std::uint8_t, 44> header{};
    buildWavHeader(header, 1000, kCatalogueFormat);
    setRiffSize(header.data(), 44, 1000, 27);
    EXPECT_EQ(header[4] | header[5] << 8 | header[6] << 16 | header[7] << 24, 36 + 1000 + 27);
    EXPECT_EQ(header[40] | header[41] << 8, 1000) << "the data size stays";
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

// An output the kernel cannot copy into: opened for appending, which copy_file_range refuses, while plain writes work as ever. Every write lands at its end, so the
// render's parts must go one after the other (VEMOLOOP_THREADS=1).
bool createAppendingOutput(const char* name, OutputFile& file) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    file.handle = fd;
    return fd >= 0;
}

// Renders a case and compares every byte with the expected layout.
void expectLayout(const LayoutCase& c, bool kernelRefuses) {
    TempDir dir;
    const PublishedRow published{c.introBytes, c.introBytes + c.bodyBytes};
    const Bytes source = writeStandIn(dir.path / "source.wav", published, 7);

    std::FILE* in = std::fopen((dir.path / "source.wav").c_str(), "rb");
    OutputFile out;
    bool exists = false;
    const std::string name = (dir.path / "out.wav").string();
    ASSERT_TRUE(in && (kernelRefuses ? createAppendingOutput(name.c_str(), out) : createNamedOutput(name.c_str(), out, exists)));
    static ChunkBuffer buffer;
    buffer.fill(0x5a5a);  // what a render reads of its buffer before writing it shows in the output
    const FadePlacement placement = c.fadeSeconds > 0   ? FadePlacement::OverEnd
                                    : c.fadeSeconds < 0 ? FadePlacement::Appended
                                                        : FadePlacement::None;
    const RenderInput input{kCatalogueFormat, 44,        published.loopStart / 4,         published.loopEnd / 4,
                            c.repeats,        std::abs(c.fadeSeconds), placement, static_cast<FadePattern>(c.pattern)};
    RenderPlan plan{};
    ASSERT_EQ(planRender(input, plan), LayoutProblem::None);
    int readError = 0;
    int writeError = 0;
    if (kernelRefuses) setenv("VEMOLOOP_THREADS", "1", 1);
    const RenderStatus status = renderTrack(plan, in, out, buffer, readError, writeError);
    unsetenv("VEMOLOOP_THREADS");
    closeOutput(out);
    closeOutputFolder(out, false);
    std::fclose(in);
    EXPECT_EQ(status, RenderStatus::Complete);

    const Bytes expected = expectedOutput(source, published, c.repeats, c.fadeSeconds, c.pattern);
    const Bytes actual = readFile(dir.path / "out.wav");
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
}

TEST_P(Layout, OutputIsIntroPassesAndFadeInOrder) { expectLayout(GetParam(), false); }

// Where the kernel cannot copy, every span goes through the buffer, to the same bytes.
TEST_P(Layout, SameOutputWhereTheKernelCannotCopy) { expectLayout(GetParam(), true); }

constexpr std::int32_t kSecond = 176400;

#ifdef __linux__
// A source on another kind of file system (tmpfs), where copy_file_range refuses and the parts
// copy through their buffers with positional reads and writes instead: with a loop body of whole
// pages both unfaded parts would copy in the kernel, at once, and every byte must still land in
// its place.
TEST(Render, PartsCopyingInTheKernelAtOnceKeepTheirPlaces) {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TempDir dir;
    const std::filesystem::path shm = std::filesystem::path("/dev/shm") / dir.path.filename();
    std::filesystem::create_directory(shm);
    const PublishedRow published{8192, 8192 + 2048 * 4096};
    const Bytes source = writeStandIn(shm / "source.wav", published, 11);
    std::FILE* in = std::fopen((shm / "source.wav").c_str(), "rb");
    OutputFile out;
    bool exists = false;
    ASSERT_TRUE(in && createNamedOutput((dir.path / "out.wav").c_str(), out, exists));
    static ChunkBuffer buffer;
    const RenderInput input{kCatalogueFormat, 44, published.loopStart / 4, published.loopEnd / 4, 4, 0,
                            FadePlacement::None, FadePattern::Exponential};
    RenderPlan plan{};
    ASSERT_EQ(planRender(input, plan), LayoutProblem::None);
    int readError = 0;
    int writeError = 0;
    EXPECT_EQ(renderTrack(plan, in, out, buffer, readError, writeError), RenderStatus::Complete);
    closeOutput(out);
    closeOutputFolder(out, false);
    std::fclose(in);
    std::filesystem::remove_all(shm);
    EXPECT_TRUE(readFile(dir.path / "out.wav") == expectedOutput(source, published, 4, 0, 0));
}
#endif

// A single pass whose source data starts at byte 112, against the output's 44: no kernel copy takes
// it, so its second half, from a piece boundary of the output, is the second part's; both
// halves land in their places, faded over the end or not, with threads or one after the other.
TEST(Render, FirstPassSplitInTwoWhereNoKernelCopyTakesIt) {
    constexpr std::int32_t kPiece = static_cast<std::int32_t>(kPieceBytes);
    for (const int fadeSeconds : {0, 1, -1}) {
        for (const char* threads : {"", "1"}) {
            TempDir dir;
            const PublishedRow published{4000, 4000 + 5 * kPiece + 8};
            const Bytes standIn = writeStandIn(dir.path / "standin.wav", published, 5);
            Bytes source(68 + standIn.size(), 0x77);  // 68 more bytes before the data: frame 0 at byte 112
            std::copy(standIn.begin(), standIn.end(), source.begin() + 68);
            writeFile(dir.path / "source.wav", source);
            std::FILE* in = std::fopen((dir.path / "source.wav").c_str(), "rb");
            OutputFile out;
            bool exists = false;
            ASSERT_TRUE(in && createNamedOutput((dir.path / "out.wav").c_str(), out, exists));
            static ChunkBuffer buffer;
            buffer.fill(0x5a5a);
            const FadePlacement placement = fadeSeconds > 0   ? FadePlacement::OverEnd
                                            : fadeSeconds < 0 ? FadePlacement::Appended
                                                              : FadePlacement::None;
            const RenderInput input{kCatalogueFormat, 112, published.loopStart / 4, published.loopEnd / 4, 1,
                                    std::abs(fadeSeconds), placement, FadePattern::Cosine};
            RenderPlan plan{};
            ASSERT_EQ(planRender(input, plan), LayoutProblem::None);
            // The split, by the output's bytes: 44 + 4000 + 5 pieces + 8 bytes of first pass, less
            // what a fade over the end takes, halved and brought down to a piece boundary.
            const std::int64_t unfadedBytes = 4000 + 5 * std::int64_t{kPiece} + 8 - (fadeSeconds > 0 ? kSecond : 0);
            const std::int64_t boundary = (44 + unfadedBytes / 2) / kPiece * kPiece;
            EXPECT_EQ(plan.parts[0].end, (boundary - 44) / 4);
            EXPECT_EQ(plan.parts[1].begin, plan.parts[0].end);
            EXPECT_EQ(plan.parts[1].end, unfadedBytes / 4);
            int readError = 0;
            int writeError = 0;
            if (*threads != '\0') setenv("VEMOLOOP_THREADS", threads, 1);
            EXPECT_EQ(renderTrack(plan, in, out, buffer, readError, writeError), RenderStatus::Complete);
            unsetenv("VEMOLOOP_THREADS");
            closeOutput(out);
            closeOutputFolder(out, false);
            std::fclose(in);
            EXPECT_TRUE(readFile(dir.path / "out.wav") == expectedOutput(standIn, published, 1, fadeSeconds, 3))  // cosine
                << "fade " << fadeSeconds << ", threads '" << threads << "'";
        }
    }
}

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
    const RenderInput input{kCatalogueFormat, 44, published.loopStart / 4, published.loopEnd / 4, 2, 0,
                            FadePlacement::None, FadePattern::Exponential};
    RenderPlan plan{};
    ASSERT_EQ(planRender(input, plan), LayoutProblem::None);
    int readError = -1;
    int writeError = 0;
    EXPECT_EQ(renderTrack(plan, in, out, buffer, readError, writeError), RenderStatus::ReadFailed);
    EXPECT_EQ(readError, 0) << "no call failed: the file ended";
    closeOutput(out);
    closeOutputFolder(out, false);
    std::fclose(in);
}

// A tag chunk that the source no longer holds whole once the samples are written: a read failure
// as for the samples, after every sample was copied.
TEST(Render, TagCutShortIsAReadFailure) {
    TempDir dir;
    const PublishedRow published{400, 400 + 4000};
    const Bytes source = writeStandIn(dir.path / "source.wav", published, 9);  // a second past the loop
    std::FILE* in = std::fopen((dir.path / "source.wav").c_str(), "rb");
    OutputFile out;
    bool exists = false;
    ASSERT_TRUE(in && createNamedOutput((dir.path / "out.wav").c_str(), out, exists));
    static ChunkBuffer buffer;
    RenderInput input{kCatalogueFormat, 44, published.loopStart / 4, published.loopEnd / 4, 1, 0,
                      FadePlacement::None, FadePattern::Exponential};
    // The "tag": the file's last 20 bytes and 4 more that are not there.
    const auto end = static_cast<std::int64_t>(source.size());
    input.tags.chunks[0] = {end - 20, 16};
    input.tags.count = 1;
    RenderPlan plan{};
    ASSERT_EQ(planRender(input, plan), LayoutProblem::None);
    int readError = -1;
    int writeError = 0;
    EXPECT_EQ(renderTrack(plan, in, out, buffer, readError, writeError), RenderStatus::ReadFailed);
    EXPECT_EQ(readError, 0) << "no call failed: the file ended";
    closeOutput(out);
    closeOutputFolder(out, false);
    std::fclose(in);
    const Bytes written = readFile(dir.path / "out.wav");
    ASSERT_GE(written.size(), 44u + 4400u);
    EXPECT_TRUE(std::equal(written.begin() + 44, written.begin() + 44 + 4400, source.begin() + 44)) << "the samples came first";
}

INSTANTIATE_TEST_SUITE_P(
    SmallRows, Layout,
    ::testing::Values(
        // [dataStart, loopEnd) and [loopStart, loopEnd) both whole seconds, which pieces cut anywhere
        LayoutCase{"WholeSecondsOnePass", kSecond, 2 * kSecond, 1, 0, 0},
        LayoutCase{"WholeSecondsTwoPasses", kSecond, 2 * kSecond, 2, 0, 0},
        // every pass starting and ending at a piece boundary of the output: no short piece at all
        LayoutCase{"PieceAlignedPasses", static_cast<std::int32_t>(kPieceBytes) - 44, 2 * static_cast<std::int32_t>(kPieceBytes), 3, -1, 2},
        // ragged ranges: each ends in a short piece and the next starts on the output's boundaries
        LayoutCase{"RaggedOnePass", 4000, kSecond + 8, 1, 0, 0},
        LayoutCase{"RaggedTwoPasses", 4000, kSecond + 8, 2, 0, 0},
        LayoutCase{"NoIntroduction", 0, kSecond + 4, 2, 0, 0},
        LayoutCase{"FadeOverLastPassRagged", 4000, kSecond + 8, 2, 1, 1},
        LayoutCase{"AppendedFadeRagged", 4000, kSecond + 8, 2, -1, 3}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Loop bodies short beside a piece, which the later passes and the fade take from one read of the
// body: one frame, a few, exactly half a piece (the longest repeated so), one frame more, one
// frame short of a piece, and exactly a piece; the fade over the end, starting in the
// introduction, or appended, over several pieces starting at other places in the body.
constexpr std::int32_t kFrame = 4;
constexpr auto kPiece = static_cast<std::int32_t>(kPieceBytes);
constexpr std::int32_t kHalfPiece = kPiece / 2;
INSTANTIATE_TEST_SUITE_P(
    ShortBodies, Layout,
    ::testing::Values(LayoutCase{"OneFrameAppendedFade", 4000, kFrame, 10, -1, 3},
                      LayoutCase{"OneFrameFadeOverEnd", kSecond + 4000, kFrame, 3, 1, 3},
                      LayoutCase{"OneFramePlain", 4000, kFrame, 10, 0, 0},
                      LayoutCase{"ThirteenFramesAppendedFade", 4000, 13 * kFrame, 2, -2, 1},
                      LayoutCase{"ThousandFramesFadeOverEnd", kSecond + 4000, 1000 * kFrame, 10, 1, 2},
                      LayoutCase{"HalfPiecePlainPasses", 4000, kHalfPiece, 10, 0, 0},
                      LayoutCase{"HalfPieceAppendedFade", 4000, kHalfPiece, 2, -1, 0},
                      LayoutCase{"HalfPieceAndAFrameAppendedFade", 4000, kHalfPiece + kFrame, 3, -1, 3},
                      LayoutCase{"PieceLessAFrameAppendedFade", 4000, kPiece - kFrame, 3, -2, 2},
                      LayoutCase{"ExactlyAPieceFadeOverEnd", 4000, kPiece, 3, 1, 1},
                      LayoutCase{"ExactlyAPieceAppendedFade", 4000, kPiece, 1, -2, 3}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The in-kernel copy by itself: a whole range where it can, nothing where a buffer is faster (the
// offsets lying differently within a page) or where it cannot at all, and a source ending early
// stops it with what it had.
TEST(KernelCopy, CopiesARangeOrSaysWhyNot) {
    TempDir dir;
    constexpr std::int64_t kPage = 4096;
    const Bytes data = patternBytes(3, 750 * kPage + 10);
    writeFile(dir.path / "source.bin", data);
    std::FILE* in = std::fopen((dir.path / "source.bin").c_str(), "rb");
    ASSERT_TRUE(in);
    const std::int64_t from = 2 * kPage;
    const std::int64_t bytes = 400 * kPage + 3;

    OutputFile out;
    bool exists = false;
    ASSERT_TRUE(createNamedOutput((dir.path / "copy.bin").c_str(), out, exists));
    std::int64_t copied = -1;
    OutputCursor cursor = cursorAt(0);
    EXPECT_NE(copyInKernel(in, from + 1, out, cursor, bytes, copied), KernelCopy::Done);
    EXPECT_EQ(copied, 0);
    const KernelCopy result = copyInKernel(in, from, out, cursor, bytes, copied);
#ifdef __linux__
    EXPECT_EQ(result, KernelCopy::Done);
    EXPECT_EQ(copied, bytes);
    EXPECT_EQ(cursor.offset, bytes);  // counted for the writeback
#else
    EXPECT_EQ(result, KernelCopy::NotHere);
#endif
    closeOutput(out);
    closeOutputFolder(out, false);
    EXPECT_TRUE(readFile(dir.path / "copy.bin") == Bytes(data.begin() + from, data.begin() + from + copied));

    if (result == KernelCopy::Done) {  // past the end of the source: what there was, then a stop
        OutputFile tail;
        ASSERT_TRUE(createNamedOutput((dir.path / "tail.bin").c_str(), tail, exists));
        OutputCursor tailCursor = cursorAt(0);
        EXPECT_EQ(copyInKernel(in, 750 * kPage, tail, tailCursor, 50, copied), KernelCopy::Stopped);
        EXPECT_EQ(copied, 10);
        closeOutput(tail);
        closeOutputFolder(tail, false);
        EXPECT_TRUE(readFile(dir.path / "tail.bin") == Bytes(data.end() - 10, data.end()));
    }

    OutputFile appending;
    ASSERT_TRUE(createAppendingOutput((dir.path / "appending.bin").c_str(), appending));
    OutputCursor appendingCursor = cursorAt(0);
    EXPECT_EQ(copyInKernel(in, from, appending, appendingCursor, bytes, copied), KernelCopy::NotHere);
    EXPECT_EQ(copied, 0);
    closeOutput(appending);
    EXPECT_TRUE(readFile(dir.path / "appending.bin").empty());
    std::fclose(in);
}

}  // namespace
