// SPDX-License-Identifier: MIT
// The execution of a plan: the output's header, then its parts copied from the source in pieces
// aligned in the output (in the kernel where it can), a short loop body repeated from memory, in
// up to three parts, two or three at once; then the source's tags.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "platform/outputs.h"
#include "render/plan.h"

// How a render ended; a later failure never hides an earlier one.
enum class RenderStatus {
    Complete,     // every byte came from the source and reached the output
    ReadFailed,   // the source could not be read in full; the output is unusable
    WriteFailed,  // the output could not be written; it is unusable
};

// Writes header (RIFF, or RF64 where plan says), passes and fade of plan (from planRender) to
// output, a new empty file, from source, then the tag chunks plan carries, read from the source
// like the samples; buffer holds at least renderBufferSamples(plan.format). Reads the source by absolute
// positions and leaves both files open; unfaded spans are copied inside the kernel where the
// system can (copyInKernel), the rest through the buffer, backward runs reversed there frame by
// frame. A loop whose period (loopPeriodFrames) fits twice in a part's chunk is read once by each
// part that repeats it, laid out as one period, and written, or faded, from copies of it side by
// side in the chunk, so the work follows the output's length, not its passes. Each part stops at
// its first read or write failure; a source that ends early is a read failure. The first failure
// in the output's order is returned: readError is then the read's error number, or 0 when the
// source ended early; writeError that of a failed write.
//
// The parts run at once, on threads of their own where the system has them (runTogether), except
// that the first pass and the later unfaded frames are rendered one after the other by one
// thread (the first pass split in halves excepted), and share only what none of them changes: the plan, the source's descriptor (read at offsets
// only), the output's identity (written at offsets only) and the fade curve. Each part owns its
// chunk of the buffer, its OutputCursor (offset, writeback, write error), its read error and its
// status; renderTrack reads them only once every part has ended. Nothing else is touched while
// they run: no stream position, no global, no line printed, no interrupt held. Beside them runs
// only the driver's forgetCachedFile, on the final name's file, and its removal of what killed
// runs left in the folder, which touch none of this.
RenderStatus renderTrack(const RenderPlan& plan, std::FILE* source, const OutputFile& output,
                         std::span<std::int16_t> buffer, int& readError, int& writeError);
