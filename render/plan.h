// SPDX-License-Identifier: MIT
// The plan of one output, in frames of its format: the introduction, the passes through the loop
// body and the fade, its length, and its three parts as the spans of the source they copy. Pure
// arithmetic: nothing here reads or writes a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "fade/fade.h"
#include "render/limits.h"
#include "wav/format.h"
#include "wav/loop_points.h"
#include "wav/source.h"

// Bytes of the transfer unit of all copying through a buffer, whatever the format: a power of two,
// whose multiples in the output the pieces end at (256 KiB measured faster than one second's
// 176400 bytes; 128 KiB as fast as 256 KiB here, and three of them keep a run under 3 MiB).
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 17;

// The smallest memory page of the systems the programs run on: offsets that differ by other than
// a multiple of it lie differently within a page of any size.
inline constexpr std::int64_t kSmallestPageBytes = 4096;

// Samples in the transfer unit of all copying, one piece whatever the format.
constexpr std::size_t chunkSamples(AudioFormat) { return kPieceBytes / kBytesPerSample; }

// The parts of a render that may run at once: the first pass, the later passes, the fade.
constexpr int kRenderParts = 3;

// Samples in the buffer of a render: a chunk for each part (of which a part that the kernel
// copies touches nothing).
constexpr std::size_t renderBufferSamples(AudioFormat format) { return kRenderParts * chunkSamples(format); }

// The transfer buffer of a catalogue run, a chunk for each part, as host-order samples once a
// fade has decoded them.
using ChunkBuffer = std::array<std::int16_t, renderBufferSamples(kCatalogueFormat)>;

// Where the fade lies, if anywhere.
enum class FadePlacement {
    None,      // no fade
    OverEnd,   // over the last fadeSeconds of the output, whatever they hold; the length stays
    Appended,  // after the last pass, over fadeSeconds more of the loop body, repeated as needed
};

// Everything one render needs to know of its source and settings; nothing in it belongs to the
// catalogue.
struct RenderInput {
    AudioFormat format;        // of the source's samples and of the output
    std::int64_t dataOffset;   // absolute source offset of frame 0 (the introduction's)
    std::int64_t loopStart;    // frame number of the loop body's first frame
    std::int64_t loopEnd;      // frame number one past the loop body's last frame
    std::int32_t passes;       // passes through the loop body
    std::int32_t fadeSeconds;  // the fade's length, 0 exactly when placement is None
    FadePlacement placement;   // where the fade lies
    FadePattern curve;         // the fade's curve
    LoopType loopType = LoopType::Forward;  // how the passes after the first play the body
    CarriedChunks tags{};      // the source's tag chunks, copied unchanged after the samples
    bool largeOutputs = true;  // an output past 4 GiB is written as RF64; false: refused as TooLarge
};

// Why an input cannot be rendered whatever its source holds, or None.
enum class LayoutProblem {
    None,
    FadeTooLong,  // a fade over the end that is longer than the whole output
    TooLarge,     // more than an RF64 file can hold, or past 4 GiB without largeOutputs
    Invalid,      // settings or loop out of their ranges (a caller's mistake: the checks before catch them)
};

// Output frames [begin, end) of one part.
struct PartBounds {
    std::int64_t begin;  // first output frame of the part
    std::int64_t end;    // one past its last; begin when the part is empty
};

// One output planned: its length, its fade and its parts.
struct RenderPlan {
    AudioFormat format;       // of source and output
    std::int64_t dataOffset;  // absolute source offset of frame 0
    std::int64_t loopStart;   // first frame of the loop body
    std::int64_t loopEnd;     // one past its last frame
    LoopType loopType;        // how the passes after the first play the body
    std::int64_t frames;      // every frame after the header
    std::int64_t fadeFrames;  // the last fadeFrames of them are faded; fadeSeconds * rate
    std::int64_t fadeStart;   // frames - fadeFrames: the first faded frame
    FadePattern curve;        // the fade's curve
    std::array<PartBounds, kRenderParts> parts;  // the first pass, the later unfaded frames, the fade; or the
                                                 // first pass in two halves and the fade (see planRender)
    std::int64_t headerBytes = kWavHeaderBytes;  // the header's, before the samples
    bool rf64 = false;                           // the header is RF64's, with a ds64 chunk
    CarriedChunks tags{};                        // copied after the samples, in this order
    std::int64_t trailerBytes = 0;               // after the samples: a pad byte after odd sample
                                                 // data, then the tags, each with its pad byte
};

// Output frames of each pass after the first through a body of `body` frames: the body's, but one
// fewer for an alternating loop, which plays the frame it turns on once (a one-frame body stays
// one frame a pass, that frame).
constexpr std::int64_t framesPerLaterPass(LoopType type, std::int64_t body) {
    return type == LoopType::Alternating && body > 1 ? body - 1 : body;
}

// Output frames after which the frames past the first pass repeat: a pass, or for an alternating
// loop two (down, then up).
constexpr std::int64_t loopPeriodFrames(LoopType type, std::int64_t body) {
    return type == LoopType::Alternating && body > 1 ? 2 * (body - 1) : body;
}

// Plans input; None, with plan filled, when it can be rendered. The output has loopEnd +
// (passes - 1) * framesPerLaterPass frames, plus the fade's when it is appended. A first pass
// followed by no unfaded frames, whose source offsets lie differently from the output's within a
// page, is split at a piece boundary of the output near its middle between the first two parts.
LayoutProblem planRender(const RenderInput& input, RenderPlan& plan);

// A stretch of the output copied from one contiguous range of the source: source frames
// [from, from + frames), played up from `from` or, backward, down from the last of them; the
// first plainFrames played are as they are, the rest faded, the first faded one being frame
// fadeFrame of the fade.
struct SourceSpan {
    std::int64_t from;         // lowest source frame
    std::int64_t frames;       // > 0, never past the loop's end
    std::int64_t plainFrames;  // copied unfaded, 0..frames
    std::int64_t fadeFrame;    // the fade's frame number of the first faded one
    bool backward;             // played from frame from + frames - 1 down to from
};

// The span that output frame `at` starts, ending no later than output frame end (at < end <=
// plan.frames): the source from frame 0 to the loop's end, then the passes after it. With last
// = loopEnd - 1, a forward loop plays loopStart up to last each pass; a backward one last down
// to loopStart; an alternating one last - 1 down to loopStart, then loopStart + 1 up to last,
// and so on, turning at each end (a one-frame body: that frame each pass). An appended fade
// carries the same movement on.
SourceSpan spanAt(const RenderPlan& plan, std::int64_t at, std::int64_t end);
