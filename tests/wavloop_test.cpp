// SPDX-License-Identifier: MIT
// wavloop end to end: small generated WAV files of several formats and loops, rendered by the
// real program and compared with the exact expected bytes; the refusals and the command line.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/looped_wav.h"
#include "tests/support/programs.h"
#include "tests/support/reference.h"
#include "tools/wav_builder.h"
#include "wav/little_endian.h"

namespace fs = std::filesystem;

namespace {

const std::string kWavloop = WAVLOOP_PATH;

// The WebAssembly build under Node, when tests/wasm/run.sh names it: node and wavloop-node.js.
const char* const kNode = std::getenv("VEMOLOOP_NODE");
const char* const kWavloopJs = std::getenv("VEMOLOOP_WAVLOOP_JS");

std::string summaryLine(int repeat, int fade, int pattern) {
    return join("repeat=", std::to_string(repeat), " , fade=", std::to_string(fade), " , fade pattern=",
                std::to_string(pattern), "\n");
}

// Frames and format as libsndfile reads them.
struct SndInfo {
    bool opened;
    sf_count_t frames;
    int channels;
    int rate;
    int format;
};

SndInfo readInfo(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    if (handle == nullptr) return {false, 0, 0, 0, 0};
    sf_close(handle);
    return {true, info.frames, info.channels, info.samplerate, info.format};
}

// Every sample of a file as libsndfile decodes it to doubles, frame after frame: integers as
// they are, or (normalized) divided by their full scale.
std::vector<double> readFrames(const fs::path& file, bool normalized = false) {
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    if (handle == nullptr) return {};
    std::vector<double> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_command(handle, SFC_SET_NORM_DOUBLE, nullptr, normalized ? SF_TRUE : SF_FALSE);
    sf_readf_double(handle, samples.data(), info.frames);
    sf_close(handle);
    return samples;
}

// libsndfile's subtype for a format.
int sndfileSubtype(const ReferenceFormat& format) {
    if (format.isFloat) return format.bits == 32 ? SF_FORMAT_FLOAT : SF_FORMAT_DOUBLE;
    switch (format.bits) {
        case 8: return SF_FORMAT_PCM_U8;
        case 16: return SF_FORMAT_PCM_16;
        case 24: return SF_FORMAT_PCM_24;
        default: return SF_FORMAT_PCM_32;
    }
}

// ---- Renders: every byte as the layout and the fade define it ----

struct RenderCase {
    const char* name;
    LoopedWavShape shape;
    int repeats;
    int fadeSeconds;  // negative: appended (F)
    int pattern;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class WavloopRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(WavloopRender, OutputIsExactAndReadsBackWithItsFrameCount) {
    const RenderCase& c = GetParam();
    TempDir dir;
    const Bytes source = loopedWav(c.shape);
    writeFile(dir.path / "song.wav", source);

    const RunResult run = runProgram(
        kWavloop, {std::to_string(c.repeats), fadeOption(c.fadeSeconds), option('p', c.pattern), "song.wav"}, dir.path);
    EXPECT_EQ(run.out, summaryLine(c.repeats, c.fadeSeconds, c.pattern) + "Create song (looped).wav ...\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"song (looped).wav", "song.wav"}));
    EXPECT_TRUE(readFile(dir.path / "song.wav") == source) << "the source must only be read";

    const Bytes actual = readFile(dir.path / "song (looped).wav");
    const Bytes expected = expectedLooped(c.shape, c.repeats, c.fadeSeconds, c.pattern);
    ASSERT_EQ(actual.size(), expected.size());
    std::size_t firstDiff = 0;
    while (firstDiff < actual.size() && actual[firstDiff] == expected[firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, actual.size()) << "differs first at byte " << firstDiff;

    // libsndfile reads it as the format it is, with the frames the header says.
    const ReferenceFormat format = referenceFormatOf(c.shape);
    const bool canonical = !format.isFloat && format.bits == 16 && format.channels <= 2;
    const SndInfo info = readInfo(dir.path / "song (looped).wav");
    ASSERT_TRUE(info.opened) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, (canonical ? SF_FORMAT_WAV : SF_FORMAT_WAVEX) | sndfileSubtype(format));
    EXPECT_EQ(info.channels, c.shape.channels);
    EXPECT_EQ(info.rate, c.shape.rate);
    const auto frameBytes = static_cast<std::size_t>(format.bits / 8 * c.shape.channels);
    const std::size_t header = canonical ? 44 : 80;
    // The introduction, the passes played as the loop's type says and an appended fade; a pad
    // byte follows odd data.
    const std::int64_t fadeFrames = std::abs(c.fadeSeconds) * static_cast<std::int64_t>(c.shape.rate);
    const std::vector<std::int64_t> order =
        playOrder(c.shape.loopType, c.shape.loopStart, c.shape.loopEnd, c.repeats, c.fadeSeconds < 0 ? fadeFrames : 0);
    const auto frames = static_cast<std::int64_t>(order.size());
    EXPECT_EQ(info.frames, frames);
    const auto dataBytes = static_cast<std::size_t>(frames) * frameBytes;
    EXPECT_EQ(expected.size(), header + dataBytes + dataBytes % 2);
    // Every frame before the fade is, as libsndfile decodes it, the source frame it copies.
    const std::vector<double> out = readFrames(dir.path / "song (looped).wav");
    const std::vector<double> in = readFrames(dir.path / "song.wav");
    const std::int64_t plain = info.frames - fadeFrames;
    std::int64_t mismatched = 0;
    for (std::int64_t f = 0; f < plain; ++f) {
        const std::int64_t from = order[static_cast<std::size_t>(f)];
        const auto channels = static_cast<std::size_t>(c.shape.channels);
        if (std::memcmp(&out[static_cast<std::size_t>(f) * channels], &in[static_cast<std::size_t>(from) * channels],
                        channels * sizeof(double)) != 0) {
            ++mismatched;
        }
    }
    EXPECT_EQ(mismatched, 0);
}

LoopedWavShape shape(int channels, int rate, std::int64_t frames, std::uint32_t loopStart, std::uint32_t loopEnd,
                   SmplAt smpl = SmplAt::AfterData) {
    LoopedWavShape s;
    s.channels = channels;
    s.rate = rate;
    s.frames = frames;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.smpl = smpl;
    s.seed = static_cast<std::uint32_t>(channels * 1000003 + rate) + loopStart;
    return s;
}

LoopedWavShape extensible(LoopedWavShape s) {
    s.formatTag = 0xfffe;
    return s;
}

// shape's samples as integers of bits, or (isFloat) floats of bits, under format tag tag.
LoopedWavShape coded(LoopedWavShape s, int bits, bool isFloat, int tag) {
    s.bits = bits;
    s.formatTag = tag;
    if (tag == 0xfffe) s.subFormat = isFloat ? 3 : 1;
    return s;
}

LoopedWavShape withLoops(LoopedWavShape s, std::uint32_t count) {
    s.loopCount = count;
    return s;
}

constexpr std::uint32_t kAlternating = 1;
constexpr std::uint32_t kBackward = 2;

LoopedWavShape typed(LoopedWavShape s, std::uint32_t type) {
    s.loopType = type;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Files, WavloopRender,
    ::testing::Values(
        // 22050 Hz mono: introduction, three passes, a linear fade appended.
        RenderCase{"Mono22050Appended", shape(1, 22050, 3 * 22050, 11025, 55124), 3, -1, 1},
        // 48 kHz stereo, the smpl chunk before the data, a cosine fade over the end.
        RenderCase{"Stereo48000OverEnd", shape(2, 48000, 2 * 48000 + 7, 4000, 80000, SmplAt::BeforeData), 2, 1, 3},
        // The loop at the very start: no introduction.
        RenderCase{"Stereo44100LoopAtTheStart", shape(2, 44100, 50000, 0, 49999), 2, -1, 0},
        // The loop's last frame the data's last frame; one pass, mixed fade over the end.
        RenderCase{"Mono48000LoopAtTheEnd", shape(1, 48000, 70000, 20000, 69999), 1, 1, 2},
        // A loop of 0.3 s under a 2 s appended fade: the fade wraps round the loop body six times.
        RenderCase{"LoopShorterThanAppendedFade", shape(1, 22050, 30000, 8000, 8000 + 6615 - 1), 1, -2, 1},
        // Nine passes of a 0.1 s loop under a 1 s fade over the end, which starts in the introduction.
        RenderCase{"FadeOverEndReachesIntoTheIntroduction", shape(2, 22050, 20000, 9000, 9000 + 2205 - 1), 9, 1, 0},
        // A three-frame loop under a one-second appended fade at 8000 Hz.
        RenderCase{"TinyLoopAt8000", shape(1, 8000, 100, 40, 42), 1, -1, 3},
        // WAVE_FORMAT_EXTENSIBLE at 192 kHz, and only the first of two loop records counts.
        RenderCase{"Extensible192000FirstLoopOfTwo", withLoops(extensible(shape(2, 192000, 300000, 1000, 250000)), 2), 1,
                   -1, 1},
        // No fade: exactly the introduction and the passes.
        RenderCase{"Stereo44100NoFade", shape(2, 44100, 60000, 12345, 54321), 10, 0, 0},
        // The other formats, each faded by its own definition: 24-bit stereo under tag 1.
        RenderCase{"Int24Stereo48000Appended", coded(shape(2, 48000, 60000, 1000, 40000), 24, false, 1), 2, -1, 0},
        // 24-bit 5.1 with its own mask and 20 valid bits; a fade over the end.
        RenderCase{"Int24SixChannelsMaskKept",
                   [] {
                       LoopedWavShape s = coded(shape(6, 44100, 50000, 2000, 45000), 24, false, 0xfffe);
                       s.validBits = 20;
                       s.mask = 0x60f;
                       return s;
                   }(),
                   1, 1, 3},
        // Three 24-bit channels: 9-byte frames, which no piece holds a whole number of; a loop body
        // short enough to be repeated from memory under a fade crossing many pieces.
        RenderCase{"Int24ThreeChannelsShortLoop", coded(shape(3, 96000, 3000, 1000, 1999), 24, false, 1), 3, -1, 2},
        RenderCase{"Int32Mono22050Appended", coded(shape(1, 22050, 30000, 5000, 25000), 32, false, 1), 1, -1, 2},
        // 8-bit mono: unsigned samples, and an odd number of data bytes, padded.
        RenderCase{"Unsigned8Mono11025OddData", coded(shape(1, 11025, 20001, 3000, 16000), 8, false, 1), 2, -1, 1},
        RenderCase{"Unsigned8SixChannels", coded(shape(6, 8000, 9000, 100, 8999), 8, false, 0xfffe), 1, -1, 3},
        // Float samples of pattern bytes: NaNs, infinities, subnormals and zeros among them.
        RenderCase{"Float32Stereo44100Appended", coded(shape(2, 44100, 60000, 7000, 50000), 32, true, 3), 1, -1, 3},
        RenderCase{"Float32SixChannelsOverEnd", coded(shape(6, 48000, 60000, 100, 59999), 32, true, 0xfffe), 1, 1, 0},
        RenderCase{"Float64Mono8000Appended", coded(shape(1, 8000, 12000, 4000, 9000), 64, true, 0xfffe), 1, -1, 1},
        RenderCase{"Float64StereoOverEnd", coded(shape(2, 16000, 20000, 0, 19999), 64, true, 3), 1, 1, 2},
        // 16-bit, six channels: the extensible header; 16-bit stereo at 768 kHz keeps the canonical one.
        RenderCase{"Int16SixChannels", coded(shape(6, 32000, 40000, 10000, 39999), 16, false, 1), 1, -1, 0},
        RenderCase{"Int16Stereo768000", shape(2, 768000, 800000, 1000, 700000), 1, -1, 1},
        // Alternating and backward loops. A stereo chunk holds 65536 frames: a period (two
        // alternating passes, or one backward pass) of up to 32768 frames is repeated in
        // memory, a longer one read span by span in pieces that cross the chunk's size.
        RenderCase{"AlternatingLongBodyAppendedFade", typed(shape(2, 8000, 50000, 1000, 40000), kAlternating), 3, -2, 1},
        RenderCase{"AlternatingLongBodyFadeOverEnd", typed(shape(2, 8000, 50000, 1000, 40000), kAlternating), 4, 3, 3},
        RenderCase{"AlternatingLargestPeriodInMemory", typed(shape(2, 8000, 20000, 100, 100 + 16385 - 1), kAlternating), 3, -1, 0},
        RenderCase{"AlternatingSmallestPeriodInPieces", typed(shape(2, 8000, 20000, 100, 100 + 16386 - 1), kAlternating), 3, -1, 0},
        RenderCase{"AlternatingShorterThanAppendedFade", typed(shape(1, 8000, 500, 100, 199), kAlternating), 10, -1, 2},
        RenderCase{"AlternatingShorterThanFadeOverEnd", typed(shape(2, 8000, 9000, 8500, 8599), kAlternating), 5, 1, 1},
        RenderCase{"AlternatingNoFade", typed(shape(1, 22050, 3000, 7, 2006), kAlternating), 10, 0, 0},
        RenderCase{"AlternatingOneFrameBody", typed(shape(1, 8000, 50, 20, 20), kAlternating), 3, -1, 0},
        RenderCase{"AlternatingTwoFrameBody", typed(shape(2, 8000, 50, 20, 21), kAlternating), 4, -1, 3},
        RenderCase{"BackwardLongMonoBodyAppendedFade", typed(shape(1, 8000, 150000, 5000, 145000), kBackward), 2, -1, 3},
        RenderCase{"BackwardLongBodyFadeOverEnd", typed(shape(2, 22050, 80000, 100, 70000), kBackward), 2, 2, 0},
        RenderCase{"BackwardShortBodyInMemory", typed(shape(2, 8000, 400, 30, 129), kBackward), 10, -1, 1},
        RenderCase{"BackwardOneFrameBody", typed(shape(2, 8000, 10, 9, 9), kBackward), 2, -1, 2},
        RenderCase{"BackwardTwoFrameBodyFadeOverEnd", typed(shape(1, 8000, 9000, 8998, 8999), kBackward), 3, 1, 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The header of every extensible output is the one libsndfile's own WAVEX writer makes for that
// format, channels and rate: the output's data written raw by libsndfile gives the same file
// (floats: the same fmt and fact chunks; libsndfile adds a PEAK or PAD chunk before their data).
TEST(WavloopHeaders, ExtensibleHeaderIsLibsndfilesOwn) {
    struct Case {
        LoopedWavShape shape;
        int sndfileFormat;
    };
    const Case cases[] = {
        {coded(shape(1, 11025, 3001, 0, 3000), 8, false, 1), SF_FORMAT_PCM_U8},
        {coded(shape(6, 48000, 3000, 0, 2999), 16, false, 1), SF_FORMAT_PCM_16},
        {coded(shape(2, 44100, 3000, 0, 2999), 24, false, 1), SF_FORMAT_PCM_24},
        {coded(shape(4, 96000, 3000, 0, 2999), 32, false, 1), SF_FORMAT_PCM_32},
        {coded(shape(3, 8000, 3000, 0, 2999), 24, false, 1), SF_FORMAT_PCM_24},
        {coded(shape(1, 22050, 3000, 0, 2999), 32, true, 3), SF_FORMAT_FLOAT},
        {coded(shape(8, 192000, 3000, 0, 2999), 64, true, 3), SF_FORMAT_DOUBLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shape.channels << " channels, " << c.shape.bits << " bits");
        TempDir dir;
        writeFile(dir.path / "a.wav", loopedWav(c.shape));
        ASSERT_EQ(runProgram(kWavloop, {"1", "a.wav"}, dir.path).status, 0);
        const Bytes ours = readFile(dir.path / "a (looped).wav");
        ASSERT_GE(ours.size(), 80u);
        const std::uint32_t dataBytes = get32(ours.data() + 76);

        SF_INFO info{};
        info.samplerate = c.shape.rate;
        info.channels = c.shape.channels;
        info.format = SF_FORMAT_WAVEX | c.sndfileFormat;
        const fs::path theirsPath = dir.path / "libsndfile.wav";
        SNDFILE* handle = sf_open(theirsPath.c_str(), SFM_WRITE, &info);
        ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
        sf_command(handle, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        EXPECT_EQ(sf_write_raw(handle, ours.data() + 80, dataBytes), static_cast<sf_count_t>(dataBytes));
        sf_close(handle);
        const Bytes theirs = readFile(theirsPath);
        ASSERT_GE(theirs.size(), 72u);
        EXPECT_TRUE(std::equal(ours.begin() + 8, ours.begin() + 72, theirs.begin() + 8)) << "fmt and fact chunks";
        if (c.sndfileFormat != SF_FORMAT_FLOAT && c.sndfileFormat != SF_FORMAT_DOUBLE) {
            EXPECT_TRUE(ours == theirs) << "the whole file";
        } else {
            EXPECT_TRUE(std::equal(ours.begin() + 80, ours.end(), theirs.end() - static_cast<std::ptrdiff_t>(ours.size() - 80)))
                << "the same data at its end";
        }
    }
}

// Files libsndfile writes with a forward loop (SFC_SET_INSTRUMENT), in its WAV and WAVEX forms
// (fact, PEAK chunks and all): rendered as defined from the loop its smpl chunk holds, read here
// from the file's bytes.
TEST(WavloopLibsndfile, InstrumentLoopsOfEachFormatRenderAsDefined) {
    struct Case {
        int major;
        int subtype;
        int bits;
        bool isFloat;
        int channels;
    };
    const Case cases[] = {
        {SF_FORMAT_WAV, SF_FORMAT_PCM_16, 16, false, 2},   {SF_FORMAT_WAV, SF_FORMAT_PCM_24, 24, false, 2},
        {SF_FORMAT_WAVEX, SF_FORMAT_PCM_24, 24, false, 6}, {SF_FORMAT_WAV, SF_FORMAT_FLOAT, 32, true, 1},
        {SF_FORMAT_WAVEX, SF_FORMAT_FLOAT, 32, true, 2},   {SF_FORMAT_WAVEX, SF_FORMAT_DOUBLE, 64, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " channels");
        TempDir dir;
        const int rate = 16000;
        const sf_count_t frames = 30000;
        const Bytes data = patternBytes(static_cast<std::uint32_t>(c.bits + c.channels), static_cast<std::size_t>(frames * c.channels * c.bits / 8));
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = c.channels;
        info.format = c.major | c.subtype;
        SNDFILE* handle = sf_open((dir.path / "a.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
        SF_INSTRUMENT instrument{};
        instrument.basenote = 60;
        instrument.velocity_hi = 127;
        instrument.key_hi = 127;
        instrument.loop_count = 1;
        instrument.loops[0].mode = SF_LOOP_FORWARD;
        instrument.loops[0].start = 4000;
        instrument.loops[0].end = 20000;
        instrument.loops[0].count = 0;
        ASSERT_EQ(sf_command(handle, SFC_SET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
        ASSERT_EQ(sf_write_raw(handle, data.data(), static_cast<sf_count_t>(data.size())), static_cast<sf_count_t>(data.size()));
        sf_close(handle);

        // The first loop record as the file holds it: start and end frame, the end included.
        const Bytes file = readFile(dir.path / "a.wav");
        std::size_t at = 12;
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        for (; at + 8 <= file.size(); at += 8 + ((get32(file.data() + at + 4) + 1) & ~1u)) {
            if (std::memcmp(file.data() + at, "smpl", 4) == 0) {
                start = get32(file.data() + at + 8 + 36 + 8);
                end = get32(file.data() + at + 8 + 36 + 12);
                break;
            }
        }
        ASSERT_LT(at + 8, file.size()) << "libsndfile wrote no smpl chunk";
        const RunResult run = runProgram(kWavloop, {"2", "F1", "p2", "a.wav"}, dir.path);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ReferenceFormat format;
        format.channels = c.channels;
        format.rate = rate;
        format.bits = c.bits;
        format.isFloat = c.isFloat;
        format.validBits = c.bits;
        // libsndfile's WAVEX files name their channels; its WAV files have no mask, and get its default.
        format.mask = c.channels == 1 ? 0x4u : c.channels == 2 ? 0x3u : 0x3fu;
        EXPECT_TRUE(readFile(dir.path / "a (looped).wav") ==
                    expectedRenderOf(data, format, start, static_cast<std::int64_t>(end) - start + 1, 2, -1, 2));
    }
}

// The stand-ins carry their track's loop in a smpl chunk: wavloop renders them as vemoloop does.
TEST(WavloopStandins, RenderedAsVemoloopRendersThem) {
    TempDir dir;
    const Shell made = shell(join("'", MAKE_STANDINS_PATH, "' vemo '", dir.path.string(), "' 16"));
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_EQ(runProgram(VEMOLOOP_PATH, {"t16", "1", "F3", "p2"}, dir.path).status, 0);
    const RunResult run = runProgram(kWavloop, {"1", "F3", "p2", "vemo_16.wav"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(readFile(dir.path / "vemo_16 (looped).wav") == readFile(dir.path / outputName(kVemo, 16)));
}

// make-standins looped-wav: a stand-in's samples under another format's header, with the loop
// given in that format's frames, as libsndfile reads it; wavloop renders it as defined.
TEST(WavloopStandins, LoopedWavCopiesAStandInUnderAnotherFormat) {
    TempDir dir;
    const Shell made = shell(join("'", MAKE_STANDINS_PATH, "' vemo '", dir.path.string(), "' 16"));
    ASSERT_EQ(made.status, 0) << made.output;
    const Bytes standIn = readFile(dir.path / "vemo_16.wav");
    const PublishedRow& row = published(kVemo, 16);
    const std::int64_t first = row.loopStart / 4;  // in stereo frames
    const std::int64_t end = row.loopEnd / 4;
    struct Case {
        int channels;
        int rate;
    };
    for (const Case c : {Case{2, 44100}, Case{1, 22050}}) {
        SCOPED_TRACE(c.channels);
        const std::int64_t scale = 2 / c.channels;  // the same bytes hold twice as many mono frames
        const std::string name = join("loop-", std::to_string(c.channels), ".wav");
        const Shell looped = shell(join("'", MAKE_STANDINS_PATH, "' looped-wav '", (dir.path / "vemo_16.wav").string(), "' ",
                                        std::to_string(c.channels), " ", std::to_string(c.rate), " ",
                                        std::to_string(first * scale), " ", std::to_string(end * scale - 1), " '",
                                        (dir.path / name).string(), "'"));
        ASSERT_EQ(looped.status, 0) << looped.output;
        const SndInfo info = readInfo(dir.path / name);
        EXPECT_TRUE(info.opened);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_EQ(info.frames, end * scale);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

        const RunResult run = runProgram(kWavloop, {"2", "F1", "p3", name}, dir.path);
        ASSERT_EQ(run.status, 0) << run.out;
        const std::span<const std::uint8_t> data(standIn.data() + kDataStart, static_cast<std::size_t>(row.loopEnd));
        EXPECT_TRUE(readFile(dir.path / join("loop-", std::to_string(c.channels), " (looped).wav")) ==
                    expectedRender(data, c.channels, c.rate, first * scale, (end - first) * scale, 2, -1, 3));
    }
}

// Files written by libsndfile with SFC_SET_INSTRUMENT, one per loop mode: its smpl record says
// the type asked for, and wavloop renders the loop stored there as its type defines.
TEST(WavloopLibsndfileLoops, EachModeRendersAsItsTypeDefines) {
    struct Case {
        const char* name;
        int mode;
        std::uint32_t type;  // what the smpl record must say
        int channels;
    };
    for (const Case c : {Case{"forward", SF_LOOP_FORWARD, 0, 2}, Case{"alternating", SF_LOOP_ALTERNATING, 1, 1},
                         Case{"backward", SF_LOOP_BACKWARD, 2, 2}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LoopedWavShape s = shape(c.channels, 11025, 20000, 0, 0, SmplAt::None);
        const Bytes data = dataOf(s);
        const fs::path file = dir.path / "sf.wav";
        SF_INFO info{};
        info.samplerate = s.rate;
        info.channels = s.channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        SF_INSTRUMENT instrument{};
        instrument.basenote = 60;
        instrument.velocity_hi = 127;
        instrument.key_hi = 127;
        instrument.loop_count = 1;
        instrument.loops[0] = {c.mode, 3000, 15000, 0};
        ASSERT_EQ(sf_command(out, SFC_SET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
        std::vector<short> samples(data.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<short>(static_cast<std::uint16_t>(data[2 * i] | data[2 * i + 1] << 8));
        }
        ASSERT_EQ(sf_writef_short(out, samples.data(), s.frames), s.frames);
        ASSERT_EQ(sf_close(out), 0);

        // The loop as stored: the smpl chunk's first record, found by its tag.
        const Bytes written = readFile(file);
        const std::string text(written.begin(), written.end());
        const std::size_t smpl = text.find("smpl");
        ASSERT_NE(smpl, std::string::npos);
        const std::uint8_t* record = written.data() + smpl + 8 + 36;
        EXPECT_EQ(get32(record + 4), c.type);
        EXPECT_EQ(get32(record + 8), 3000u);
        const std::uint32_t last = get32(record + 12);  // libsndfile 1.2 stores its exclusive end less one
        ASSERT_TRUE(last == 15000u || last == 14999u) << last;

        const RunResult run = runProgram(kWavloop, {"3", "F1", "p1", "sf.wav"}, dir.path);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const fs::path looped = dir.path / "sf (looped).wav";
        const Bytes expected = expectedLoopedWith(s, 3000, last, c.type, 3, -1, 1);
        EXPECT_TRUE(readFile(looped) == expected);
        const SndInfo back = readInfo(looped);
        ASSERT_TRUE(back.opened);
        EXPECT_EQ(back.channels, s.channels);
        EXPECT_EQ(back.rate, s.rate);
        EXPECT_EQ(static_cast<std::size_t>(back.frames), (expected.size() - 44) / static_cast<std::size_t>(2 * s.channels));
    }
}

// looped-wav FORMAT: the stand-in's bytes read as another format's samples, or ("-converted")
// its 16-bit values written in that format, which libsndfile decodes to the stand-in's own
// values; wavloop renders each as defined.
TEST(WavloopStandins, LoopedWavWritesEveryFormat) {
    TempDir dir;
    const Shell made = shell(join("'", MAKE_STANDINS_PATH, "' vemo '", dir.path.string(), "' 16"));
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<double> standIn = readFrames(dir.path / "vemo_16.wav", true);
    struct Case {
        const char* format;
        int bits;
        bool isFloat;
        bool extensible;
        bool converted;
    };
    for (const Case c : {Case{"s24", 24, false, false, false}, Case{"f32x", 32, true, true, false},
                         Case{"u8-converted", 8, false, false, true}, Case{"s24-converted", 24, false, false, true},
                         Case{"s32x-converted", 32, false, true, true}, Case{"f32-converted", 32, true, false, true},
                         Case{"f64x-converted", 64, true, true, true}}) {
        SCOPED_TRACE(c.format);
        const std::string name = join(c.format, ".wav");
        const Shell looped = shell(join("'", MAKE_STANDINS_PATH, "' looped-wav '", (dir.path / "vemo_16.wav").string(),
                                        "' 2 22050 1000 20999 '", (dir.path / name).string(), "' ", c.format));
        ASSERT_EQ(looped.status, 0) << looped.output;
        SF_INFO info{};
        SNDFILE* handle = sf_open((dir.path / name).c_str(), SFM_READ, &info);
        ASSERT_NE(handle, nullptr);
        sf_close(handle);
        ReferenceFormat format;
        format.rate = 22050;
        format.bits = c.bits;
        format.isFloat = c.isFloat;
        format.validBits = c.bits;
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, sndfileSubtype(format));
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.extensible ? SF_FORMAT_WAVEX : SF_FORMAT_WAV);
        if (c.converted) {
            EXPECT_EQ(static_cast<std::size_t>(info.frames) * 2, standIn.size());
            // 8 bits keep the top byte only: the stand-in's values rounded down to a multiple of 256.
            std::vector<double> want = standIn;
            if (c.bits == 8) {
                for (double& v : want) v = std::floor(v * 128) / 128;
            }
            EXPECT_TRUE(readFrames(dir.path / name, true) == want);
        }
        const RunResult run = runProgram(kWavloop, {"2", "F1", "p3", name}, dir.path);
        ASSERT_EQ(run.status, 0) << run.out;
        const Bytes file = readFile(dir.path / name);
        const std::size_t dataAt = c.extensible ? 12 + 48 + 8 : 12 + 24 + 8;
        const std::span<const std::uint8_t> data(file.data() + dataAt, get32(file.data() + dataAt - 4));
        if (c.extensible) format.mask = 0x3;
        EXPECT_TRUE(readFile(dir.path / join(c.format, " (looped).wav")) == expectedRenderOf(data, format, 1000, 20000, 2, -1, 3));
    }
}

// ---- Refusals: one line, exit 1, nothing created, an older output left alone ----

struct RefusalCase {
    const char* name;
    std::function<Bytes()> build;
    std::vector<std::string> settings;
    const char* line;    // after the source's name
    const char* reason;  // on standard error after "wavloop: song.wav: ", or none ("")
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class WavloopRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WavloopRefusal, OneLineAndNothingTouched) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    writeFile(dir.path / "song.wav", c.build());
    const Bytes older(321, 'o');
    writeFile(dir.path / "song (looped).wav", older);
    std::vector<std::string> args = c.settings;
    args.push_back("song.wav");
    const RunResult run = runProgram(kWavloop, args, dir.path);
    const std::string fade = c.settings.empty() ? "0" : c.settings[0].substr(1);
    EXPECT_EQ(run.out, join(summaryLine(2, std::stoi(fade), 0), "song.wav", c.line));
    EXPECT_EQ(run.err, *c.reason == '\0' ? std::string() : join("wavloop: song.wav: ", c.reason, "\n"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"song (looped).wav", "song.wav"}));
    EXPECT_EQ(readFile(dir.path / "song (looped).wav"), older);

    // --list with the same settings is a dry run: the render's verdict, without the settings line.
    args.insert(args.begin(), "--list");
    const RunResult list = runProgram(kWavloop, args, dir.path);
    EXPECT_EQ(list.out, join("song.wav", c.line));
    EXPECT_EQ(list.err, run.err);
    EXPECT_EQ(list.status, run.status);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"song (looped).wav", "song.wav"}));
}

const char* kNoLoop = " has no usable loop points.\n";
const char* kNotPcm = " is not a 16-bit PCM WAV file.\n";

Bytes good() { return loopedWav(shape(2, 44100, 1000, 100, 899)); }

template <typename Change>
Bytes changed(LoopedWavShape s, Change change) {
    change(s);
    return loopedWav(s);
}

// What wavloop itself wrote from a good file: no smpl chunk, so no loop.
Bytes ownOutput() {
    TempDir dir;
    writeFile(dir.path / "a.wav", good());
    runProgram(kWavloop, {"a.wav"}, dir.path);
    return readFile(dir.path / "a (looped).wav");
}

// good() with bytes changed: put32 of value at offset, or (offset negative) counted from the end.
Bytes patched32(std::int64_t offset, std::uint32_t value) {
    Bytes b = good();
    put32(b.data() + (offset < 0 ? static_cast<std::int64_t>(b.size()) + offset : offset), value);
    return b;
}

// good() with count empty "junk" chunks between its fmt chunk and its data chunk.
Bytes withEmptyChunks(int count) {
    const Bytes b = good();
    const std::size_t afterFmt = 12 + 8 + 16;
    Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(afterFmt));
    for (int i = 0; i < count; ++i) out.insert(out.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0});
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(afterFmt), b.end());
    return out;
}

// In good(): the fmt chunk's tag and size, and (the smpl chunk is last) its first loop's type.
constexpr std::int64_t kFmtTagAt = 12;
constexpr std::int64_t kFmtSizeAt = 16;
constexpr std::int64_t kLoopTypeFromEnd = -(24 - 4);

INSTANTIATE_TEST_SUITE_P(
    Files, WavloopRefusal,
    ::testing::Values(
        RefusalCase{"NoSmplChunk", [] { return changed(shape(2, 44100, 1000, 100, 899), [](auto& s) { s.smpl = SmplAt::None; }); }, {}, kNoLoop, "no smpl chunk"},
        RefusalCase{"SmplWithoutLoops", [] { return changed(shape(2, 44100, 1000, 100, 899), [](auto& s) { s.loopCount = 0; }); }, {}, kNoLoop, "smpl chunk without a loop record"},
        RefusalCase{"StartAfterEnd", [] { return loopedWav(shape(2, 44100, 1000, 500, 499)); }, {}, kNoLoop, "loop 500-499 starts after its end"},
        RefusalCase{"EndPastTheData", [] { return loopedWav(shape(1, 44100, 1000, 100, 1000, SmplAt::BeforeData)); }, {}, kNoLoop, "loop 100-1000 ends past the 1000 frames of data"},
        RefusalCase{"FirstLoopTypeNotPlayed", [] { return patched32(kLoopTypeFromEnd, 3); }, {}, kNoLoop, "loop type 3"},
        RefusalCase{"FirstLoopTypeFarOff", [] { return patched32(kLoopTypeFromEnd, 0x80000000u); }, {}, kNoLoop, "loop type 2147483648"},
        // --loop is checked against the data as a smpl loop is, in place of the file's own.
        RefusalCase{"GivenLoopStartAfterEnd", good, {"f0", "--loop=500-499"}, kNoLoop, "loop 500-499 starts after its end"},
        RefusalCase{"GivenLoopEndPastTheData", good, {"f0", "--loop=0-1000"}, kNoLoop, "loop 0-1000 ends past the 1000 frames of data"},
        RefusalCase{"GivenLoopOnAFormatNotTaken", [] { return changed(shape(2, 44100, 1000, 100, 899), [](auto& s) { s.bits = 12; }); }, {"f0", "--loop=0-10"}, kNotPcm, "12-bit samples"},
        RefusalCase{"GivenLoopFarPastTheData", good, {"f0", "--loop=999999999999999998-999999999999999999"}, kNoLoop,
                    "loop 999999999999999998-999999999999999999 ends past the 1000 frames of data"},
        RefusalCase{"OwnOutput", ownOutput, {}, kNoLoop, "no smpl chunk"},
        RefusalCase{"TwelveBit", [] { return changed(shape(2, 44100, 1000, 100, 899), [](auto& s) { s.bits = 12; }); }, {}, kNotPcm, "12-bit samples"},
        RefusalCase{"SixtyFourBitInteger", [] { return changed(shape(1, 44100, 1000, 100, 899), [](auto& s) { s.bits = 64; }); }, {}, kNotPcm, "64-bit samples"},
        RefusalCase{"SixteenBitFloat", [] { return changed(shape(2, 44100, 1000, 100, 899), [](auto& s) { s.formatTag = 3; }); }, {}, kNotPcm, "16-bit floating-point samples"},
        RefusalCase{"Adpcm", [] { return changed(shape(2, 44100, 1000, 100, 899), [](auto& s) { s.formatTag = 2; }); }, {}, kNotPcm, "format tag 2 (ADPCM), not PCM or float"},
        RefusalCase{"MuLaw", [] { return changed(shape(1, 8000, 1000, 100, 899), [](auto& s) { s.formatTag = 7; s.bits = 8; }); }, {}, kNotPcm, "format tag 7 (mu-law), not PCM or float"},
        RefusalCase{"UnnamedTag", [] { return changed(shape(1, 8000, 1000, 100, 899), [](auto& s) { s.formatTag = 0x1234; }); }, {}, kNotPcm, "format tag 4660, not PCM or float"},
        RefusalCase{"ExtensibleAlaw", [] { return changed(extensible(shape(2, 44100, 1000, 100, 899)), [](auto& s) { s.subFormat = 6; }); }, {}, kNotPcm, "extensible format, sub-format 6 (A-law), not PCM or float"},
        // A GUID outside the standard family: its last byte changed.
        RefusalCase{"ExtensibleForeignGuid", [] { Bytes b = loopedWav(extensible(shape(2, 44100, 1000, 100, 899))); b[20 + 39] ^= 1; return b; }, {}, kNotPcm, "extensible format of an unknown sub-format"},
        RefusalCase{"ExtensibleCutShort", [] { Bytes b = loopedWav(shape(2, 44100, 1000, 100, 899)); put16(b.data() + 20, 0xfffe); return b; }, {}, kNotPcm, "extensible format of an unknown sub-format"},
        RefusalCase{"ValidBitsAboveContainer", [] { LoopedWavShape s = extensible(shape(2, 44100, 1000, 100, 899)); s.validBits = 17; return loopedWav(s); }, {}, kNotPcm, "17 valid bits, not 1 to the sample's bits"},
        RefusalCase{"ValidBitsZero", [] { Bytes b = loopedWav(extensible(shape(2, 44100, 1000, 100, 899))); put16(b.data() + 20 + 18, 0); return b; }, {}, kNotPcm, "0 valid bits, not 1 to the sample's bits"},
        RefusalCase{"BlockAlignOff", [] { Bytes b = loopedWav(coded(shape(2, 44100, 1000, 100, 899), 24, false, 1)); put16(b.data() + 20 + 12, 8); return b; }, {}, kNotPcm, "block align 8, not the channels times the sample's bytes"},
        RefusalCase{"ThirtyThreeChannels", [] { return loopedWav(shape(33, 44100, 1000, 100, 899)); }, {}, kNotPcm, "33 channels"},
        RefusalCase{"NoChannels", [] { return loopedWav(shape(0, 44100, 1000, 100, 899)); }, {}, kNotPcm, "0 channels"},
        RefusalCase{"RateBelowRange", [] { return loopedWav(shape(2, 7999, 1000, 100, 899)); }, {}, kNotPcm, "rate 7999 Hz, not 8000-768000"},
        RefusalCase{"RateAboveRange", [] { return loopedWav(shape(2, 768001, 1000, 100, 899)); }, {}, kNotPcm, "rate 768001 Hz, not 8000-768000"},
        RefusalCase{"NotRiff", [] { Bytes b = good(); b[0] = 'X'; return b; }, {}, kNotPcm, "not a RIFF/WAVE file"},
        RefusalCase{"Rf64WithoutDs64", [] { Bytes b = good(); std::memcpy(b.data(), "RF64", 4); return b; }, {}, kNotPcm, "RF64 file without a ds64 chunk"},
        RefusalCase{"FmtCutShort", [] { return patched32(kFmtSizeAt, 14); }, {}, kNotPcm, "fmt chunk cut short"},
        RefusalCase{"NoFmtBeforeData", [] { return patched32(kFmtTagAt, 0x6b6e756a); }, {}, kNotPcm, "data chunk before the fmt chunk"},  // "junk"
        RefusalCase{"NoData", [] { Bytes b = good(); b.resize(12 + 8 + 16); return b; }, {}, kNotPcm, "no data chunk"},
        RefusalCase{"MalformedChunkHeader", [] { return patched32(kFmtTagAt, 0); }, {}, kNotPcm, "malformed chunk header at byte 12"},
        RefusalCase{"TooManyChunks", [] { return withEmptyChunks(300); }, {}, kNotPcm, "no data chunk in the first 256 chunks"},
        RefusalCase{"FadeLongerThanTheOutput", good, {"f1"}, " is too short for a 1-second fade.\n", ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// In a UTF-8 locale a range takes an en dash.
TEST(WavloopRefusalReason, RangeInUtf8TakesAnEnDash) {
    TempDir dir;
    writeFile(dir.path / "song.wav", loopedWav(shape(1, 44100, 1000, 100, 1000, SmplAt::BeforeData)));
    RunLimits limits;
    limits.locale = "C.UTF-8";
    const RunResult run = runProgram(kWavloop, {"song.wav"}, dir.path, limits);
    EXPECT_EQ(run.err, "wavloop: song.wav: loop 100\u2013" "1000 ends past the 1000 frames of data\n");
    const RunResult list = runProgram(kWavloop, {"--list", "song.wav"}, dir.path);
    EXPECT_EQ(list.err, "wavloop: song.wav: loop 100-1000 ends past the 1000 frames of data\n") << "--list gives it too";
}

// A sparse 1 GiB file of zeros after RIFF/WAVE and fmt, with no data chunk: judged at the first
// header that is no chunk's (the number of reads is counted in the walk's own test).
TEST(WavloopLimits, GibibyteWithoutDataIsRefusedAtItsFirstBadHeader) {
    TempDir dir;
    Bytes head = good();
    head.resize(12 + 8 + 16);
    writeFile(dir.path / "song.wav", head);
    ASSERT_EQ(truncate((dir.path / "song.wav").c_str(), off_t{1} << 30), 0);
    const RunResult run = runProgram(kWavloop, {"song.wav"}, dir.path);
    EXPECT_EQ(run.out, join(summaryLine(2, 0, 0), "song.wav", kNotPcm));
    EXPECT_EQ(run.err, "wavloop: song.wav: malformed chunk header at byte 36\n");
    EXPECT_EQ(run.status, 1);
}

// Sample data that starts past the first 4 GiB of the file, behind a large chunk of its own:
// every read is placed with 64-bit offsets. Sparse as well.
TEST(WavloopLimits, SampleDataBeyondFourGibibytes) {
    TempDir dir;
    LoopedWavShape s = shape(1, 8000, 9000, 1000, 8999, SmplAt::BeforeData);
    const Bytes plain = loopedWav(s);
    // RIFF header, fmt (16), smpl (60), then a 0xFFFFFFF0-byte "junk" chunk, then the data chunk.
    const std::size_t dataChunkAt = 12 + 8 + 16 + 8 + 60;
    const std::int64_t junk = 0xfffffff0LL;
    Bytes head(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(dataChunkAt));
    head.resize(dataChunkAt + 8);
    std::memcpy(head.data() + dataChunkAt, "junk", 4);
    put32(head.data() + dataChunkAt + 4, static_cast<std::uint32_t>(junk));
    writeFile(dir.path / "far.wav", head);
    {
        std::FILE* f = std::fopen((dir.path / "far.wav").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseeko(f, static_cast<off_t>(dataChunkAt + 8 + junk), SEEK_SET), 0);
        const std::size_t tail = plain.size() - dataChunkAt;
        ASSERT_EQ(std::fwrite(plain.data() + dataChunkAt, 1, tail, f), tail);
        ASSERT_EQ(std::fclose(f), 0);
    }
    const RunResult run = runProgram(kWavloop, {"2", "F2", "p1", "far.wav"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(readFile(dir.path / "far (looped).wav") == expectedLooped(s, 2, -2, 1));
}

// ---- Tags and RF64 ----

// The first LIST/INFO chunk and the first id3 chunk, before or after the data, follow the
// output's samples unchanged, in the source's order, each with its pad byte, the RIFF size
// counting them; any other chunk stays behind. libsndfile reads the title and artist back. The
// WebAssembly build, when there, writes the same bytes.
TEST(WavloopTags, InfoAndId3ChunksFollowTheSamplesUnchanged) {
    const Bytes info = infoListChunk("\xe5\xa4\x9c\xe6\x98\x8e\xe3\x81\x91", "Composer");  // 夜明け
    const Bytes id3 = id3Chunk("id3 ", 5);  // odd: 25 bytes and a pad byte
    const Bytes upperId3 = id3Chunk("ID3 ", 2);
    const Bytes otherList = wavChunk("LIST", Bytes{'a', 'd', 't', 'l', 1, 2, 3, 4});
    struct Case {
        const char* name;
        std::vector<Bytes> before;
        std::vector<Bytes> after;
        std::vector<Bytes> carried;
        std::vector<std::string> settings;
    };
    const Case cases[] = {
        {"info before, id3 after", {info}, {id3}, {info, id3}, {"2", "F1", "p1"}},
        {"id3 before, info after, others dropped", {wavChunk("junk", Bytes(6)), upperId3, otherList},
         {otherList, info, wavChunk("bext", Bytes(5, 'b'))}, {upperId3, info}, {"3"}},
        {"both after, second of a kind dropped", {}, {id3, info, upperId3, infoListChunk("B", "C")}, {id3, info}, {"1", "f1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LoopedWavShape s = shape(2, 22050, 30000, 5000, 25000);
        s.chunksBefore = c.before;
        s.chunksAfter = c.after;
        const Bytes source = loopedWav(s);
        writeFile(dir.path / "song.wav", source);
        std::vector<std::string> args = c.settings;
        args.push_back("song.wav");
        const RunResult run = runProgram(kWavloop, args, dir.path);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const int repeats = std::stoi(c.settings[0]);
        const int fade = c.settings.size() < 2 ? 0 : (c.settings[1][0] == 'F' ? -1 : 1) * std::stoi(c.settings[1].substr(1));
        const int pattern = c.settings.size() < 3 ? 0 : std::stoi(c.settings[2].substr(1));
        const Bytes samples = expectedLooped(s, repeats, fade, pattern);
        const Bytes expected = withTags(samples, c.carried);
        const Bytes actual = readFile(dir.path / "song (looped).wav");
        EXPECT_TRUE(actual == expected) << actual.size() << " bytes, expected " << expected.size();
        EXPECT_TRUE(readFile(dir.path / "song.wav") == source);

        SF_INFO sfInfo{};
        SNDFILE* handle = sf_open((dir.path / "song (looped).wav").c_str(), SFM_READ, &sfInfo);
        ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
        const char* title = sf_get_string(handle, SF_STR_TITLE);
        const char* artist = sf_get_string(handle, SF_STR_ARTIST);
        EXPECT_STREQ(title, "\xe5\xa4\x9c\xe6\x98\x8e\xe3\x81\x91");
        EXPECT_STREQ(artist, "Composer");
        EXPECT_EQ(sfInfo.frames, static_cast<sf_count_t>(samples.size() - 44) / 4);
        sf_close(handle);

        if (kNode == nullptr || kWavloopJs == nullptr) continue;
        TempDir web;
        writeFile(web.path / "song.wav", source);
        std::vector<std::string> nodeArgs = {kWavloopJs};
        nodeArgs.insert(nodeArgs.end(), args.begin(), args.end());
        const RunResult node = runProgram(kNode, nodeArgs, web.path);
        ASSERT_EQ(node.status, 0) << node.err;
        EXPECT_TRUE(readFile(web.path / "song (looped).wav") == actual) << "the WebAssembly build wrote other bytes";
    }
}

// Writes bytes at offset of file, which may lie past its end (a sparse file then).
void writeAt(const fs::path& file, std::int64_t offset, const Bytes& bytes) {
    std::FILE* f = std::fopen(file.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, static_cast<off_t>(offset), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// Bytes of value, little-endian, 64 bits.
Bytes le64(std::uint64_t value) {
    Bytes b(8);
    for (std::size_t k = 0; k < 8; ++k) b[k] = static_cast<std::uint8_t>(value >> (8 * k));
    return b;
}

// An RF64 source past 4 GiB, sparse: the data chunk says -1 and ds64 gives its 5 GiB; the loop
// lies in its first frames (smpl before the data), a LIST/INFO chunk after the 5 GiB of data,
// where only ds64's size leads. The output is small: plain RIFF, with the tag.
TEST(WavloopRf64, SourcePastFourGibibytesIsReadByItsDs64Sizes) {
    TempDir dir;
    LoopedWavShape s = shape(1, 8000, 9000, 1000, 8999, SmplAt::BeforeData);
    const Bytes riff = loopedWav(s);
    const std::int64_t dataBytes = (std::int64_t{5} << 30) + 2;
    const Bytes info = infoListChunk("Title", "Artist");
    Bytes head = {'R', 'F', '6', '4', 0xff, 0xff, 0xff, 0xff, 'W', 'A', 'V', 'E', 'd', 's', '6', '4', 28, 0, 0, 0};
    const std::int64_t dataAt = 12 + 36 + 24 + 68 + 8;
    appendBytes(head, le64(static_cast<std::uint64_t>(dataAt + dataBytes + static_cast<std::int64_t>(info.size()) - 8)));
    appendBytes(head, le64(static_cast<std::uint64_t>(dataBytes)));
    appendBytes(head, le64(static_cast<std::uint64_t>(dataBytes / 2)));
    appendBytes(head, Bytes(4, 0));  // no table
    appendBytes(head, Bytes(riff.begin() + 12, riff.end()));
    ASSERT_EQ(std::memcmp(head.data() + dataAt - 8, "data", 4), 0);
    put32(head.data() + dataAt - 4, 0xffffffffu);
    writeFile(dir.path / "long.wav", head);
    writeAt(dir.path / "long.wav", dataAt + dataBytes, info);

    const RunResult run = runProgram(kWavloop, {"2", "F2", "p1", "long.wav"}, dir.path);
    EXPECT_EQ(run.out, summaryLine(2, -2, 1) + "Create long (looped).wav ...\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes expected = withTags(expectedLooped(s, 2, -2, 1), {info});
    EXPECT_TRUE(readFile(dir.path / "long (looped).wav") == expected);

    if (kNode == nullptr || kWavloopJs == nullptr) return;
    fs::remove(dir.path / "long (looped).wav");
    const RunResult node = runProgram(kNode, {kWavloopJs, "2", "F2", "p1", "long.wav"}, dir.path);
    ASSERT_EQ(node.status, 0) << node.err;
    EXPECT_TRUE(readFile(dir.path / "long (looped).wav") == expected) << "the WebAssembly build wrote other bytes";
}

// The WebAssembly build refuses an output past 4 GiB, which the browser cannot hold: ten passes
// of a 450 MB loop. Sparse, so it takes no room on the disk.
TEST(WavloopRf64, OutputPastFourGibibytesIsRefusedInTheBrowserBuild) {
    if (kNode == nullptr || kWavloopJs == nullptr) GTEST_SKIP() << "run by tests/wasm/run.sh";
    TempDir dir;
    const std::int64_t frames = 450'000'000 / 4;
    LoopedWavShape s = shape(2, 44100, 0, 0, static_cast<std::uint32_t>(frames - 1), SmplAt::BeforeData);
    Bytes head = loopedWav(s);  // no samples yet: the data chunk comes last
    put32(head.data() + head.size() - 4, static_cast<std::uint32_t>(frames * 4));
    writeFile(dir.path / "long.wav", head);
    ASSERT_EQ(truncate((dir.path / "long.wav").c_str(), static_cast<off_t>(head.size() + frames * 4)), 0);
    const RunResult run = runProgram(kNode, {kWavloopJs, "10", "long.wav"}, dir.path);
    EXPECT_EQ(run.out, summaryLine(10, 0, 0) + "long.wav would give an output too large for a WAV file.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"long.wav"});
}

// An output just past 4 GiB, from a sparse 2 GiB source looped twice with a LIST/INFO chunk after
// its data: RF64 as EBU Tech 3306 lays it out, read back by libsndfile, sample windows at the
// seams and ends, the tag after the samples. Run as the ctest "large-output" (label large), which
// sets VEMOLOOP_LARGE_OUTPUT; skipped where the folder has less than 5 GB free.
TEST(WavloopLarge, OutputPastFourGibibytesIsRf64) {
    if (std::getenv("VEMOLOOP_LARGE_OUTPUT") == nullptr) GTEST_SKIP() << "run as the ctest large-output";
    TempDir dir;
    struct statvfs room {};
    ASSERT_EQ(statvfs(dir.path.c_str(), &room), 0);
    if (static_cast<double>(room.f_bavail) * static_cast<double>(room.f_frsize) < 5e9) GTEST_SKIP() << "less than 5 GB free";

    const std::int64_t dataBytes = std::int64_t{1} << 31;
    const std::int64_t frames = dataBytes / 4;
    LoopedWavShape s = shape(2, 44100, 0, 0, static_cast<std::uint32_t>(frames - 1), SmplAt::BeforeData);
    Bytes head = loopedWav(s);  // RIFF, fmt, smpl, the data chunk's header last
    const auto dataAt = static_cast<std::int64_t>(head.size());
    put32(head.data() + dataAt - 4, static_cast<std::uint32_t>(dataBytes));
    const Bytes info = infoListChunk("Title", "Artist");
    const fs::path source = dir.path / "big.wav";
    writeFile(source, head);
    // Pattern windows where the output's seams and ends come from; zeros elsewhere.
    const Bytes window = patternBytes(77, 4096);
    const std::int64_t windows[] = {0, dataBytes / 2 - 2048, dataBytes - 4096};
    for (const std::int64_t at : windows) writeAt(source, dataAt + at, window);
    writeAt(source, dataAt + dataBytes, info);

    const RunResult run = runProgram(kWavloop, {"2", "big.wav"}, dir.path);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const fs::path output = dir.path / "big (looped).wav";
    const std::int64_t outData = 2 * dataBytes;
    const auto outSize = static_cast<std::int64_t>(fs::file_size(output));
    const auto tail = static_cast<std::int64_t>(info.size());
    EXPECT_EQ(outSize, 80 + outData + tail);

    std::FILE* f = std::fopen(output.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    const auto readAt = [&](std::int64_t offset, std::size_t bytes) {
        Bytes b(bytes);
        EXPECT_EQ(fseeko(f, static_cast<off_t>(offset), SEEK_SET), 0);
        EXPECT_EQ(std::fread(b.data(), 1, bytes, f), bytes);
        return b;
    };
    // "RF64", -1, "WAVE", ds64 (RIFF size, data size, sample count, no table), fmt, data of -1.
    Bytes header = {'R', 'F', '6', '4', 0xff, 0xff, 0xff, 0xff, 'W', 'A', 'V', 'E', 'd', 's', '6', '4', 28, 0, 0, 0};
    appendBytes(header, le64(static_cast<std::uint64_t>(80 + outData + tail - 8)));
    appendBytes(header, le64(static_cast<std::uint64_t>(outData)));
    appendBytes(header, le64(static_cast<std::uint64_t>(outData / 4)));
    appendBytes(header, Bytes(4, 0));
    const Bytes canonical = canonicalWavHeader(2, 44100, 0);
    appendBytes(header, Bytes(canonical.begin() + 12, canonical.begin() + 40));
    appendBytes(header, Bytes(4, 0xff));
    EXPECT_TRUE(readAt(0, 80) == header);
    for (const std::int64_t pass : {std::int64_t{0}, dataBytes}) {
        for (const std::int64_t at : windows) EXPECT_TRUE(readAt(80 + pass + at, 4096) == window) << pass << " " << at;
    }
    EXPECT_TRUE(readAt(80 + outData, info.size()) == info);
    std::fclose(f);

    SF_INFO sfInfo{};
    SNDFILE* handle = sf_open(output.c_str(), SFM_READ, &sfInfo);
    ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sfInfo.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    EXPECT_EQ(sfInfo.frames, outData / 4);
    EXPECT_EQ(sfInfo.channels, 2);
    EXPECT_EQ(sfInfo.samplerate, 44100);
    // The last frame, from the second pass's end.
    std::int16_t last[2] = {};
    EXPECT_EQ(sf_seek(handle, sfInfo.frames - 1, SEEK_SET), sfInfo.frames - 1);
    EXPECT_EQ(sf_readf_short(handle, last, 1), 1);
    EXPECT_EQ(last[0], getSample(window.data() + 4092));
    EXPECT_EQ(last[1], getSample(window.data() + 4094));
    sf_close(handle);
    fs::remove(output);
}

// ---- Names: beside the source, never over one of the run's sources ----

TEST(WavloopNames, OutputGoesBesideItsSourceInItsFolder) {
    TempDir dir;
    fs::create_directory(dir.path / "music");
    const LoopedWavShape s = shape(1, 22050, 5000, 10, 4000);
    writeFile(dir.path / "music" / "Theme.WAV", loopedWav(s));
    const RunResult run = runProgram(kWavloop, {"music/Theme.WAV"}, dir.path);
    EXPECT_EQ(run.out, summaryLine(2, 0, 0) + "Create music/Theme (looped).wav ...\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listDir(dir.path / "music"), (std::vector<std::string>{"Theme (looped).wav", "Theme.WAV"}));
    EXPECT_TRUE(readFile(dir.path / "music" / "Theme (looped).wav") == expectedLooped(s, 2, 0, 0));
}

TEST(WavloopNames, OutputBesideASourceOnAnotherFileSystemThanTheCurrentFolder) {
    // The output is made in its own folder, not the current one: a file cannot move between
    // file systems by a link or a rename.
    std::string pattern = "/dev/shm/looptest-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
    const fs::path other = pattern;
    TempDir dir;
    struct stat here {}, there {};
    if (stat(dir.path.c_str(), &here) != 0 || stat(other.c_str(), &there) != 0 || here.st_dev == there.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "/dev/shm is on the same file system as " << dir.path;
    }
    const LoopedWavShape s = shape(2, 8000, 5000, 10, 4000);
    writeFile(other / "a.wav", loopedWav(s));
    const RunResult run = runProgram(kWavloop, {"F1", (other / "a.wav").string()}, dir.path);
    const Bytes output = readFile(other / "a (looped).wav");
    const std::vector<std::string> left = listDir(other);
    fs::remove_all(other);
    EXPECT_EQ(run.out, summaryLine(2, -1, 0) + "Create " + (other / "a (looped).wav").string() + " ...\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(left, (std::vector<std::string>{"a (looped).wav", "a.wav"}));
    EXPECT_TRUE(output == expectedLooped(s, 2, -1, 0));
    EXPECT_TRUE(listDir(dir.path).empty());
}

TEST(WavloopNames, LongNamesAndDeepFoldersThatTheSystemTakes) {
    // A file name may have 255 bytes (85 Japanese characters in UTF-8) and a path 4096; the
    // temporary name beside the output must fit within the same limits.
    const std::string nearlyFull = [] {
        std::string name;
        for (int i = 0; i < 78; ++i) name += "\xe3\x81\x82";  // 234 bytes of あ
        return name;
    }();
    std::string deep;
    for (int i = 0; i < 11; ++i) deep += std::string(50, 'd') + "/";
    struct Case {
        std::string folder;
        std::string base;
    };
    for (const Case& c : {Case{"", nearlyFull}, Case{deep, "a"}}) {
        TempDir dir;
        fs::create_directories(dir.path / c.folder);
        const LoopedWavShape s = shape(1, 8000, 3000, 10, 2000);
        writeFile(dir.path / (c.folder + c.base + ".wav"), loopedWav(s));
        const std::string output = c.folder + c.base + " (looped).wav";
        const RunResult run = runProgram(kWavloop, {"F1", c.folder + c.base + ".wav"}, dir.path);
        EXPECT_EQ(run.out, summaryLine(2, -1, 0) + "Create " + output + " ...\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(listDir(dir.path / c.folder).size(), 2u);
        EXPECT_TRUE(readFile(dir.path / output) == expectedLooped(s, 2, -1, 0));
    }
}

// An output name one byte too long for the folder (a 256-byte last part), or more, is refused
// before anything is rendered: under a file-size limit the render would fail first with another
// cause. Both ways of making the output; the source stays alone in its folder.
TEST(WavloopNames, AnOutputNameTheFolderCannotHoldIsRefusedBeforeTheRender) {
    for (const char* program : {WAVLOOP_PATH, WAVLOOP_NAMED_PATH}) {
        for (const std::size_t baseBytes : {std::size_t{243}, std::size_t{247}}) {
            SCOPED_TRACE(join(program, " ", std::to_string(baseBytes)));
            TempDir dir;
            const std::string base(baseBytes, 'n');  // 243 + " (looped).wav" = 256 bytes
            const LoopedWavShape s = shape(1, 8000, 3000, 10, 2000);
            writeFile(dir.path / (base + ".wav"), loopedWav(s));
            const std::string output = base + " (looped).wav";
            RunLimits limits;
            limits.fileSizeLimit = 100;
            const RunResult run = runProgram(program, {base + ".wav"}, dir.path, limits);
            EXPECT_EQ(run.out, summaryLine(2, 0, 0) + "Create " + output + " ...\n" + output + " could not be created.\n");
            EXPECT_EQ(run.err, join("wavloop: ", output, ": ", std::strerror(ENAMETOOLONG), "\n"));
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(listDir(dir.path), std::vector<std::string>{base + ".wav"});
        }
    }
}

TEST(WavloopNames, AnOutputNamedLikeASourceOfTheRunIsNotCreated) {
    TempDir dir;
    const Bytes a = good();
    const Bytes b = loopedWav(shape(1, 8000, 3000, 0, 2999));
    writeFile(dir.path / "a.wav", a);
    writeFile(dir.path / "a (looped).wav", b);
    // The second spelling names the same file as the first output would.
    const RunResult run = runProgram(kWavloop, {"a.wav", "./a (looped).wav"}, dir.path);
    // Refused before its "Create" line.
    EXPECT_EQ(run.out, summaryLine(2, 0, 0) + "a (looped).wav could not be created.\n" +
                           "Create ./a (looped) (looped).wav ...\n");
    EXPECT_EQ(run.err, "wavloop: a (looped).wav: Would replace a source of this run\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(readFile(dir.path / "a (looped).wav") == b);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a (looped) (looped).wav", "a (looped).wav", "a.wav"}));
}

TEST(WavloopNames, TwoSourcesWithOneOutputNameKeepTheFirstOutput) {
    TempDir dir;
    const LoopedWavShape first = shape(2, 44100, 1000, 100, 899);
    writeFile(dir.path / "a.wav", loopedWav(first));
    writeFile(dir.path / "a.WAV", loopedWav(shape(1, 8000, 3000, 0, 2999)));
    // Both would be "a (looped).wav": the second must not silently replace the first.
    const RunResult run = runProgram(kWavloop, {"1", "a.wav", "a.WAV"}, dir.path);
    EXPECT_EQ(run.out, summaryLine(1, 0, 0) + "Create a (looped).wav ...\n" + "a (looped).wav could not be created.\n");
    EXPECT_EQ(run.err, "wavloop: a (looped).wav: Would replace the output of an earlier file of this run\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(readFile(dir.path / "a (looped).wav") == expectedLooped(first, 1, 0, 0));
}

// ---- The output folder ----

// Each spelling of the option puts the outputs in the folder, byte for byte what a render beside
// the source gives, and adds nothing beside the sources.
TEST(WavloopOutputFolder, OutputsLandInTheFolderAsTheyWouldBesideTheirSources) {
    const LoopedWavShape a = shape(2, 44100, 6000, 500, 4999);
    const LoopedWavShape b = shape(1, 8000, 3000, 0, 2999);
    struct Case {
        const char* name;
        std::vector<std::string> option;
    };
    for (const Case& c : {Case{"TwoArguments", {"-o", "out"}}, Case{"Long", {"--output-dir=out"}},
                          Case{"TrailingSlash", {"--output-dir=out/"}}, Case{"LastOneWins", {"-o", "x", "-o", "out"}}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory(dir.path / "music");
        fs::create_directory(dir.path / "out");
        writeFile(dir.path / "music" / "Theme.WAV", loopedWav(a));
        writeFile(dir.path / "b.wav", loopedWav(b));
        std::vector<std::string> args = {"3", "F1"};
        args.insert(args.end(), c.option.begin(), c.option.end());
        args.insert(args.end(), {"music/Theme.WAV", "b.wav"});
        const RunResult run = runProgram(kWavloop, args, dir.path);
        const std::string folder = c.option.back() == "--output-dir=out/" ? "out/" : "out";
        const std::string sep = folder.back() == '/' ? "" : "/";
        EXPECT_EQ(run.out, summaryLine(3, -1, 0) + "Create " + folder + sep + "Theme (looped).wav ...\n" + "Create " +
                               folder + sep + "b (looped).wav ...\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(listDir(dir.path / "out"), (std::vector<std::string>{"Theme (looped).wav", "b (looped).wav"}));
        EXPECT_EQ(listDir(dir.path / "music"), (std::vector<std::string>{"Theme.WAV"}));
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"b.wav", "music", "out"}));
        EXPECT_TRUE(readFile(dir.path / "out" / "Theme (looped).wav") == expectedLooped(a, 3, -1, 0));
        EXPECT_TRUE(readFile(dir.path / "out" / "b (looped).wav") == expectedLooped(b, 3, -1, 0));
        // The same render beside the sources gives the same bytes.
        ASSERT_EQ(runProgram(kWavloop, {"3", "F1", "music/Theme.WAV", "b.wav"}, dir.path).status, 0);
        EXPECT_TRUE(readFile(dir.path / "music" / "Theme (looped).wav") == readFile(dir.path / "out" / "Theme (looped).wav"));
        EXPECT_TRUE(readFile(dir.path / "b (looped).wav") == readFile(dir.path / "out" / "b (looped).wav"));
    }
}

// A folder that is not there (or not a folder, or not named) is a settings error: exit 2, the
// hint, nothing created, also in a dry run.
TEST(WavloopOutputFolder, AFolderThatIsNotThereIsRefusedBeforeAnythingIsTouched) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    for (const Case& c : {Case{"Missing", {"-o", "nowhere", "a.wav"}, "nowhere is not an existing folder\n"},
                          Case{"MissingLong", {"--output-dir=nowhere", "a.wav"}, "nowhere is not an existing folder\n"},
                          Case{"AFile", {"-o", "a.wav", "a.wav"}, "a.wav is not an existing folder\n"},
                          Case{"DryRun", {"--list", "-o", "nowhere", "a.wav"}, "nowhere is not an existing folder\n"},
                          Case{"NoValue", {"a.wav", "-o"}, "-o and --output-dir= need the name of a folder\n"},
                          Case{"EmptyValue", {"--output-dir=", "a.wav"}, "-o and --output-dir= need the name of a folder\n"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Bytes source = good();
        writeFile(dir.path / "a.wav", source);
        const RunResult run = runProgram(kWavloop, c.args, dir.path);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "Try 'wavloop --help'.\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.wav"}));
        EXPECT_TRUE(readFile(dir.path / "a.wav") == source);
    }
}

// Through the folder, an output that would replace a source of the run, or the output of an
// earlier file, is refused before its "Create" line, as beside the sources; the dry run says so too.
TEST(WavloopOutputFolder, ClashesThroughTheFolderAreRefused) {
    TempDir dir;
    fs::create_directory(dir.path / "one");
    fs::create_directory(dir.path / "two");
    fs::create_directory(dir.path / "out");
    const LoopedWavShape first = shape(2, 44100, 1000, 100, 899);
    const LoopedWavShape looped = shape(1, 8000, 3000, 0, 2999);
    writeFile(dir.path / "one" / "a.wav", loopedWav(first));
    writeFile(dir.path / "two" / "a.wav", loopedWav(shape(1, 22050, 2000, 0, 1999)));
    // A source of the run with a usable loop, where the first output would go.
    writeFile(dir.path / "out" / "a (looped).wav", loopedWav(looped));
    const std::vector<std::string> files = {"one/a.wav", "two/a.wav", "out/a (looped).wav"};
    std::vector<std::string> args = {"1", "-o", "out"};
    args.insert(args.end(), files.begin(), files.end());
    const std::string refusedSource = "out/a (looped).wav could not be created.\n";

    std::vector<std::string> listArgs = args;
    listArgs.insert(listArgs.begin(), "--list");
    const RunResult list = runProgram(kWavloop, listArgs, dir.path);
    EXPECT_EQ(list.out.rfind(refusedSource, 0), 0u) << list.out;
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(listDir(dir.path / "out"), (std::vector<std::string>{"a (looped).wav"}));

    const RunResult run = runProgram(kWavloop, args, dir.path);
    EXPECT_EQ(run.out, summaryLine(1, 0, 0) + refusedSource + refusedSource +
                           "Create out/a (looped) (looped).wav ...\n");
    EXPECT_EQ(run.err,
              "wavloop: out/a (looped).wav: Would replace a source of this run\n"
              "wavloop: out/a (looped).wav: Would replace a source of this run\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(readFile(dir.path / "out" / "a (looped).wav") == loopedWav(looped));
    EXPECT_TRUE(readFile(dir.path / "out" / "a (looped) (looped).wav") == expectedLooped(looped, 1, 0, 0));

    // Two sources of one name in two folders: the second must not replace the first's output.
    TempDir other;
    fs::create_directory(other.path / "one");
    fs::create_directory(other.path / "two");
    fs::create_directory(other.path / "out");
    writeFile(other.path / "one" / "a.wav", loopedWav(first));
    writeFile(other.path / "two" / "a.wav", loopedWav(looped));
    const RunResult twice = runProgram(kWavloop, {"1", "--output-dir=out", "one/a.wav", "two/a.wav"}, other.path);
    EXPECT_EQ(twice.out, summaryLine(1, 0, 0) + "Create out/a (looped).wav ...\nout/a (looped).wav could not be created.\n");
    EXPECT_EQ(twice.err, "wavloop: out/a (looped).wav: Would replace the output of an earlier file of this run\n");
    EXPECT_EQ(twice.status, 1);
    EXPECT_TRUE(readFile(other.path / "out" / "a (looped).wav") == expectedLooped(first, 1, 0, 0));
}

// The folder's WAV files in the order a shell expands *.wav in the C locale.
std::vector<std::string> wavFilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const std::string& name : listDir(dir)) {
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".wav") == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The same command again in the same folder: the earlier outputs are passed over, every source
// is rendered again and its output replaced.
TEST(WavloopReRuns, SameCommandAgainReplacesEveryOutput) {
    TempDir dir;
    const LoopedWavShape a = shape(1, 8000, 3000, 100, 2999);
    const LoopedWavShape b = shape(2, 22050, 4000, 0, 3999);
    writeFile(dir.path / "a.wav", loopedWav(a));
    writeFile(dir.path / "b.wav", loopedWav(b));
    std::vector<std::string> args = {"3", "F1"};
    for (const std::string& name : wavFilesIn(dir.path)) args.push_back(name);
    ASSERT_EQ(runProgram(kWavloop, args, dir.path).status, 0);

    // The dry run of the re-run says so too, and exits as the re-run will.
    args = {"--list", "3", "F1"};
    for (const std::string& name : wavFilesIn(dir.path)) args.push_back(name);
    const RunResult list = runProgram(kWavloop, args, dir.path);
    EXPECT_EQ(list.out,
              "a (looped).wav is an output of wavloop: passed over.\n"
              "a.wav: 16-bit mono 8000 Hz, introduction 0:00.013, loop 0:00.363 forward, 1 loop in the file\n"
              "b (looped).wav is an output of wavloop: passed over.\n"
              "b.wav: 16-bit stereo 22050 Hz, introduction 0:00.000, loop 0:00.181 forward, 1 loop in the file\n");
    EXPECT_EQ(list.status, 0);

    // A changed source shows that its output is written anew.
    const LoopedWavShape changedA = shape(1, 8000, 2000, 10, 1999);
    writeFile(dir.path / "a.wav", loopedWav(changedA));
    args = {"3", "F1"};
    for (const std::string& name : wavFilesIn(dir.path)) args.push_back(name);
    ASSERT_EQ(args.size(), 6u);
    const RunResult run = runProgram(kWavloop, args, dir.path);
    EXPECT_EQ(run.out, summaryLine(3, -1, 0) +
                           "a (looped).wav is an output of wavloop: passed over.\n"
                           "Create a (looped).wav ...\n"
                           "b (looped).wav is an output of wavloop: passed over.\n"
                           "Create b (looped).wav ...\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(readFile(dir.path / "a (looped).wav") == expectedLooped(changedA, 3, -1, 0));
    EXPECT_TRUE(readFile(dir.path / "b (looped).wav") == expectedLooped(b, 3, -1, 0));
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a (looped).wav", "a.wav", "b (looped).wav", "b.wav"}));
}

// A file named twice, by its name, another spelling or another link, is rendered once; an
// output named alone is passed over, and the run succeeds.
TEST(WavloopReRuns, AFileNamedTwiceIsRenderedOnce) {
    TempDir dir;
    const LoopedWavShape a = shape(1, 8000, 3000, 100, 2999);
    writeFile(dir.path / "a.wav", loopedWav(a));
    ASSERT_EQ(link((dir.path / "a.wav").c_str(), (dir.path / "link.wav").c_str()), 0);
    const RunResult run = runProgram(kWavloop, {"a.wav", "./a.wav", "a.wav", "link.wav", "gone.wav", "gone.wav"}, dir.path);
    EXPECT_EQ(run.out, summaryLine(2, 0, 0) + "Create a (looped).wav ...\ngone.wav not found.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a (looped).wav", "a.wav", "link.wav"}));
    EXPECT_TRUE(readFile(dir.path / "a (looped).wav") == expectedLooped(a, 2, 0, 0));

    const RunResult alone = runProgram(kWavloop, {"a (looped).wav"}, dir.path);
    EXPECT_EQ(alone.out, summaryLine(2, 0, 0) + "a (looped).wav is an output of wavloop: passed over.\n");
    EXPECT_EQ(alone.status, 0);
}

// The same-file and clash checks of a re-run over many files take a bounded number of stat
// calls per file named (a pairwise check would take some for every pair), counted by strace in
// the main thread, which makes every check.
// On tmpfs where there is one, as the first run's syncs cost nothing there.
TEST(WavloopReRuns, StatCallsGrowLinearlyWithTheFilesNamed) {
    if (!have("strace")) GTEST_SKIP() << "no strace";
    std::string pattern = "/dev/shm/looptest-XXXXXX";
    TempDir fallback;
    const bool shm = mkdtemp(pattern.data()) != nullptr;
    const fs::path dir = shm ? fs::path(pattern) : fallback.path;
    const int sources = 200;
    const Bytes file = loopedWav(shape(1, 8000, 8, 0, 7));
    for (int i = 0; i < sources; ++i) writeFile(dir / join("s", std::to_string(i), ".wav"), file);
    std::vector<std::string> args = {"1"};
    for (const std::string& name : wavFilesIn(dir)) args.push_back(name);
    ASSERT_EQ(runProgram(kWavloop, args, dir).status, 0);

    args = {"1"};
    for (const std::string& name : wavFilesIn(dir)) args.push_back(name);
    ASSERT_EQ(args.size(), static_cast<std::size_t>(2 * sources + 1));
    const fs::path counts = fallback.path / "strace.txt";
    // LeakSanitizer refuses to run under ptrace: a sanitizer build counts without it.
    std::string command = join("cd '", dir.string(), "' && ASAN_OPTIONS=detect_leaks=0 strace -c -e trace=%stat,%lstat,%fstat -o '", counts.string(), "' ", kWavloop);
    for (const std::string& a : args) command += join(" '", a, "'");
    const Shell run = shell(command + " > /dev/null");
    if (shm) fs::remove_all(dir);
    ASSERT_EQ(run.status, 0) << run.output;
    // The summary's last line: "% time, seconds, usecs/call, calls, [errors,] total".
    const Bytes text = readFile(counts);
    const std::string summary(text.begin(), text.end());
    const std::size_t total = summary.rfind("total");
    ASSERT_NE(total, std::string::npos) << summary;
    const std::size_t lineStart = summary.rfind('\n', total) + 1;
    std::vector<long> fields;
    for (std::size_t at = lineStart; at < total;) {
        char* end = nullptr;
        const double value = std::strtod(summary.c_str() + at, &end);
        if (end == summary.c_str() + at) break;
        fields.push_back(static_cast<long>(value));
        at = static_cast<std::size_t>(end - summary.c_str());
    }
    ASSERT_GE(fields.size(), 4u) << summary;
    const long calls = fields[3];
    EXPECT_LE(calls, 16L * static_cast<long>(args.size()) + 100) << summary;
    EXPECT_GE(calls, static_cast<long>(args.size())) << "every file named is stat'ed at least once:\n" << summary;
}

TEST(WavloopNames, MissingSourceIsReportedAndTheRunGoesOn) {
    TempDir dir;
    writeFile(dir.path / "b.wav", good());
    const RunResult run = runProgram(kWavloop, {"a.wav", "b.wav"}, dir.path);
    EXPECT_EQ(run.out, summaryLine(2, 0, 0) + "a.wav not found.\nCreate b (looped).wav ...\n");
    EXPECT_EQ(run.status, 1);
}

// The rename of b's output fails (a folder holds its name) after its flush, while the run goes
// on: its line still comes before the next file's, whether that is a missing source's or a
// "Create" line, as when one file followed the other.
TEST(WavloopNames, AFailingPublicationIsReportedBeforeTheNextFilesLines) {
    TempDir dir;
    const LoopedWavShape small = shape(2, 44100, 1000, 100, 899);
    writeFile(dir.path / "a.wav", loopedWav(small));
    // Some megabytes, so that its flush is still under way when the next file is looked at.
    writeFile(dir.path / "b.wav", loopedWav(shape(2, 44100, 3'000'000, 1000, 2'999'000)));
    writeFile(dir.path / "c.wav", loopedWav(small));
    fs::create_directory(dir.path / "b (looped).wav");
    const RunResult run = runProgram(kWavloop, {"1", "a.wav", "b.wav", "missing.wav", "c.wav"}, dir.path);
    EXPECT_EQ(run.out, summaryLine(1, 0, 0) + "Create a (looped).wav ...\nCreate b (looped).wav ...\n" +
                           "b (looped).wav could not be written.\nmissing.wav not found.\nCreate c (looped).wav ...\n");
    EXPECT_EQ(run.err, std::string("wavloop: b (looped).wav: ") + std::strerror(EISDIR) + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(readFile(dir.path / "a (looped).wav") == expectedLooped(small, 1, 0, 0));
    EXPECT_TRUE(readFile(dir.path / "c (looped).wav") == expectedLooped(small, 1, 0, 0));
    EXPECT_TRUE(fs::is_directory(dir.path / "b (looped).wav"));
}

// ---- The command line ----

struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int status;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class WavloopCommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(WavloopCommandLine, SettingsAndFilesAreReadAsTheOtherProgramsReadThem) {
    const CommandCase& c = GetParam();
    TempDir dir;
    const RunResult run = runProgram(kWavloop, c.args, dir.path);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(listDir(dir.path).empty());
    if (c.status == 2) {
        EXPECT_NE(run.err.find("Try 'wavloop --help'.\n"), std::string::npos) << run.err;
    }
}

const std::string kUsage = "Usage: wavloop [PASSES] [fSECONDS | FSECONDS] [pCURVE] FILE.wav...\n";
const std::string kNoTrack = "wavloop takes no track number: name the WAV files to render\n";
const std::string kBadLoop = "loop must be START-END in sample frames, such as --loop=0-44099\n";

INSTANTIATE_TEST_SUITE_P(
    Table, WavloopCommandLine,
    ::testing::Values(
        CommandCase{"NothingNamed", {}, kUsage, 2},
        CommandCase{"SettingsButNoFile", {"3", "F5"}, kUsage, 2},
        CommandCase{"Defaults", {"a.wav"}, summaryLine(2, 0, 0) + "a.wav not found.\n", 1},
        CommandCase{"AnyCaseOfWav", {"A.WaV"}, summaryLine(2, 0, 0) + "A.WaV not found.\n", 1},
        CommandCase{"AFileNamedLikeAnOption", {"f5.wav", "F5"}, summaryLine(2, -5, 0) + "f5.wav not found.\n", 1},
        CommandCase{"FilesInOrder", {"b.wav", "10", "a.wav"}, summaryLine(10, 0, 0) + "b.wav not found.\na.wav not found.\n", 1},
        CommandCase{"SignFlip", {"F-5", "a.wav"}, summaryLine(2, 5, 0) + "a.wav not found.\n", 1},
        CommandCase{"LaterWins", {"x", "4", "f31", "F2", "P3", "a.wav"}, summaryLine(4, -2, 3) + "a.wav not found.\n", 1},
        CommandCase{"RepeatCheckedFirst", {"0", "f99", "p9", "t3", "a.wav"}, "repeat must be 1-10\n", 2},
        // --loop=START-END: two runs of at most 18 decimal digits and nothing else, the last one given counting.
        CommandCase{"LoopWithoutValue", {"--loop", "a.wav"}, kBadLoop, 2},
        CommandCase{"LoopEmpty", {"--loop=", "a.wav"}, kBadLoop, 2},
        CommandCase{"LoopOneNumber", {"--loop=5", "a.wav"}, kBadLoop, 2},
        CommandCase{"LoopNoEnd", {"--loop=5-", "a.wav"}, kBadLoop, 2},
        CommandCase{"LoopNoStart", {"--loop=-5", "a.wav"}, kBadLoop, 2},
        CommandCase{"LoopThreeNumbers", {"--loop=1-2-3", "a.wav"}, kBadLoop, 2},
        CommandCase{"LoopSigned", {"--loop=+1-5", "a.wav"}, kBadLoop, 2},
        CommandCase{"LoopSpace", {"--loop=1 -5", "a.wav"}, kBadLoop, 2},
        CommandCase{"LoopNotDigits", {"--loop=a-b", "a.wav"}, kBadLoop, 2},
        CommandCase{"LoopNineteenDigits", {"--loop=0-1000000000000000000", "a.wav"}, kBadLoop, 2},
        CommandCase{"LoopEighteenDigits", {"--loop=0-999999999999999999", "a.wav"}, summaryLine(2, 0, 0) + "a.wav not found.\n", 1},
        CommandCase{"LoopStartAfterEndIsTheFilesBusiness", {"--loop=10-5", "a.wav"}, summaryLine(2, 0, 0) + "a.wav not found.\n", 1},
        CommandCase{"LoopLaterWins", {"--loop=x", "--loop=1-2", "a.wav"}, summaryLine(2, 0, 0) + "a.wav not found.\n", 1},
        CommandCase{"LoopLaterMalformed", {"--loop=1-2", "--loop=x", "a.wav"}, kBadLoop, 2},
        CommandCase{"LoopMalformedInList", {"--list", "--loop=1", "a.wav"}, kBadLoop, 2},
        CommandCase{"LoopAfterDoubleDashIsAFile", {"--", "--loop=1-2"}, summaryLine(2, 0, 0) + "--loop=1-2 not found.\n", 1},
        CommandCase{"FadeRange", {"F31", "a.wav"}, "fade must be 0-30\n", 2},
        CommandCase{"Saturating", {"f4294967301", "a.wav"}, "fade must be 0-30\n", 2},
        CommandCase{"PatternRange", {"p4", "t2", "a.wav"}, "fade pattern must be 0-3\n", 2},
        CommandCase{"TrackRefused", {"t3", "a.wav"}, kNoTrack, 2},
        CommandCase{"UpperTrackRefused", {"T", "a.wav"}, kNoTrack, 2},
        CommandCase{"TrackRefusedWithoutFiles", {"t1"}, kNoTrack, 2},
        CommandCase{"ListWithoutFiles", {"--list"}, kUsage, 2},
        CommandCase{"ListRefusal", {"--list", "a.wav"}, "a.wav not found.\n", 1},
        CommandCase{"Version", {"a.wav", "--version"}, join("wavloop ", PROJECT_VERSION, "\n", kVersionRest), 0},
        // An argument that starts with "-" is an option or an error, never a pass count.
        CommandCase{"UnknownOption", {"-q", "3", "a.wav"}, "-q is not an option of wavloop\n", 2},
        CommandCase{"NegativeNumberIsNoPassCount", {"-3", "a.wav"}, "-3 is not an option of wavloop\n", 2},
        CommandCase{"UnknownOptionBeforeHelp", {"--hel", "--help"}, "--hel is not an option of wavloop\n", 2},
        CommandCase{"LoneDashIsNoFile", {"-", "a.wav"}, "- is not an option of wavloop\n", 2},
        // After "--" every argument is a file, options and numbers too.
        CommandCase{"FilesAfterDoubleDash", {"3", "--", "-dash.wav", "--help", "4"},
                    summaryLine(3, 0, 0) + "-dash.wav not found.\n--help not found.\n4 not found.\n", 1},
        CommandCase{"OnlyTheFirstDoubleDashEndsOptions", {"--", "--"}, summaryLine(2, 0, 0) + "-- not found.\n", 1},
        CommandCase{"NothingAfterDoubleDash", {"3", "--"}, kUsage, 2},
        CommandCase{"ListAfterDoubleDashIsAFile", {"--list", "--", "--version"}, "--version not found.\n", 1}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A file after "--" renders whatever its name: one that starts with "-", one without ".wav".
TEST(WavloopCommandLine, FilesAfterDoubleDashRender) {
    TempDir dir;
    const LoopedWavShape s = shape(1, 8000, 4000, 100, 2999);
    writeFile(dir.path / "-dash.wav", loopedWav(s));
    writeFile(dir.path / "3", loopedWav(s));
    const RunResult run = runProgram(kWavloop, {"F1", "--", "-dash.wav", "3"}, dir.path);
    EXPECT_EQ(run.out, summaryLine(2, -1, 0) + "Create -dash (looped).wav ...\nCreate 3 (looped).wav ...\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(readFile(dir.path / "-dash (looped).wav") == expectedLooped(s, 2, -1, 0));
    EXPECT_TRUE(readFile(dir.path / "3 (looped).wav") == expectedLooped(s, 2, -1, 0));
}

// --loop=START-END stands in for every file's own loop, and makes a file without one renderable;
// the loop given plays forward, whatever type the file's own has.
TEST(WavloopGivenLoop, EveryFileNamedPlaysTheLoopGivenForward) {
    TempDir dir;
    const LoopedWavShape none = shape(2, 8000, 9000, 0, 0, SmplAt::None);
    const LoopedWavShape alternating = typed(shape(1, 8000, 9500, 10, 50), kAlternating);
    LoopedWavShape unplayed = shape(2, 8000, 9000, 10, 50, SmplAt::BeforeData);
    unplayed.loopType = 7;
    writeFile(dir.path / "none.wav", loopedWav(none));
    writeFile(dir.path / "alternating.wav", loopedWav(alternating));
    writeFile(dir.path / "unplayed.wav", loopedWav(unplayed));
    // An output of wavloop has no loop of its own: passed over, --loop or not.
    writeFile(dir.path / "old (looped).wav", ownOutput());
    const std::vector<std::string> names = {"none.wav", "alternating.wav", "unplayed.wav", "old (looped).wav"};
    std::vector<std::string> args = {"3", "F1", "p2", "--loop=8000-8999"};
    args.insert(args.end(), names.begin(), names.end());
    const RunResult run = runProgram(kWavloop, args, dir.path);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("old (looped).wav is an output of wavloop: passed over.\n"), std::string::npos) << run.out;
    for (const auto& [name, file] : {std::pair{"none", none}, std::pair{"alternating", alternating}, std::pair{"unplayed", unplayed}}) {
        SCOPED_TRACE(name);
        const Bytes actual = readFile(dir.path / join(name, " (looped).wav"));
        EXPECT_TRUE(actual == expectedLoopedWith(file, 8000, 8999, 0, 3, -1, 2));
        // The frames 0 to 8999, two passes more of 1000 frames, a second's fade of 8000.
        EXPECT_EQ(actual.size(), 44u + 2u * static_cast<std::size_t>(file.channels) * (9000 + 2 * 1000 + 8000));
    }

    args[0] = "--list";
    const RunResult list = runProgram(kWavloop, args, dir.path);
    EXPECT_EQ(list.out,
              "none.wav: 16-bit stereo 8000 Hz, introduction 0:01.000, loop 0:00.125 forward from --loop, no loop in the file\n"
              "alternating.wav: 16-bit mono 8000 Hz, introduction 0:01.000, loop 0:00.125 forward from --loop, 1 loop in the file\n"
              "unplayed.wav: 16-bit stereo 8000 Hz, introduction 0:01.000, loop 0:00.125 forward from --loop, 1 loop in the file\n"
              "old (looped).wav is an output of wavloop: passed over.\n");
    EXPECT_EQ(list.status, 0);
}

// --list names the first loop's type and how many loop records the smpl chunk holds: its count,
// but no more than its size has room for.
TEST(WavloopQuestions, ListShowsTheLoopTypeAndTheLoopsInTheFile) {
    TempDir dir;
    writeFile(dir.path / "a.wav", loopedWav(typed(withLoops(shape(1, 8000, 9000, 8000, 8999), 3), kAlternating)));
    writeFile(dir.path / "b.wav", loopedWav(typed(shape(2, 8000, 16000, 4000, 11999), kBackward)));
    Bytes claimsMore = loopedWav(withLoops(shape(2, 8000, 8000, 0, 3999), 2));
    put32(claimsMore.data() + claimsMore.size() - 2 * 24 - 8, 5);  // the loop count: 5 said, 2 held
    writeFile(dir.path / "c.wav", claimsMore);
    const RunResult run = runProgram(kWavloop, {"--list", "a.wav", "b.wav", "c.wav"}, dir.path);
    EXPECT_EQ(run.out,
              "a.wav: 16-bit mono 8000 Hz, introduction 0:01.000, loop 0:00.125 alternating, 3 loops in the file\n"
              "b.wav: 16-bit stereo 8000 Hz, introduction 0:00.500, loop 0:01.000 backward, 1 loop in the file\n"
              "c.wav: 16-bit stereo 8000 Hz, introduction 0:00.000, loop 0:00.500 forward, 2 loops in the file\n");
    EXPECT_EQ(run.status, 0);
}

TEST(WavloopQuestions, ListShowsFormatIntroductionAndLoopOrWhyNot) {
    TempDir dir;
    writeFile(dir.path / "a.wav", loopedWav(shape(1, 22050, 3 * 22050, 11025, 55124)));
    writeFile(dir.path / "b.wav", changed(shape(2, 44100, 1000, 100, 899), [](auto& s) { s.smpl = SmplAt::None; }));
    writeFile(dir.path / "c.wav", loopedWav(shape(2, 48000, 200000, 0, 150000 - 1)));
    const RunResult run = runProgram(kWavloop, {"--list", "a.wav", "b.wav", "c.wav", "3"}, dir.path);
    EXPECT_EQ(run.out,
              "a.wav: 16-bit mono 22050 Hz, introduction 0:00.500, loop 0:02.000 forward, 1 loop in the file\n"
              "b.wav has no usable loop points.\n"
              "c.wav: 16-bit stereo 48000 Hz, introduction 0:00.000, loop 0:03.125 forward, 1 loop in the file\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
}

// Each format by its bits, float or not, valid bits where fewer, and channels.
TEST(WavloopQuestions, ListNamesEachFormat) {
    struct Case {
        LoopedWavShape shape;
        const char* format;
    };
    LoopedWavShape valid20 = coded(shape(6, 48000, 4800, 0, 4799), 24, false, 0xfffe);
    valid20.validBits = 20;
    const Case cases[] = {
        {coded(shape(1, 8000, 800, 0, 799), 8, false, 1), "8-bit mono 8000 Hz"},
        {coded(shape(2, 44100, 4410, 0, 4409), 24, false, 1), "24-bit stereo 44100 Hz"},
        {valid20, "24-bit (20 valid) 6 channels 48000 Hz"},
        {coded(shape(3, 96000, 9600, 0, 9599), 32, false, 0xfffe), "32-bit 3 channels 96000 Hz"},
        {coded(shape(1, 96000, 9600, 0, 9599), 32, true, 3), "32-bit float mono 96000 Hz"},
        {coded(shape(32, 8000, 800, 0, 799), 64, true, 0xfffe), "64-bit float 32 channels 8000 Hz"}, {shape(1, 768000, 76800, 0, 76799), "16-bit mono 768000 Hz"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir.path / "a.wav", loopedWav(c.shape));
        const RunResult run = runProgram(kWavloop, {"--list", "a.wav"}, dir.path);
        EXPECT_EQ(run.out, join("a.wav: ", c.format, ", introduction 0:00.000, loop 0:00.100 forward, 1 loop in the file\n"));
        EXPECT_EQ(run.status, 0);
    }
}

TEST(WavloopQuestions, HelpNamesTheFilesAndTheOptions) {
    TempDir dir;
    const RunResult run = runProgram(kWavloop, {"-h"}, dir.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(kUsage, 0), 0u) << run.out;
    for (const char* text : {"FILE.wav", "(looped).wav", "--list", "8000-768000 Hz", "1-32", "24-", "float", "smpl", "-o DIR, --output-dir=DIR", "--loop=START-END", "alternating", "backward"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    }
}


// ---- Cosine gains that the host's cosine once rounded differently ----

// A fade length, frame and sample where a cosine one ulp off changes the output sample by one.
struct CosineCase {
    int rate;
    int seconds;
    std::uint32_t frame;
    std::int16_t sample;
    std::int16_t expected;  // the definition's sample, from exact arithmetic
};

const CosineCase kCosineCases[] = {
    {183137, 14, 677566, 22054, 18466},
    {140164, 30, 753067, 32748, 30224},
    {114419, 8, 152551, 32054, 29907},
};

TEST(WavloopCosineFade, SamplesAtTruncationBoundariesAreTheDefinitions) {
    for (const CosineCase& c : kCosineCases) {
        SCOPED_TRACE(c.rate);
        TempDir dir;
        // A silent stereo source looping over all of its D frames, the sample at one frame, + on the
        // left and - on the right; one pass, then the fade over the loop body from its start.
        const auto D = static_cast<std::uint32_t>(c.rate * c.seconds);
        Bytes source = loopedWav(shape(2, c.rate, D, 0, D - 1));
        std::fill(source.begin() + 44, source.begin() + 44 + 4 * static_cast<std::ptrdiff_t>(D), std::uint8_t{0});
        putSample(source.data() + 44 + 4 * static_cast<std::size_t>(c.frame), c.sample);
        putSample(source.data() + 46 + 4 * static_cast<std::size_t>(c.frame), static_cast<std::int16_t>(-c.sample));
        writeFile(dir.path / "song.wav", source);
        const RunResult run = runProgram(kWavloop, {"1", fadeOption(-c.seconds), "p3", "song.wav"}, dir.path);
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes out = readFile(dir.path / "song (looped).wav");
        ASSERT_EQ(out.size(), 44 + 8 * static_cast<std::size_t>(D));
        const std::size_t at = 44 + 4 * (static_cast<std::size_t>(D) + c.frame);
        EXPECT_EQ(getSample(out.data() + at), c.expected);
        EXPECT_EQ(getSample(out.data() + at + 2), -c.expected);
        if (kNode == nullptr || kWavloopJs == nullptr) continue;
        TempDir web;
        writeFile(web.path / "song.wav", source);
        const RunResult node = runProgram(kNode, {kWavloopJs, "1", fadeOption(-c.seconds), "p3", "song.wav"}, web.path);
        ASSERT_EQ(node.status, 0) << node.err;
        EXPECT_TRUE(readFile(web.path / "song (looped).wav") == out) << "the WebAssembly build wrote other bytes";
    }
}

}  // namespace
