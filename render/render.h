// Lays out one output (introduction, passes, fade span) and copies it in one-second chunks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "catalogue/catalogue.h"
#include "render/audio.h"
#include "render/render_settings.h"

// A half-open range [begin, end) of absolute source offsets, as the catalogue counts them.
struct SourceSpan {
    std::int32_t begin;
    std::int32_t end;
};

// The complete layout of one output: data length, passes in order, fade span.
struct RenderPlan {
    std::int32_t dataBytes;   // sample bytes after the header
    std::int32_t passCount;   // number of used entries in passes
    SourceSpan passes[10];    // copied unchanged, in order
    SourceSpan fade;          // attenuated after the passes; empty when there is no fade
};

// The layout for a normalised row and validated settings.
RenderPlan planTrack(const TrackEntry& row, const RenderSettings& settings);

// An open source and the distance from where the catalogue places its sample data to where the
// file really has it (extra chunks before the data).
struct SourceStream {
    std::FILE* file;
    std::int64_t shift;  // added to every catalogue offset before seeking
};

// Appends source bytes [begin, end) to output unchanged, one absolute seek and one chunk per
// second counted from begin.
RenderStatus copySpan(SourceStream source, std::FILE* output, std::int32_t begin, std::int32_t end,
                      ChunkBuffer& buffer);

// Appends source bytes [fadeBegin, fadeEnd) chunked as copySpan does, every frame scaled by the
// gain of the settings' curve; an empty span writes nothing.
RenderStatus writeFadeSpan(SourceStream source, std::FILE* output, std::int32_t fadeBegin, std::int32_t fadeEnd,
                           const RenderSettings& settings, ChunkBuffer& buffer);

// Writes header, passes and fade span of row to output (both streams at their start, left open);
// stops at the first read or write failure, and a source that ends early is a read failure.
RenderStatus renderTrack(const TrackEntry& row, const RenderSettings& settings, SourceStream source,
                         std::FILE* output, ChunkBuffer& buffer);
