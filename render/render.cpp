// SPDX-License-Identifier: MIT
// The layout of one output and its chunked copy.
#include "render/render.h"

#include <cassert>

#include "wav/little_endian.h"
#include "wav/wav_header.h"

namespace {

static_assert(kChannels <= kMaxFadeChannels, "the fade scales frames of the output's format");

// A half-open range [begin, end) of absolute source offsets.
struct SourceSpan {
    std::int64_t begin;
    std::int64_t end;
};

// The complete layout of one output: data length, passes in order, fade span.
struct RenderPlan {
    std::int64_t dataBytes;         // sample bytes after the header
    std::int32_t passCount;         // number of used entries in passes
    SourceSpan passes[kMaxPasses];  // copied unchanged, in order
    SourceSpan fade;                // attenuated after the passes; empty when there is no fade
};

RenderPlan planTrack(const RenderInput& input) {
    assert(input.passes >= 1 && input.passes <= kMaxPasses);
    assert(input.fadeSeconds >= 0 && input.fadeSeconds <= kMaxFadeSeconds);
    assert((input.fadeSeconds == 0) == (input.placement == FadePlacement::None));
    const std::int64_t body = input.loopEnd - input.loopStart;
    const std::int64_t fadeBytes = std::int64_t{input.fadeSeconds} * kBytesPerSecond;

    RenderPlan plan{};
    plan.dataBytes = (input.loopEnd - input.dataStart) + body * (input.passes - 1);
    if (input.placement == FadePlacement::Appended) plan.dataBytes += fadeBytes;

    plan.passCount = input.passes;
    for (std::int32_t k = 0; k < input.passes; ++k) {
        plan.passes[k].begin = k == 0 ? input.dataStart : input.loopStart;
        plan.passes[k].end = input.loopEnd;
    }
    switch (input.placement) {
        case FadePlacement::OverEnd:
            plan.passes[input.passes - 1].end = input.loopEnd - fadeBytes;
            plan.fade = {input.loopEnd - fadeBytes, input.loopEnd};
            break;
        case FadePlacement::Appended: plan.fade = {input.loopStart, input.loopStart + fadeBytes}; break;
        case FadePlacement::None: plan.fade = {input.loopStart, input.loopStart}; break;
    }
    return plan;
}

// Reads exactly bytes at offset pos; anything less is a failure, since the source was checked to
// be long enough and so must have changed under us.
bool readChunk(SourceStream source, std::int64_t pos, std::int32_t bytes, ChunkBuffer& buffer) {
    auto* into = reinterpret_cast<std::uint8_t*>(buffer.data());
    return readAt(source.file, pos + source.shift, into, static_cast<std::size_t>(bytes)) == ReadResult::Ok;
}

// The one chunk loop of every span, one absolute read and one chunk per second counted from
// begin; fades each chunk in place first when curve is given.
RenderStatus transferSpan(SourceStream source, std::FILE* output, SourceSpan span, ChunkBuffer& buffer,
                          const FadeCurve* curve) {
    assert((span.end - span.begin) % kBytesPerFrame == 0);
    for (std::int64_t pos = span.begin; pos < span.end; pos += kChunkBytes) {
        const std::int64_t rest = span.end - pos;
        const std::int32_t len = rest >= kChunkBytes ? kChunkBytes : static_cast<std::int32_t>(rest);
        if (!readChunk(source, pos, len, buffer)) return RenderStatus::ReadFailed;
        if (curve != nullptr) {
            const auto samples = static_cast<std::size_t>(len / kBytesPerSample);
            samplesFromLittleEndian(buffer.data(), samples);
            const auto firstFrame = static_cast<std::int32_t>((pos - span.begin) / kBytesPerFrame);
            static_cast<void>(applyFade(buffer.data(), len / kBytesPerFrame, kChannels, firstFrame, *curve));
            samplesToLittleEndian(buffer.data(), samples);
        }
        const auto bytes = static_cast<std::size_t>(len);
        if (std::fwrite(buffer.data(), 1, bytes, output) != bytes) return RenderStatus::WriteFailed;
    }
    return RenderStatus::Complete;
}

}  // namespace

RenderStatus renderTrack(const RenderInput& input, std::FILE* output, ChunkBuffer& buffer) {
    const RenderPlan plan = planTrack(input);
    assert(plan.dataBytes <= kMaxWavDataBytes);

    std::array<std::uint8_t, kWavHeaderBytes> header{};
    buildWavHeader(header, static_cast<std::uint32_t>(plan.dataBytes));
    if (std::fwrite(header.data(), 1, header.size(), output) != header.size()) return RenderStatus::WriteFailed;

    for (std::int32_t k = 0; k < plan.passCount; ++k) {
        const RenderStatus status = transferSpan(input.source, output, plan.passes[k], buffer, nullptr);
        if (status != RenderStatus::Complete) return status;
    }
    if (input.placement == FadePlacement::None) return RenderStatus::Complete;
    // The curve spans exactly the planned fade: its frame count comes from the span itself.
    const auto fadeFrames = static_cast<std::int32_t>((plan.fade.end - plan.fade.begin) / kBytesPerFrame);
    assert(fadeFrames == input.fadeSeconds * kSampleRate);
    const FadeCurve curve = makeFadeCurve(input.curve, fadeFrames);
    return transferSpan(input.source, output, plan.fade, buffer, &curve);
}
