// SPDX-License-Identifier: MIT
// Lays out one output (introduction, passes, fade span) and copies it in one-second chunks.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "fade/fade.h"
#include "render/limits.h"
#include "wav/format.h"
#include "wav/source.h"

// Transfer unit of all copying: one second, whole frames.
inline constexpr std::int32_t kChunkBytes = kBytesPerSecond;
static_assert(kChunkBytes % kBytesPerFrame == 0, "a chunk holds whole frames");

// The one transfer buffer of a run, as host-order samples once a fade has decoded them.
using ChunkBuffer = std::array<std::int16_t, kChunkBytes / kBytesPerSample>;

// Where the fade lies, if anywhere.
enum class FadePlacement {
    None,      // no fade
    OverEnd,   // over the last fadeSeconds of the last pass; the length stays the same
    Appended,  // after the last pass, over the first fadeSeconds of one more pass
};

// Everything one render needs; nothing in it belongs to the catalogue.
struct RenderInput {
    std::int64_t dataStart;   // absolute source offset of the first sample byte (the introduction)
    std::int64_t loopStart;   // absolute offset of the loop body's first byte
    std::int64_t loopEnd;     // absolute offset one past the loop body; frames all through
    SourceStream source;      // as the source check returned it, its shift applied to every offset
    std::int32_t passes;      // passes through the loop body, 1..kMaxPasses
    std::int32_t fadeSeconds; // 0..kMaxFadeSeconds, and 0 exactly when placement is None
    FadePlacement placement;  // where the fade lies
    FadePattern curve;        // the fade's curve
};

// How a render ended; a later failure never hides an earlier one.
enum class RenderStatus {
    Complete,     // every byte came from the source and reached the output
    ReadFailed,   // the source could not be read in full; the output is unusable
    WriteFailed,  // the output could not be written; it is unusable
};

// Writes header, passes and fade span to output, which is at its start; reads the source by
// absolute positions and leaves both streams open. Stops at the first read or write failure;
// a source that ends early is a read failure.
RenderStatus renderTrack(const RenderInput& input, std::FILE* output, ChunkBuffer& buffer);
