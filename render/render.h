// SPDX-License-Identifier: MIT
// Lays out one output (introduction, passes, fade) in frames of its format and copies it in
// chunks of one second, in up to three parts at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "fade/fade.h"
#include "platform/outputs.h"
#include "render/limits.h"
#include "wav/format.h"
#include "wav/source.h"

// Samples in the transfer unit of all copying, one second of format.
constexpr std::size_t chunkSamples(AudioFormat format) {
    return static_cast<std::size_t>(format.rate) * static_cast<std::size_t>(format.channels);
}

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

// Everything one render needs; nothing in it belongs to the catalogue.
struct RenderInput {
    AudioFormat format;        // of the source's samples and of the output
    std::int64_t dataStart;    // source offset, as the stream counts it, of frame 0 (the introduction's)
    std::int64_t loopStart;    // frame number of the loop body's first frame
    std::int64_t loopEnd;      // frame number one past the loop body's last frame, > loopStart
    SourceStream source;       // as the source check returned it, its shift applied to every offset
    std::int32_t passes;       // passes through the loop body, 1..kMaxPasses
    std::int32_t fadeSeconds;  // 0..kMaxFadeSeconds, and 0 exactly when placement is None
    FadePlacement placement;   // where the fade lies
    FadePattern curve;         // the fade's curve
};

// The length of an output in frames, and of the fade that ends it.
struct OutputLength {
    std::int64_t frames;      // every frame after the header
    std::int64_t fadeFrames;  // the last fadeFrames of them are faded; fadeSeconds * rate
};

// The output length of a validated input.
OutputLength outputLength(const RenderInput& input);

// Why an input cannot be rendered whatever its source holds, or None.
enum class LayoutProblem {
    None,
    FadeTooLong,  // a fade over the end that is longer than the whole output
    TooLarge,     // more sample data than a WAV header can announce
};

// Checks an input's layout before anything is created for it.
LayoutProblem checkLayout(const RenderInput& input);

// How a render ended; a later failure never hides an earlier one.
enum class RenderStatus {
    Complete,     // every byte came from the source and reached the output
    ReadFailed,   // the source could not be read in full; the output is unusable
    WriteFailed,  // the output could not be written; it is unusable
};

// Writes header, passes and fade to output, a new empty file, for an input that passed
// checkLayout; buffer holds at least renderBufferSamples(input.format). Reads the source by
// absolute positions and leaves both files open; unfaded spans are copied inside the kernel where
// the system can (copyInKernel), the rest through the buffer. Each part stops at its first read
// or write failure; a source that ends early is a read failure. The first failure in the
// output's order is returned: readError is then the read's error number, or 0 when the source
// ended early; writeError that of a failed write.
//
// The parts run at once, on threads of their own where the system has them (runTogether), and
// share only what none of them changes: the input (the source's descriptor, read at offsets
// only), the output's identity (written at offsets only), the fade curve and the bounds. Each
// part owns its own chunk of the buffer, its own OutputCursor (offset, writeback, write error),
// its read error and its status; renderTrack reads them only once every part has ended. Nothing
// else is touched while they run: no stream position, no global, no line printed.
RenderStatus renderTrack(const RenderInput& input, const OutputFile& output, std::span<std::int16_t> buffer,
                         int& readError, int& writeError);
