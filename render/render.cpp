// SPDX-License-Identifier: MIT
// The layout of one output and its chunked copy.
#include "render/render.h"

#include <algorithm>
#include <cassert>

#include "wav/little_endian.h"
#include "wav/wav_header.h"

namespace {

// What every chunk of one render shares.
struct Transfer {
    const RenderInput& input;
    OutputFile& output;
    std::span<std::int16_t> buffer;
    std::int32_t frameBytes;   // bytes of one frame of the input's format
    std::int64_t chunkFrames;  // frames of one chunk: one second
    int& readError;            // the error number of a failed read, 0 when the source ended early
};

// Appends source frames [begin, end) in chunks of a second counted from begin, one absolute read
// each; fades every chunk in place first when curve is given, frame begin being frame fadeFrame
// of the fade.
RenderStatus transferFrames(const Transfer& t, std::int64_t begin, std::int64_t end, const FadeCurve* curve,
                            std::int64_t fadeFrame) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(t.buffer.data());
    for (std::int64_t pos = begin; pos < end; pos += t.chunkFrames) {
        const std::int64_t frames = end - pos < t.chunkFrames ? end - pos : t.chunkFrames;
        const auto length = static_cast<std::size_t>(frames * t.frameBytes);
        // Anything less than a full read means the checked source has changed under us.
        const std::int64_t offset = t.input.source.shift + t.input.dataStart + pos * t.frameBytes;
        t.readError = 0;
        if (readAt(t.input.source.file, offset, bytes, length, t.readError) != ReadResult::Ok) {
            return RenderStatus::ReadFailed;
        }
        if (curve != nullptr) {
            const std::size_t samples = length / kBytesPerSample;
            samplesFromLittleEndian(t.buffer.data(), samples);
            const auto first = static_cast<std::int32_t>(fadeFrame + (pos - begin));
            static_cast<void>(applyFade(t.buffer.data(), static_cast<std::int32_t>(frames), t.input.format.channels,
                                        first, *curve));
            samplesToLittleEndian(t.buffer.data(), samples);
        }
        if (!writeOutput(t.output, bytes, length)) return RenderStatus::WriteFailed;
    }
    return RenderStatus::Complete;
}

}  // namespace

OutputLength outputLength(const RenderInput& input) {
    assert(input.passes >= 1 && input.passes <= kMaxPasses);
    assert(input.fadeSeconds >= 0 && input.fadeSeconds <= kMaxFadeSeconds);
    assert((input.fadeSeconds == 0) == (input.placement == FadePlacement::None));
    assert(0 <= input.loopStart && input.loopStart < input.loopEnd);
    const std::int64_t body = input.loopEnd - input.loopStart;
    const std::int64_t fadeFrames = std::int64_t{input.fadeSeconds} * input.format.rate;
    std::int64_t frames = input.loopEnd + body * (input.passes - 1);
    if (input.placement == FadePlacement::Appended) frames += fadeFrames;
    return {frames, fadeFrames};
}

LayoutProblem checkLayout(const RenderInput& input) {
    const OutputLength length = outputLength(input);
    if (length.fadeFrames > length.frames) return LayoutProblem::FadeTooLong;
    if (length.frames > kMaxWavDataBytes / bytesPerFrame(input.format)) return LayoutProblem::TooLarge;
    return LayoutProblem::None;
}

RenderStatus renderTrack(const RenderInput& input, OutputFile& output, std::span<std::int16_t> buffer, int& readError) {
    assert(checkLayout(input) == LayoutProblem::None);
    assert(buffer.size() >= chunkSamples(input.format));
    const OutputLength length = outputLength(input);
    const Transfer t{input, output, buffer, bytesPerFrame(input.format), input.format.rate, readError};

    std::array<std::uint8_t, kWavHeaderBytes> header{};
    buildWavHeader(header, static_cast<std::uint32_t>(length.frames * t.frameBytes), input.format);
    if (!writeOutput(output, header.data(), header.size())) return RenderStatus::WriteFailed;

    FadeCurve curve{};
    if (length.fadeFrames > 0) curve = makeFadeCurve(input.curve, static_cast<std::int32_t>(length.fadeFrames));
    const std::int64_t fadeStart = length.frames - length.fadeFrames;

    // The output plays the source from frame 0 to the loop's end, then the loop body again and
    // again until it is long enough: the passes and, appended, as much more as the fade needs.
    // Each range is copied as it is, the part of it at or after fadeStart faded, with the fade's
    // frame number running on across ranges.
    std::int64_t written = 0;
    for (std::int64_t from = 0; written < length.frames; from = input.loopStart) {
        const std::int64_t rest = length.frames - written;
        const std::int64_t frames = input.loopEnd - from < rest ? input.loopEnd - from : rest;
        const std::int64_t plain = std::clamp(fadeStart - written, std::int64_t{0}, frames);
        RenderStatus status = transferFrames(t, from, from + plain, nullptr, 0);
        if (status == RenderStatus::Complete && plain < frames) {
            status = transferFrames(t, from + plain, from + frames, &curve, written + plain - fadeStart);
        }
        if (status != RenderStatus::Complete) return status;
        written += frames;
    }
    return RenderStatus::Complete;
}
