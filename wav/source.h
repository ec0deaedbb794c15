// SPDX-License-Identifier: MIT
// A source WAV file's header, checked before anything is written for it. The walk reads through
// a byte source (a size and a read at an offset), so a file, a span in memory or a fuzzer's input
// all go through the same code; nothing here knows how a file is opened.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wav/format.h"
#include "wav/loop_points.h"

// Why a source cannot be rendered, or None.
enum class SourceProblem {
    None,
    Missing,       // no such file (a dangling symlink too)
    Unreadable,    // not a regular file, or it cannot be opened or read
    NotPcmWav,     // not RIFF/WAVE with samples of a format taken here and a data chunk
    TooShort,      // the sample data ends before the bytes the track needs
    NoLoopPoints,  // no loop given nor smpl loop record, or one that is reversed, reaches past the
                   // data or is of a type not played
};

// Which fact about a refused source refuses it, for the reason shown with the refusal; the
// comment names what SourceReason::value then holds.
enum class SourceDetail {
    None,
    NotRiffWave,       // no RIFF/WAVE header
    NoDs64,            // an RF64 or BW64 header without a ds64 chunk right after it
    BadChunkHeader,    // a chunk tag that is not four printable characters: value its offset
    TooManyChunks,     // kMaxChunks chunks walked without finding what is needed: value the bound
    FmtCutShort,       // a fmt chunk under 16 bytes, or one the file's end cuts
    FormatTag,         // a format tag not taken (catalogue: not integer PCM; wavloop: not 1 or 3): value the tag
    ExtensibleNotPcm,  // an extensible sub-format not taken: value its tag when its GUID is of the standard family, else -1
    Bits,              // integer samples of a width not taken: value the bits
    FloatBits,         // float samples of other than 32 or 64 bits: value the bits
    ValidBits,         // an extensible format's valid bits outside 1..its container's bits: value them
    BlockAlign,        // a block align other than channels times the sample's bytes: value it
    Channels,          // a channel count not taken: value the count
    Rate,              // a rate not taken: value the rate
    DataBeforeFmt,     // the data chunk comes before any fmt chunk
    NoData,            // no data chunk
    NoSmpl,            // no smpl chunk
    NoLoopRecord,      // a smpl chunk without a complete loop record
    LoopType,          // a first loop of a type not played (past kLastLoopType): value its type
    LoopReversed,      // a first loop whose start lies after its end
    LoopPastData,      // a first loop whose end lies past the data: value the data's frames
    DataShort,         // less sample data than needed: value the bytes missing
};

// The detail of a refusal and its number.
struct SourceReason {
    SourceDetail detail = SourceDetail::None;  // None when not refused for the file's contents
    std::int64_t value = 0;                    // as the detail's comment says
};

// Chunks the walk reads at most before it stops: far more than any WAV writer emits, few enough
// that any file is judged at once.
inline constexpr int kMaxChunks = 256;

// Bytes the walk reads at a time: chunk headers and the small chunks it needs usually lie in one.
inline constexpr std::size_t kWalkBlockBytes = 4096;

// How a positioned read ended.
enum class ReadResult { Ok, Short, Failed };

// Bytes to parse: size of them, read at absolute offsets by read.
struct ByteSource {
    std::int64_t size;  // bytes in the source
    // Reads exactly bytes at offset into `into`: Short when the source ends first; Failed sets
    // error to the system's error number.
    ReadResult (*read)(const void* context, std::int64_t offset, std::uint8_t* into, std::size_t bytes, int& error);
    const void* context;  // what read reads from
};

// The bytes of a span as a byte source; the span must outlive it.
ByteSource bytesOf(const std::span<const std::uint8_t>& bytes);

// Tag chunks an output carries over from its source: the first LIST chunk of list type INFO and
// the first id3 chunk ("id3 " or "ID3 ").
inline constexpr int kMaxCarriedChunks = 2;

// A chunk of the source that the output copies unchanged, header and body.
struct CarriedChunk {
    std::int64_t offset;  // of its 8-byte header in the source
    std::uint32_t size;   // its size field: the body's bytes, without the pad byte
};

// The tag chunks found, in the source's order, each lying whole within the source.
struct CarriedChunks {
    std::array<CarriedChunk, kMaxCarriedChunks> chunks{};  // the first count of them
    int count = 0;                                          // 0..kMaxCarriedChunks
};

// Where a WAV file's sample data lies and in which format, or why it has none usable.
struct WavLayout {
    SourceProblem problem;    // None, Unreadable, NotPcmWav
    AudioFormat format;       // catalogue: 16-bit PCM; with findLoop any format wavloop takes (format.h)
    std::int64_t dataOffset;  // first byte of the sample data
    std::int64_t dataBytes;   // length of the sample data
    bool hasLoop;             // a smpl chunk with a loop record was found (only when asked)
    LoopPoints loop;          // its first loop, when hasLoop
    int error = 0;            // error number of the failed read, when Unreadable
    SourceReason reason{};    // why, when NotPcmWav, or why hasLoop is false
    std::uint32_t loopCount = 0;  // when hasLoop: the smpl chunk's loop records, as it says, as it holds
    CarriedChunks tags{};     // with findLoop: the tag chunks before the data or after it
};

// Walks the chunks of source (RIFF, or RF64/BW64 with its ds64 sizes), from its start, up to the
// data chunk; with findLoop (wavloop) also the first smpl chunk and the tag chunks, before the
// data or (where the data's size is known) after, and every format wavloop takes, else 16-bit
// integer PCM with the catalogue programs' checks. Reads in blocks of kWalkBlockBytes and stops
// at a malformed chunk header or after kMaxChunks chunks.
WavLayout inspectWav(const ByteSource& source, bool findLoop = false);

// What a program needs of a source: the catalogue's format and at least neededBytes of sample
// data, or (looped) any format taken here with a usable loop: the one given, else its smpl loop.
struct SourceNeeds {
    bool looped;               // wavloop: a loop of the source
    std::int64_t neededBytes;  // catalogue: sample bytes the track needs
    bool loopGiven = false;    // looped: givenLoop replaces the file's own
    LoopPoints givenLoop{};    // a forward loop, checked against the data as a smpl loop is
};

// A checked source: its format, where its sample data lies and its loop, or why it is refused.
struct CheckedSource {
    SourceProblem problem;    // None when it can be rendered
    AudioFormat format;       // of its samples
    std::int64_t dataOffset;  // first byte of the sample data
    std::int64_t dataFrames;  // whole frames in the sample data
    LoopPoints loop;          // looped sources: within the data, start <= end < dataFrames
    int error;                // error number of the failed read, when Unreadable
    SourceReason reason{};    // why, when NotPcmWav, TooShort or NoLoopPoints
    std::uint32_t loopCount = 0;  // looped sources: loop records in the file's smpl chunk
    CarriedChunks tags{};     // looped sources: the tag chunks their output carries
};

// Checks source's header against needs.
CheckedSource checkSource(const ByteSource& source, const SourceNeeds& needs);
