// SPDX-License-Identifier: MIT
// The plan of one output: its length, fade and parts, and the source spans each part copies.
#include "render/plan.h"

#include <algorithm>

#include "wav/wav_header.h"

LayoutProblem planRender(const RenderInput& input, RenderPlan& plan) {
    if (input.passes < 1 || input.passes > kMaxPasses || input.fadeSeconds < 0 ||
        input.fadeSeconds > kMaxFadeSeconds || (input.fadeSeconds == 0) != (input.placement == FadePlacement::None) ||
        input.loopStart < 0 || input.loopStart >= input.loopEnd || input.format.rate <= 0) {
        return LayoutProblem::Invalid;
    }
    const std::int64_t body = input.loopEnd - input.loopStart;
    const std::int64_t fadeFrames = std::int64_t{input.fadeSeconds} * input.format.rate;
    const std::int64_t frameBytes = bytesPerFrame(input.format);
    const std::int64_t perPass = framesPerLaterPass(input.loopType, body);
    // What follows the samples: a pad byte after odd data, each tag chunk with its own.
    std::int64_t tagBytes = 0;
    for (int i = 0; i < input.tags.count; ++i) {
        const std::int64_t size = input.tags.chunks[static_cast<std::size_t>(i)].size;
        tagBytes += 8 + size + (size & 1);
    }
    const std::int64_t riffHeaderBytes = wavHeaderBytes(input.format);
    // The most frames an RF64 file holds here, checked before each step so nothing overflows.
    const std::int64_t maxFrames = (kMaxRf64FileBytes - riffHeaderBytes - kDs64ChunkBytes - 1 - tagBytes) / frameBytes;
    if (input.loopEnd > maxFrames || (input.passes > 1 && perPass > (maxFrames - input.loopEnd) / (input.passes - 1))) {
        return LayoutProblem::TooLarge;
    }
    std::int64_t frames = input.loopEnd + perPass * (input.passes - 1);
    if (input.placement == FadePlacement::Appended) {
        if (fadeFrames > maxFrames - frames) return LayoutProblem::TooLarge;
        frames += fadeFrames;
    }
    if (fadeFrames > frames) return LayoutProblem::FadeTooLong;
    const std::int64_t dataBytes = frames * frameBytes;
    const std::int64_t trailerBytes = (dataBytes & 1) + tagBytes;
    const bool rf64 = needsRf64(riffHeaderBytes, dataBytes, trailerBytes);
    if (rf64 && !input.largeOutputs) return LayoutProblem::TooLarge;
    const std::int64_t fadeStart = frames - fadeFrames;
    const std::int64_t firstPassEnd = std::min(input.loopEnd, fadeStart);
    plan = {input.format, input.dataOffset, input.loopStart, input.loopEnd, input.loopType, frames, fadeFrames, fadeStart,
            input.curve, {PartBounds{0, firstPassEnd}, PartBounds{firstPassEnd, fadeStart}, PartBounds{fadeStart, frames}},
            riffHeaderBytes + (rf64 ? kDs64ChunkBytes : 0), rf64, input.tags, trailerBytes};
    const std::int64_t headerBytes = plan.headerBytes;
    // A first pass that no unfaded frames follow and that no kernel copy takes (its source and
    // output offsets lie differently within a page of any size) would be one thread's work alone:
    // its second half, from a piece boundary of the output, goes to the empty second part.
    if (firstPassEnd == fadeStart && (input.dataOffset - headerBytes) % kSmallestPageBytes != 0) {
        constexpr auto piece = static_cast<std::int64_t>(kPieceBytes);
        const std::int64_t boundary = (headerBytes + firstPassEnd * frameBytes / 2) / piece * piece;
        const std::int64_t middle = (boundary - headerBytes) / frameBytes;
        if (middle > 0) plan.parts = {PartBounds{0, middle}, PartBounds{middle, firstPassEnd}, plan.parts[2]};
    }
    return LayoutProblem::None;
}

SourceSpan spanAt(const RenderPlan& plan, std::int64_t at, std::int64_t end) {
    const std::int64_t body = plan.loopEnd - plan.loopStart;
    const std::int64_t period = loopPeriodFrames(plan.loopType, body);
    const std::int64_t phase = at < plan.loopEnd ? 0 : (at - plan.loopEnd) % period;
    // The run of frames in one direction that output frame at lies in: [low, high) of the
    // source, and how far into it at lies (counted from high down, when backward).
    std::int64_t low = plan.loopStart;
    std::int64_t high = plan.loopEnd;
    std::int64_t into = phase;
    bool backward = false;
    if (at < plan.loopEnd) {
        low = 0;
        into = at;
    } else if (plan.loopType == LoopType::Backward) {
        backward = true;
    } else if (plan.loopType == LoopType::Alternating && body > 1) {
        backward = phase < body - 1;  // down from the frame before the last to the first
        if (backward) {
            high = plan.loopEnd - 1;
        } else {                      // then up from the one after the first to the last
            low = plan.loopStart + 1;
            into = phase - (body - 1);
        }
    }
    const std::int64_t frames = std::min(high - low - into, end - at);
    const std::int64_t from = backward ? high - into - frames : low + into;
    const std::int64_t plain = std::clamp(plan.fadeStart - at, std::int64_t{0}, frames);
    return {from, frames, plain, at + plain - plan.fadeStart, backward};
}
