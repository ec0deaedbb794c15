// Lays out one output (introduction, passes, fade span) and copies it in one-second chunks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "catalogue/catalogue.h"
#include "driver/settings.h"
#include "render/audio.h"

// How a render ended, from best to worst; a worse status wins when two combine.
enum class RenderStatus {
    Complete,     // every byte came from the source and reached the output
    SourceShort,  // the source ended early; the missing bytes were written as silence
    ReadFailed,   // the source could not be read; the output is unusable
    WriteFailed,  // the output could not be written; it is unusable
};

// A half-open range [begin, end) of absolute source offsets.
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

struct FadeCurve;  // a fade curve and its span length; render/fade.h

// Appends source bytes [begin, end) to output, one absolute seek and one chunk per second counted
// from begin; each chunk is faded in place first when fade is given.
RenderStatus transferSpan(std::FILE* source, std::FILE* output, std::int32_t begin, std::int32_t end,
                          ChunkBuffer& buffer, const FadeCurve* fade);

// Appends source bytes [begin, end) to output unchanged, chunked as transferSpan does.
RenderStatus copySpan(std::FILE* source, std::FILE* output, std::int32_t begin, std::int32_t end,
                      ChunkBuffer& buffer);

// Writes header, passes and fade span of row to output (both streams at their start, left open);
// stops at the first read or write failure.
RenderStatus renderTrack(const TrackEntry& row, const RenderSettings& settings, std::FILE* source,
                         std::FILE* output, ChunkBuffer& buffer);

// The worse of two statuses.
RenderStatus worse(RenderStatus a, RenderStatus b);
