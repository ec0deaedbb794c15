// SPDX-License-Identifier: MIT
// The pure core in process: the WAV header walk and source checks fed from memory, and the plan
// of an output (its length, parts and source spans), each as a table of cases whose expectations
// are worked out here from the file layout and the definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "render/plan.h"
#include "tests/support/looped_wav.h"
#include "tests/support/reference.h"
#include "tools/wav_builder.h"
#include "wav/little_endian.h"
#include "wav/source.h"

namespace {

// ---- The header walk ----

constexpr std::int64_t kRiff = 12;           // "RIFF", size, "WAVE"
constexpr std::int64_t kSmplChunk = 8 + 60;  // a smpl chunk with one loop record

struct ParseCase {
    const char* name;
    LoopedWavShape shape;
    bool looped;             // checked as wavloop does, else as the catalogue programs
    std::int64_t needed;     // the catalogue's sample bytes needed
    SourceProblem problem;   // what the check finds
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

LoopedWavShape shape(int channels, int rate, int bits, int tag, std::int64_t frames, SmplAt smpl,
                     std::uint32_t loopStart, std::uint32_t loopEnd, std::uint32_t loopCount = 1) {
    LoopedWavShape s;
    s.channels = channels;
    s.rate = rate;
    s.bits = bits;
    s.formatTag = tag;
    s.frames = frames;
    s.smpl = smpl;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.loopCount = loopCount;
    return s;
}

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, FindsTheDataAndLoopOrTheProblem) {
    const ParseCase& c = GetParam();
    const Bytes file = loopedWav(c.shape);
    const std::span<const std::uint8_t> bytes(file.data(), file.size());
    const CheckedSource checked = checkSource(bytesOf(bytes), {c.looped, c.needed});
    ASSERT_EQ(checked.problem, c.problem);
    if (c.problem != SourceProblem::None) return;
    // fmt (16 bytes, 40 extensible) and, before the data, the smpl chunk; then the data's header.
    const std::int64_t fmt = 8 + (c.shape.formatTag == 0xfffe ? 40 : 16);
    const std::int64_t before = c.shape.smpl == SmplAt::BeforeData ? kSmplChunk : 0;
    EXPECT_EQ(checked.dataOffset, kRiff + fmt + before + 8);
    // The catalogue's check knows 16-bit PCM only; wavloop's keeps what the fmt chunk says.
    AudioFormat format{c.shape.channels, c.shape.rate};
    if (c.looped) {
        const bool extensible = c.shape.formatTag == 0xfffe;
        const bool isFloat = c.shape.formatTag == 3 || (extensible && c.shape.subFormat == 3);
        format = {c.shape.channels, c.shape.rate, c.shape.bits, isFloat ? SampleKind::Float : SampleKind::Integer,
                  extensible && c.shape.validBits != 0 ? c.shape.validBits : c.shape.bits,
                  extensible ? (c.shape.channels == 1 ? 0x4u : 0x3u) : 0u, extensible};
    }
    EXPECT_EQ(checked.format, format);
    EXPECT_EQ(checked.dataFrames, c.shape.frames);
    if (c.looped) {
        EXPECT_EQ(checked.loop.startFrame, c.shape.loopStart);
        EXPECT_EQ(checked.loop.endFrame, c.shape.loopEnd);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Memory, Parse,
    ::testing::Values(
        ParseCase{"CatalogueFormat", shape(2, 44100, 16, 1, 100, SmplAt::None, 0, 0), false, 400, SourceProblem::None},
        ParseCase{"CatalogueOneByteShort", shape(2, 44100, 16, 1, 100, SmplAt::None, 0, 0), false, 401,
                  SourceProblem::TooShort},
        ParseCase{"CatalogueRefusesMono", shape(1, 44100, 16, 1, 100, SmplAt::None, 0, 0), false, 0,
                  SourceProblem::NotPcmWav},
        ParseCase{"CatalogueRefusesOtherRate", shape(2, 48000, 16, 1, 100, SmplAt::None, 0, 0), false, 0,
                  SourceProblem::NotPcmWav},
        ParseCase{"CatalogueTakesExtensible", shape(2, 44100, 16, 0xfffe, 10, SmplAt::None, 0, 0), false, 40,
                  SourceProblem::None},
        ParseCase{"CatalogueSkipsTheSmplChunk", shape(2, 44100, 16, 1, 10, SmplAt::BeforeData, 0, 9), false, 40,
                  SourceProblem::None},
        ParseCase{"CatalogueRefusesFloat", shape(2, 44100, 32, 3, 10, SmplAt::None, 0, 0), false, 0,
                  SourceProblem::NotPcmWav},
        ParseCase{"CatalogueRefuses24Bit", shape(2, 44100, 24, 1, 10, SmplAt::None, 0, 0), false, 0,
                  SourceProblem::NotPcmWav},
        ParseCase{"TakesFloat", shape(2, 44100, 32, 3, 10, SmplAt::AfterData, 0, 9), true, 0, SourceProblem::None},
        ParseCase{"Takes24Bit", shape(2, 44100, 24, 1, 10, SmplAt::AfterData, 0, 9), true, 0, SourceProblem::None},
        ParseCase{"Takes8BitExtensible", shape(1, 8000, 8, 0xfffe, 11, SmplAt::AfterData, 0, 9), true, 0,
                  SourceProblem::None},
        ParseCase{"Refuses12Bit", shape(2, 44100, 12, 1, 10, SmplAt::AfterData, 0, 9), true, 0,
                  SourceProblem::NotPcmWav},
        ParseCase{"RefusesRateBelowRange", shape(1, 7999, 16, 1, 10, SmplAt::AfterData, 0, 9), true, 0,
                  SourceProblem::NotPcmWav},
        ParseCase{"RefusesRateAboveRange", shape(1, 768001, 16, 1, 10, SmplAt::AfterData, 0, 9), true, 0,
                  SourceProblem::NotPcmWav},
        ParseCase{"Takes768000", shape(1, 768000, 16, 1, 10, SmplAt::AfterData, 0, 9), true, 0, SourceProblem::None},
        ParseCase{"TakesThirtyTwoChannels", shape(32, 44100, 16, 1, 10, SmplAt::AfterData, 0, 9), true, 0,
                  SourceProblem::None},
        ParseCase{"RefusesThirtyThreeChannels", shape(33, 44100, 16, 1, 10, SmplAt::AfterData, 0, 9), true, 0,
                  SourceProblem::NotPcmWav},
        ParseCase{"LoopAfterData", shape(1, 8000, 16, 1, 50, SmplAt::AfterData, 7, 49), true, 0, SourceProblem::None},
        ParseCase{"LoopBeforeData", shape(2, 192000, 16, 1, 50, SmplAt::BeforeData, 0, 0), true, 0,
                  SourceProblem::None},
        ParseCase{"LoopOfExtensible", shape(2, 22050, 16, 0xfffe, 50, SmplAt::AfterData, 3, 4), true, 0,
                  SourceProblem::None},
        ParseCase{"LoopEndOnePastTheData", shape(2, 44100, 16, 1, 50, SmplAt::AfterData, 0, 50), true, 0,
                  SourceProblem::NoLoopPoints},
        ParseCase{"LoopReversed", shape(2, 44100, 16, 1, 50, SmplAt::AfterData, 9, 8), true, 0,
                  SourceProblem::NoLoopPoints},
        ParseCase{"SmplWithoutLoopRecord", shape(2, 44100, 16, 1, 50, SmplAt::AfterData, 0, 9, 0), true, 0,
                  SourceProblem::NoLoopPoints},
        ParseCase{"NoSmplChunk", shape(2, 44100, 16, 1, 50, SmplAt::None, 0, 0), true, 0,
                  SourceProblem::NoLoopPoints}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The span's byte source reads exactly what is there: a read that would pass the end is Short.
TEST(Parse, SpanReadsStopAtTheEnd) {
    const Bytes data = {1, 2, 3, 4, 5};
    const std::span<const std::uint8_t> bytes(data.data(), data.size());
    const ByteSource source = bytesOf(bytes);
    EXPECT_EQ(source.size, 5);
    std::uint8_t into[3] = {};
    int error = 0;
    EXPECT_EQ(source.read(source.context, 2, into, 3, error), ReadResult::Ok);
    EXPECT_EQ(into[0], 3);
    EXPECT_EQ(into[2], 5);
    EXPECT_EQ(source.read(source.context, 3, into, 3, error), ReadResult::Short);
    EXPECT_EQ(source.read(source.context, 6, into, 1, error), ReadResult::Short);
}

// Bytes that are no WAV file, or stop inside one: refused as such, never read past their end
// (the span read says Short there, and a read past the end would show under the sanitizers).
TEST(Parse, CutOrForeignBytesAreNoPcmWav) {
    const Bytes whole = loopedWav(shape(2, 44100, 16, 1, 4, SmplAt::None, 0, 0));
    const std::int64_t dataHeaderEnd = kRiff + 8 + 16 + 8;
    // Each prefix that ends before the data chunk's header is complete.
    for (std::int64_t length = 0; length < dataHeaderEnd; ++length) {
        const Bytes cut(whole.begin(), whole.begin() + length);
        const std::span<const std::uint8_t> bytes(cut.data(), cut.size());
        EXPECT_EQ(inspectWav(bytesOf(bytes)).problem, SourceProblem::NotPcmWav) << length << " bytes";
    }
    Bytes notWave = whole;
    notWave[8] = 'X';
    const std::span<const std::uint8_t> foreign(notWave.data(), notWave.size());
    EXPECT_EQ(inspectWav(bytesOf(foreign)).problem, SourceProblem::NotPcmWav);
}

// A data chunk whose size field says more than the file holds, or a streaming writer's 0 or
// 0xFFFFFFFF: the data is the rest of the file.
TEST(Parse, DataSizePastTheEndMeansTheRest) {
    for (const std::uint32_t announced : {0u, 0xffffffffu, 1000u}) {
        Bytes file = loopedWav(shape(2, 44100, 16, 1, 25, SmplAt::None, 0, 0));
        put32(file.data() + kRiff + 8 + 16 + 4, announced);
        const std::span<const std::uint8_t> bytes(file.data(), file.size());
        const WavLayout layout = inspectWav(bytesOf(bytes));
        ASSERT_EQ(layout.problem, SourceProblem::None) << announced;
        EXPECT_EQ(layout.dataBytes, 100) << announced;
    }
}

// A sparse 1 GiB file as the walk sees it: the bytes of head at its start, zeros after them
// except an 8-byte chunk header (tag, size) every `spacing` bytes from `first` on; each read
// through the byte source is counted.
struct SparseFile {
    Bytes head;
    std::int64_t first = 0;
    std::int64_t spacing = 0;  // 0: no chunk headers after head
    mutable int reads = 0;

    static ReadResult read(const void* context, std::int64_t offset, std::uint8_t* into, std::size_t bytes, int&) {
        const auto& f = *static_cast<const SparseFile*>(context);
        ++f.reads;
        if (offset + static_cast<std::int64_t>(bytes) > kGibibyte) return ReadResult::Short;
        for (std::size_t i = 0; i < bytes; ++i) {
            const std::int64_t at = offset + static_cast<std::int64_t>(i);
            std::uint8_t byte = 0;
            if (at < static_cast<std::int64_t>(f.head.size())) {
                byte = f.head[static_cast<std::size_t>(at)];
            } else if (f.spacing > 0 && at >= f.first && (at - f.first) % f.spacing < 8) {
                const std::int64_t k = (at - f.first) % f.spacing;
                const std::uint32_t size = static_cast<std::uint32_t>(f.spacing - 8);
                byte = k < 4 ? static_cast<std::uint8_t>("junk"[k]) : static_cast<std::uint8_t>(size >> (8 * (k - 4)));
            }
            into[i] = byte;
        }
        return ReadResult::Ok;
    }
    static constexpr std::int64_t kGibibyte = std::int64_t{1} << 30;
};

// RIFF/WAVE and a 16-bit stereo fmt chunk: 36 bytes.
Bytes riffAndFmt() {
    Bytes b = loopedWav(shape(2, 44100, 16, 1, 0, SmplAt::None, 0, 0));
    b.resize(kRiff + 8 + 16);
    return b;
}

// A file with no data chunk is judged from a few reads, whatever its size: the walk stops at
// the first header that is no chunk's, or after a bounded number of chunks.
TEST(Parse, BoundedWalkOfAGibibyteWithoutData) {
    struct Case {
        const char* name;
        std::int64_t spacing;
        SourceDetail detail;
        int maxReads;  // one block, then at most one read per chunk header up to the bound
    };
    const Case cases[] = {
        // Zeros after fmt: the header at byte 36 has no tag.
        {"zeros", 0, SourceDetail::BadChunkHeader, 1},
        // A "junk" chunk every MiB: 1024 of them in the file, each header in a block of its own.
        {"a chunk per MiB", 1 << 20, SourceDetail::TooManyChunks, 1 + 256},
        // A chunk every 16 bytes: 67 million of them, 256 per block.
        {"a chunk per 16 bytes", 16, SourceDetail::TooManyChunks, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseFile file{riffAndFmt(), kRiff + 8 + 16, c.spacing};
        for (const bool findLoop : {false, true}) {
            file.reads = 0;
            const WavLayout layout = inspectWav({SparseFile::kGibibyte, SparseFile::read, &file}, findLoop);
            EXPECT_EQ(layout.problem, SourceProblem::NotPcmWav);
            EXPECT_EQ(layout.reason.detail, c.detail);
            EXPECT_LE(file.reads, c.maxReads);
        }
    }
}

// Past a data chunk, where the walk goes on for the loop and the tags, the same bound holds: a
// "junk" chunk every MiB after 100 bytes of data is walked to the bound, then the data is taken.
TEST(Parse, BoundedWalkPastTheData) {
    Bytes head = riffAndFmt();
    const Bytes data = {'d', 'a', 't', 'a', 100, 0, 0, 0};
    head.insert(head.end(), data.begin(), data.end());
    head.resize(head.size() + 100, 0);
    SparseFile file{head, static_cast<std::int64_t>(head.size()), 1 << 20};
    const WavLayout layout = inspectWav({SparseFile::kGibibyte, SparseFile::read, &file}, true);
    EXPECT_EQ(layout.problem, SourceProblem::None);
    EXPECT_EQ(layout.dataBytes, 100);
    EXPECT_EQ(layout.reason.detail, SourceDetail::NoSmpl);
    EXPECT_EQ(layout.tags.count, 0);
    EXPECT_LE(file.reads, 1 + 256);
    EXPECT_GE(file.reads, 200) << "it looked past the data";
}

// ---- Tags and RF64 in the walk ----

// A data chunk of 25 stereo frames and, after it, a smpl chunk: the tag chunks around them.
struct TagCase {
    const char* name;
    std::vector<Bytes> before;  // chunks before the data
    std::vector<Bytes> after;   // after the data and its smpl chunk
    bool looped;                // checked as wavloop does
    std::vector<int> carried;   // expected, in order: i < before.size() is before[i], else after[i - that]
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

class Tags : public ::testing::TestWithParam<TagCase> {};

TEST_P(Tags, FirstInfoListAndId3ChunkAreFoundBeforeOrAfterTheData) {
    const TagCase& c = GetParam();
    LoopedWavShape s = shape(2, 44100, 16, 1, 25, SmplAt::AfterData, 0, 24);
    s.chunksBefore = c.before;
    s.chunksAfter = c.after;
    const Bytes file = loopedWav(s);
    // Where each chunk starts, from the builder's layout: RIFF, fmt, before, data, smpl, after.
    std::vector<std::int64_t> offsets;
    std::vector<const Bytes*> chunks;
    std::int64_t at = kRiff + 8 + 16;
    for (const Bytes& chunk : c.before) {
        offsets.push_back(at);
        chunks.push_back(&chunk);
        at += static_cast<std::int64_t>(chunk.size());
    }
    at += 8 + 25 * 4 + kSmplChunk;
    for (const Bytes& chunk : c.after) {
        offsets.push_back(at);
        chunks.push_back(&chunk);
        at += static_cast<std::int64_t>(chunk.size());
    }
    ASSERT_EQ(at, static_cast<std::int64_t>(file.size()));
    const std::span<const std::uint8_t> bytes(file.data(), file.size());
    const CheckedSource checked = checkSource(bytesOf(bytes), {c.looped, 0});
    ASSERT_EQ(checked.problem, SourceProblem::None);
    EXPECT_EQ(checked.dataFrames, 25);
    ASSERT_EQ(checked.tags.count, static_cast<int>(c.carried.size()));
    for (std::size_t k = 0; k < c.carried.size(); ++k) {
        const auto i = static_cast<std::size_t>(c.carried[k]);
        EXPECT_EQ(checked.tags.chunks[k].offset, offsets[i]) << k;
        EXPECT_EQ(checked.tags.chunks[k].size, getLe32(chunks[i]->data() + 4)) << k;
    }
}

const Bytes kInfo = infoListChunk("Title", "Artist");
const Bytes kInfoOdd = infoListChunk("T", "Someone else");
const Bytes kId3Odd = id3Chunk("id3 ", 4);  // 10 + 10 + 1 + 4 = 25 bytes, a pad byte after
const Bytes kId3Upper = id3Chunk("ID3 ", 8);
const Bytes kOtherList = wavChunk("LIST", Bytes{'a', 'd', 't', 'l', 'x', 'y'});
const Bytes kShortList = wavChunk("LIST", Bytes{'I', 'N'});

INSTANTIATE_TEST_SUITE_P(
    Memory, Tags,
    ::testing::Values(
        TagCase{"InfoBeforeId3After", {kInfo}, {kId3Odd}, true, {0, 1}},
        TagCase{"BothAfterInTheirOrder", {}, {kId3Odd, kInfo}, true, {0, 1}},
        TagCase{"BothBefore", {kId3Upper, kInfoOdd}, {}, true, {0, 1}},
        TagCase{"UppercaseId3", {}, {kId3Upper}, true, {0}},
        TagCase{"FirstOfEachKindOnly", {kInfo, kId3Odd}, {kInfoOdd, kId3Upper}, true, {0, 1}},
        TagCase{"OtherListTypesAndShortListsStay", {kOtherList, kShortList}, {kOtherList, kInfoOdd}, true, {3}},
        TagCase{"CutByTheFileEnd", {}, {kInfo, wavChunkWithSize("id3 ", 100, Bytes(20, 1))}, true, {0}},
        TagCase{"NoTags", {wavChunk("junk", Bytes(3))}, {wavChunk("cue ", Bytes(4))}, true, {}},
        TagCase{"CatalogueCheckCarriesNone", {kInfo}, {kId3Odd}, false, {}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// An RF64 or BW64 file: magic, -1, WAVE, a ds64 chunk whose data size stands for the data chunk's
// -1 (dataField), then what a RIFF file of shape s holds.
Bytes rf64Of(const LoopedWavShape& s, const char* magic, std::int64_t ds64Data, std::uint32_t dataField,
             bool tableEntry = false) {
    const Bytes riff = loopedWav(s);
    Bytes file(riff.begin(), riff.begin() + kRiff);
    std::memcpy(file.data(), magic, 4);
    putLe32(file.data() + 4, 0xffffffffu);
    // With tableEntry, one 12-byte entry that names the smpl chunk with a size of 2^40.
    Bytes ds64(tableEntry ? 40 : 28);
    if (tableEntry) {
        putLe32(ds64.data() + 24, 1);
        std::memcpy(ds64.data() + 28, "smpl", 4);
        ds64[28 + 4 + 5] = 1;
    }
    const auto riffSize = static_cast<std::uint64_t>(riff.size() + 36 - 8);
    for (int k = 0; k < 8; ++k) {
        ds64[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(riffSize >> (8 * k));
        ds64[static_cast<std::size_t>(8 + k)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(ds64Data) >> (8 * k));
    }
    appendBytes(file, wavChunk("ds64", ds64));
    appendBytes(file, Bytes(riff.begin() + kRiff, riff.end()));
    const std::size_t dataSizeAt = kRiff + 8 + ds64.size() + 8 + 16 + 4;
    EXPECT_EQ(std::memcmp(file.data() + dataSizeAt - 4, "data", 4), 0);
    putLe32(file.data() + dataSizeAt, dataField);
    return file;
}

// Sizes from ds64 where the data chunk says -1: the walk goes past the data by them to the loop
// and the tags; a ds64 size past the end means the rest; a data size of its own is taken as it is.
TEST(Parse, Rf64AndBw64TakeTheirSizesFromDs64) {
    LoopedWavShape s = shape(2, 44100, 16, 1, 25, SmplAt::AfterData, 3, 20);
    s.chunksAfter = {kInfo};
    const std::int64_t dataAt = kRiff + 36 + 8 + 16 + 8;
    const std::int64_t infoAt = dataAt + 100 + kSmplChunk;
    struct Case {
        const char* name;
        Bytes file;
        std::int64_t dataBytes;
        bool loopAndTag;  // found after the data
        std::int64_t table = 0;  // bytes of the ds64 table
    };
    const Case cases[] = {
        {"RF64", rf64Of(s, "RF64", 100, 0xffffffffu), 100, true},
        {"BW64", rf64Of(s, "BW64", 100, 0xffffffffu), 100, true},
        {"OwnDataSize", rf64Of(s, "RF64", 7, 100), 100, true},
        {"Ds64PastTheEnd", rf64Of(s, "RF64", std::int64_t{1} << 40, 0xffffffffu), 100 + kSmplChunk + 8 + 34, false},
        {"Ds64PastAnyOffset", rf64Of(s, "RF64", -1, 0xffffffffu), 100 + kSmplChunk + 8 + 34, false},
        {"TableEntryIgnored", rf64Of(s, "RF64", 100, 0xffffffffu, true), 100, true, 12},
    };
    ASSERT_EQ(kInfo.size(), 8u + 34u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::span<const std::uint8_t> bytes(c.file.data(), c.file.size());
        const WavLayout layout = inspectWav(bytesOf(bytes), true);
        ASSERT_EQ(layout.problem, SourceProblem::None);
        EXPECT_EQ(layout.dataOffset, dataAt + c.table);
        EXPECT_EQ(layout.dataBytes, c.dataBytes);
        EXPECT_EQ(layout.hasLoop, c.loopAndTag);
        EXPECT_EQ(layout.tags.count, c.loopAndTag ? 1 : 0);
        if (c.loopAndTag) {
            EXPECT_EQ(layout.loop.startFrame, 3);
            EXPECT_EQ(layout.tags.chunks[0].offset, infoAt + c.table);
        }
    }
}

// RF64 without its ds64 chunk first, or with one too short for the sizes: refused as no PCM WAV.
TEST(Parse, Rf64WithoutDs64IsRefused) {
    const LoopedWavShape s = shape(2, 44100, 16, 1, 25, SmplAt::AfterData, 3, 20);
    Bytes noDs64 = loopedWav(s);
    std::memcpy(noDs64.data(), "RF64", 4);
    Bytes shortDs64 = rf64Of(s, "RF64", 100, 0xffffffffu);
    putLe32(shortDs64.data() + 16, 27);
    for (const Bytes* file : {&noDs64, &shortDs64}) {
        const std::span<const std::uint8_t> bytes(file->data(), file->size());
        const CheckedSource checked = checkSource(bytesOf(bytes), {true, 0});
        EXPECT_EQ(checked.problem, SourceProblem::NotPcmWav);
        EXPECT_EQ(checked.reason.detail, SourceDetail::NoDs64);
    }
}

// ---- The plan ----

struct PlanCase {
    const char* name;
    std::int32_t rate;
    std::int64_t loopStart;
    std::int64_t loopEnd;
    std::int32_t passes;
    std::int32_t fade;  // as the command line gives it: >0 over the end, <0 appended
    LayoutProblem problem;
    std::int64_t frames;  // expected output frames, worked out by hand below
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

RenderInput inputOf(const PlanCase& c) {
    const FadePlacement placement = c.fade > 0 ? FadePlacement::OverEnd
                                    : c.fade < 0 ? FadePlacement::Appended
                                                 : FadePlacement::None;
    return {{2, c.rate}, 44, c.loopStart, c.loopEnd, c.passes, c.fade < 0 ? -c.fade : c.fade, placement, FadePattern::Exponential};
}

// A stretch of source frames [from, end).
struct FrameRange {
    std::int64_t from;
    std::int64_t end;
};

// The source ranges the output plays, built as the definition says: the source from frame 0 to
// the loop's end, then the loop body appended whole again and again, the last cut to length.
std::vector<FrameRange> expectedRanges(const PlanCase& c, std::int64_t frames) {
    std::vector<FrameRange> ranges = {{0, c.loopEnd}};
    std::int64_t total = c.loopEnd;
    while (total < frames) {
        ranges.push_back({c.loopStart, c.loopEnd});
        total += c.loopEnd - c.loopStart;
    }
    ranges.back().end -= total - frames;
    return ranges;
}

class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, LengthPartsAndSpansFollowTheDefinition) {
    const PlanCase& c = GetParam();
    RenderPlan plan{};
    ASSERT_EQ(planRender(inputOf(c), plan), c.problem);
    if (c.problem != LayoutProblem::None) return;
    const std::int64_t fadeFrames = std::int64_t{c.fade < 0 ? -c.fade : c.fade} * c.rate;
    EXPECT_EQ(plan.frames, c.frames);
    EXPECT_EQ(plan.fadeFrames, fadeFrames);
    EXPECT_EQ(plan.fadeStart, c.frames - fadeFrames);
    // The parts tile the output in order: the first pass (cut by the fade), the rest, the fade.
    EXPECT_EQ(plan.parts[0].begin, 0);
    EXPECT_EQ(plan.parts[0].end, std::min(c.loopEnd, c.frames - fadeFrames));
    EXPECT_EQ(plan.parts[1].begin, plan.parts[0].end);
    EXPECT_EQ(plan.parts[1].end, c.frames - fadeFrames);
    EXPECT_EQ(plan.parts[2].begin, c.frames - fadeFrames);
    EXPECT_EQ(plan.parts[2].end, c.frames);

    // Walked span by span, each part plays the frames the definition gives, the fade's frame
    // numbers running 0, 1, ... from the fade's start.
    const std::vector<FrameRange> expected = expectedRanges(c, c.frames);
    std::size_t range = 0;
    std::int64_t into = 0;  // frames of expected[range] already played
    std::int64_t nextFadeFrame = 0;
    for (const PartBounds& part : plan.parts) {
        for (std::int64_t at = part.begin; at < part.end;) {
            const SourceSpan span = spanAt(plan, at, part.end);
            ASSERT_GT(span.frames, 0);
            ASSERT_LE(at + span.frames, part.end);
            ASSERT_LT(range, expected.size()) << "spans past the output's end";
            EXPECT_EQ(span.from, expected[range].from + into) << "at output frame " << at;
            ASSERT_LE(span.from + span.frames, expected[range].end) << "a span runs past its range";
            into += span.frames;
            if (expected[range].from + into == expected[range].end) {
                ++range;
                into = 0;
            }
            const bool inFade = at + span.frames > c.frames - fadeFrames;
            EXPECT_EQ(span.plainFrames, inFade ? std::max<std::int64_t>(0, c.frames - fadeFrames - at) : span.frames);
            if (span.plainFrames < span.frames) {
                EXPECT_EQ(span.fadeFrame, nextFadeFrame);
                nextFadeFrame += span.frames - span.plainFrames;
            }
            at += span.frames;
        }
    }
    EXPECT_EQ(range, expected.size()) << "every range played";
    EXPECT_EQ(nextFadeFrame, fadeFrames);
}

constexpr std::int64_t kMaxFrames = (0xffffffffLL - 36) / 4;  // a WAV header's largest stereo data

INSTANTIATE_TEST_SUITE_P(
    Cases, Plan,
    ::testing::Values(
        // frames = loopEnd + (passes - 1) x body (+ the appended fade)
        PlanCase{"OnePassNoFade", 8000, 3, 10, 1, 0, LayoutProblem::None, 10},
        PlanCase{"ThreePasses", 8000, 3, 10, 3, 0, LayoutProblem::None, 10 + 2 * 7},
        PlanCase{"NoIntroduction", 8000, 0, 5, 2, 0, LayoutProblem::None, 10},
        PlanCase{"FadeOverEndInsideLastPass", 10, 100, 130, 2, 2, LayoutProblem::None, 160},
        PlanCase{"FadeOverEndIntoTheIntroduction", 10, 20, 25, 1, 2, LayoutProblem::None, 25},
        PlanCase{"FadeOverTheWholeOutput", 10, 5, 20, 1, 2, LayoutProblem::None, 20},
        PlanCase{"FadeOneFrameTooLong", 10, 5, 19, 1, 2, LayoutProblem::FadeTooLong, 0},
        PlanCase{"AppendedFadeWrapsTheBodyOften", 10, 4, 7, 2, -2, LayoutProblem::None, 7 + 3 + 20},
        PlanCase{"AppendedFadeOneFrameBody", 10, 6, 7, 1, -1, LayoutProblem::None, 7 + 10},
        PlanCase{"LargestOutput", 8000, 0, kMaxFrames, 1, 0, LayoutProblem::None, kMaxFrames},
        PlanCase{"PassesTooMany", 8000, 0, 10, 11, 0, LayoutProblem::Invalid, 0},
        PlanCase{"NoPass", 8000, 0, 10, 0, 0, LayoutProblem::Invalid, 0},
        PlanCase{"EmptyLoop", 8000, 4, 4, 1, 0, LayoutProblem::Invalid, 0},
        PlanCase{"FadeTooLongForTheRange", 8000, 0, 10, 1, 31, LayoutProblem::Invalid, 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Alternating and backward loops through the planner: the output's length, and span by span the
// source frame each output frame plays, against a sampler's play head stepped frame by frame
// (playOrder); the fade's frame numbers run on across the spans as for a forward loop.
struct PlayCase {
    const char* name;
    LoopType type;
    std::int64_t loopStart;
    std::int64_t loopEnd;  // one past the body's last frame
    std::int32_t passes;
    std::int32_t fade;     // at 10 frames a second; >0 over the end, <0 appended
    std::int64_t frames;   // expected output frames, worked out by hand
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

class PlayOrder : public ::testing::TestWithParam<PlayCase> {};

TEST_P(PlayOrder, SpansPlayTheFramesASamplerPlays) {
    const PlayCase& c = GetParam();
    const FadePlacement placement = c.fade > 0 ? FadePlacement::OverEnd : c.fade < 0 ? FadePlacement::Appended : FadePlacement::None;
    const std::int32_t fadeSeconds = c.fade < 0 ? -c.fade : c.fade;
    const RenderInput input{{2, 10}, 44, c.loopStart, c.loopEnd, c.passes, fadeSeconds, placement, FadePattern::Linear, c.type};
    RenderPlan plan{};
    ASSERT_EQ(planRender(input, plan), LayoutProblem::None);
    EXPECT_EQ(plan.frames, c.frames);
    const std::vector<std::int64_t> expected =
        playOrder(static_cast<std::uint32_t>(c.type), c.loopStart, c.loopEnd - 1, c.passes, c.fade < 0 ? -10 * c.fade : 0);
    ASSERT_EQ(static_cast<std::int64_t>(expected.size()), c.frames) << "the reference's length";

    std::int64_t nextFadeFrame = 0;
    for (const PartBounds& part : plan.parts) {
        for (std::int64_t at = part.begin; at < part.end;) {
            const SourceSpan span = spanAt(plan, at, part.end);
            ASSERT_GT(span.frames, 0);
            ASSERT_LE(at + span.frames, part.end);
            ASSERT_GE(span.from, 0);
            ASSERT_LE(span.from + span.frames, c.loopEnd) << "a span runs past the loop";
            for (std::int64_t i = 0; i < span.frames; ++i) {
                const std::int64_t played = span.backward ? span.from + span.frames - 1 - i : span.from + i;
                ASSERT_EQ(played, expected[static_cast<std::size_t>(at + i)]) << "at output frame " << at + i;
            }
            EXPECT_EQ(span.plainFrames, std::clamp(plan.fadeStart - at, std::int64_t{0}, span.frames));
            if (span.plainFrames < span.frames) {
                EXPECT_EQ(span.fadeFrame, nextFadeFrame);
                nextFadeFrame += span.frames - span.plainFrames;
            }
            at += span.frames;
        }
    }
    EXPECT_EQ(nextFadeFrame, plan.fadeFrames);
}

// Output frames: loopEnd + (passes - 1) x (body - 1 alternating, else body), + an appended fade;
// a one-frame alternating body counts one frame a pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayOrder,
    ::testing::Values(
        PlayCase{"AlternatingNoFade", LoopType::Alternating, 3, 10, 5, 0, 10 + 4 * 6},
        PlayCase{"AlternatingOnePass", LoopType::Alternating, 3, 10, 1, 0, 10},
        PlayCase{"AlternatingAppendedFadeTurnsOften", LoopType::Alternating, 2, 6, 2, -3, 6 + 3 + 30},
        PlayCase{"AlternatingFadeOverEndIntoTheIntroduction", LoopType::Alternating, 20, 24, 4, 2, 24 + 3 * 3},
        PlayCase{"AlternatingTwoFrameBody", LoopType::Alternating, 5, 7, 6, -1, 7 + 5 + 10},
        PlayCase{"AlternatingOneFrameBody", LoopType::Alternating, 5, 6, 4, -1, 6 + 3 + 10},
        PlayCase{"AlternatingNoIntroduction", LoopType::Alternating, 0, 4, 3, 1, 4 + 2 * 3 + 0},
        PlayCase{"BackwardNoFade", LoopType::Backward, 3, 10, 3, 0, 10 + 2 * 7},
        PlayCase{"BackwardAppendedFadeWraps", LoopType::Backward, 4, 7, 2, -2, 7 + 3 + 20},
        PlayCase{"BackwardFadeOverEnd", LoopType::Backward, 10, 20, 3, 1, 20 + 2 * 10},
        PlayCase{"BackwardOneFrameBody", LoopType::Backward, 6, 7, 3, -1, 7 + 2 + 10},
        PlayCase{"ForwardAsBefore", LoopType::Forward, 3, 10, 3, -1, 10 + 2 * 7 + 10}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Where RIFF's 32-bit sizes end: the header, the samples and the tag chunks after them (each with
// its pad byte) past 0xFFFFFFFF + 8 bytes make an RF64 file, with a
// 36-byte ds64 chunk more in its header; without large outputs (the page) that is refused, as
// is anything past a 64-bit file offset.
struct SizeCase {
    const char* name;
    std::int32_t channels;
    std::int64_t loopEnd;
    std::int32_t passes;
    std::vector<std::uint32_t> tagSizes;
    bool largeOutputs;
    LayoutProblem problem;
    bool rf64;
    std::int64_t trailerBytes;
};

TEST(Plan, SizesPastWhatRiffStatesAreRf64) {
    const SizeCase cases[] = {
        {"LargestRiff", 2, kMaxFrames, 1, {}, true, LayoutProblem::None, false, 0},
        {"OneFrameMore", 2, kMaxFrames + 1, 1, {}, true, LayoutProblem::None, true, 0},
        {"ATagTipsItOver", 2, kMaxFrames, 1, {0}, true, LayoutProblem::None, true, 8},
        {"TagsWithTheirPadBytes", 2, 1000, 1, {1, 26}, true, LayoutProblem::None, false, 10 + 34},
        {"PageTakesLargestRiff", 2, kMaxFrames, 1, {}, false, LayoutProblem::None, false, 0},
        {"PageRefusesRf64", 2, kMaxFrames + 1, 1, {}, false, LayoutProblem::TooLarge, false, 0},
        {"PageRefusesWhatTheTagsTipOver", 2, kMaxFrames, 1, {0}, false, LayoutProblem::TooLarge, false, 0},
        {"PastAnyFileOffset", 2, INT64_MAX / 4, 1, {}, true, LayoutProblem::TooLarge, false, 0},
        {"PassesPastAnyFileOffset", 2, INT64_MAX / 4 / 9, 10, {}, true, LayoutProblem::TooLarge, false, 0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        RenderInput input{{c.channels, 8000}, 44, 0, c.loopEnd, c.passes, 0, FadePlacement::None, FadePattern::Exponential};
        input.largeOutputs = c.largeOutputs;
        for (const std::uint32_t size : c.tagSizes) {
            input.tags.chunks[static_cast<std::size_t>(input.tags.count++)] = {100, size};
        }
        RenderPlan plan{};
        ASSERT_EQ(planRender(input, plan), c.problem);
        if (c.problem != LayoutProblem::None) continue;
        EXPECT_EQ(plan.rf64, c.rf64);
        EXPECT_EQ(plan.headerBytes, c.rf64 ? 80 : 44);
        EXPECT_EQ(plan.trailerBytes, c.trailerBytes);
        EXPECT_EQ(plan.tags.count, static_cast<int>(c.tagSizes.size()));
    }
}

// Every catalogue row, with the settings that make its output longest and its fade longest,
// plans without a problem: the catalogue programs check it like wavloop, and it never refuses.
TEST(Plan, EveryCatalogueRowPlans) {
    for (const TrackCatalogue* catalogue : {&vemo, &kalu}) {
        for (std::int32_t t = 0; t < catalogue->trackCount; ++t) {
            const TrackEntry& row = catalogue->rows[t];
            for (const std::int32_t fade : {30, -30}) {
                const PlanCase c{row.sourceName, 44100, row.loopStart / 4, row.loopEnd / 4, 1, fade,
                                 LayoutProblem::None, 0};
                RenderPlan plan{};
                EXPECT_EQ(planRender(inputOf(c), plan), LayoutProblem::None) << row.sourceName << " f" << fade;
                PlanCase longest = c;
                longest.passes = 10;
                EXPECT_EQ(planRender(inputOf(longest), plan), LayoutProblem::None) << row.sourceName;
            }
        }
    }
}

}  // namespace
