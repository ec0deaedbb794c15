// SPDX-License-Identifier: MIT
// One source rendered into its output: the render, the check that the source did not change
// meanwhile, and the output put in place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "driver/settings.h"
#include "render/render.h"
#include "wav/source.h"

// Where a checked source's introduction and loop lie, in frames of its format.
struct SourceRange {
    AudioFormat format;       // of its samples
    std::int64_t dataStart;   // stream offset of frame 0
    std::int64_t loopStart;   // first frame of the loop body
    std::int64_t loopEnd;     // one past its last frame
    SourceStream stream;      // the open source
};

// What the renderer needs for a source and validated settings: the fade's sign decoded here, for
// every program.
RenderInput renderInputFor(const SourceRange& source, const RenderSettings& settings);

// Prints the "Create" line, writes the render of input to a temporary output and puts it in place
// under outputName, unless the source (sourceFile, opened with stamp) changed meanwhile; closes
// the source; prints the line of any failure and its cause, sourceError then set when reading
// was the cause. True only when the output is complete and in place.
bool renderToOutput(const char* programName, const char* sourceName, std::FILE* sourceFile, const FileStamp& stamp,
                    int& sourceError, const char* outputName, const RenderInput& input,
                    std::span<std::int16_t> buffer);
