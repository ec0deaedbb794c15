// SPDX-License-Identifier: MIT
// The one owner of a source: it opens and checks it, and a render job plans, renders, checks that
// the source did not change meanwhile, closes it and puts the output in place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "driver/publication.h"
#include "driver/settings.h"
#include "platform/sources.h"
#include "render/plan.h"
#include "wav/source.h"

// An opened and checked source; file is open, until closeSource, only when checked.problem is None.
struct OpenedSource {
    std::FILE* file;        // the open file
    FileStamp stamp;        // its size and times when it was opened
    CheckedSource checked;  // what the check found, or why it is refused
};

// Opens name, never a FIFO or a device, and checks it against needs; closes it again on any
// problem.
OpenedSource openSource(const char* name, const SourceNeeds& needs);

// Closes an open source; read-only, so nothing is lost on close.
void closeSource(OpenedSource& source);

// Where the source's introduction and loop lie, in frames of its format from its data's start.
struct SourceLoop {
    std::int64_t loopStart;  // first frame of the loop body
    std::int64_t loopEnd;    // one past its last frame
    LoopType type = LoopType::Forward;  // how the passes after the first play the body
};

// What the renderer needs for a checked source and validated settings: the fade's sign decoded
// here, for every program.
RenderInput renderInputFor(const CheckedSource& source, SourceLoop loop, const RenderSettings& settings);

// Checks an output before its render: the cause when it must not be created, else nullptr.
struct OutputRefusal {
    const char* (*check)(const void* context);  // the cause, or nullptr when the output may be made
    const void* context;                         // what check looks at
    // The cause when the output is the very file the job before placed, which check cannot see
    // while that is still being published; nullptr: never refused for it.
    const char* clashCause;
};

// One source to render into one output.
struct RenderJob {
    const char* programName;         // starts every cause line
    const char* sourceName;          // as the lines name it
    OpenedSource& source;            // open and checked; the job closes it
    SourceLoop loop;                 // where its loop lies
    const RenderSettings& settings;  // validated
    const char* outputName;          // nullptr when there was no memory for it
    OutputRefusal refusal;           // check may be nullptr: nothing refuses the output
    std::span<std::int16_t> buffer;  // at least renderBufferSamples of the source's format
    bool dryRun = false;             // stop after the checks: nothing created, no "Create" line
    PlacedHook placed{nullptr, nullptr};  // run once the output is in place
};

// Plans the render (printing why it cannot be, if so), refuses the output if the job says so,
// else prints the "Create" line (announceOutput), writes the render to a temporary output and,
// unless the source changed meanwhile, hands it over to be put in place behind the next render
// (publishOutput); closes the source on every path; prints the line of any failure and its
// cause, after the lines of the job before. True only when the output is complete and handed
// over (in a dry run: when every check before the "Create" line passed); whether every output
// handed over was put in place, everyOutputPlaced says.
bool runRenderJob(const RenderJob& job);
