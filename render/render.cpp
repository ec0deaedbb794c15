// SPDX-License-Identifier: MIT
// The layout of one output and its copy: in the kernel where it can, else in chunks of a second,
// in up to three parts at once.
#include "render/render.h"

#include <algorithm>
#include <cassert>

#include "platform/process.h"
#include "wav/little_endian.h"
#include "wav/wav_header.h"

namespace {

// What every chunk of one part of a render shares.
struct Transfer {
    const RenderInput& input;
    const OutputFile& output;        // the file, shared by every part
    OutputCursor cursor;             // the part's own place in it, writeback and write error
    std::span<std::int16_t> buffer;  // the part's own chunk
    std::int32_t frameBytes;         // bytes of one frame of the input's format
    std::int64_t chunkFrames;        // frames of one chunk: one second
    int readError;                   // the error number of a failed read, 0 when the source ended early
    bool kernelCopy;                 // unfaded spans go through the kernel until it says it cannot
};

// The absolute file offset of source frame pos.
std::int64_t offsetOf(const Transfer& t, std::int64_t pos) {
    return t.input.source.shift + t.input.dataStart + pos * t.frameBytes;
}

// Reads length bytes at offset into the buffer; anything less than a full read means the checked
// source has changed under us.
bool readChunk(Transfer& t, std::int64_t offset, std::size_t length) {
    t.readError = 0;
    return readAt(t.input.source.file, offset, reinterpret_cast<std::uint8_t*>(t.buffer.data()), length, t.readError) ==
           ReadResult::Ok;
}

// Writes source bytes [offset, offset + count) unchanged at the part's place, through its chunk,
// one second at a time, one absolute read each.
RenderStatus copyThroughBuffer(Transfer& t, std::int64_t offset, std::int64_t count) {
    const std::int64_t chunk = t.chunkFrames * t.frameBytes;
    for (std::int64_t done = 0; done < count; done += chunk) {
        const auto length = static_cast<std::size_t>(count - done < chunk ? count - done : chunk);
        if (!readChunk(t, offset + done, length)) return RenderStatus::ReadFailed;
        if (!writeOutput(t.output, t.cursor, t.buffer.data(), length)) return RenderStatus::WriteFailed;
    }
    return RenderStatus::Complete;
}

// Writes source frames [begin, end) unchanged at the part's place: inside the kernel where it
// can, else (or for whatever it left) through the chunk, which also tells a read failure from a
// write failure.
RenderStatus copyFrames(Transfer& t, std::int64_t begin, std::int64_t end) {
    const std::int64_t offset = offsetOf(t, begin);
    const std::int64_t count = (end - begin) * t.frameBytes;
    std::int64_t copied = 0;
    if (t.kernelCopy && count > 0) {
        switch (copyInKernel(t.input.source.file, offset, t.output, t.cursor, count, copied)) {
            case KernelCopy::Done: return RenderStatus::Complete;
            case KernelCopy::NotHere: t.kernelCopy = false; break;
            case KernelCopy::Slower:
            case KernelCopy::Stopped: break;
        }
    }
    return copyThroughBuffer(t, offset + copied, count - copied);
}

// Writes source frames [begin, end) faded at the part's place, in chunks of a second counted from
// begin, one absolute read each, frame begin being frame fadeFrame of the fade.
RenderStatus fadeFrames(Transfer& t, std::int64_t begin, std::int64_t end, const FadeCurve& curve,
                        std::int64_t fadeFrame) {
    for (std::int64_t pos = begin; pos < end; pos += t.chunkFrames) {
        const std::int64_t frames = end - pos < t.chunkFrames ? end - pos : t.chunkFrames;
        const auto length = static_cast<std::size_t>(frames * t.frameBytes);
        if (!readChunk(t, offsetOf(t, pos), length)) return RenderStatus::ReadFailed;
        const std::size_t samples = length / kBytesPerSample;
        samplesFromLittleEndian(t.buffer.data(), samples);
        const auto first = static_cast<std::int32_t>(fadeFrame + (pos - begin));
        static_cast<void>(applyFade(t.buffer.data(), static_cast<std::int32_t>(frames), t.input.format.channels, first, curve));
        samplesToLittleEndian(t.buffer.data(), samples);
        if (!writeOutput(t.output, t.cursor, t.buffer.data(), length)) return RenderStatus::WriteFailed;
    }
    return RenderStatus::Complete;
}

// One part of the output: frames [begin, end) of it, those at or after fadeStart faded.
struct Part {
    Transfer transfer;
    const FadeCurve* curve;
    std::int64_t begin;
    std::int64_t end;
    std::int64_t fadeStart;
    RenderStatus status;
};

// Renders a part. The output plays the source from frame 0 to the loop's end, then the loop body
// again and again until it is long enough: the passes and, appended, as much more as the fade
// needs. Each range of it is copied as it is, the part of it at or after fadeStart faded, with
// the fade's frame number running on across ranges.
void renderPart(void* context) {
    Part& part = *static_cast<Part*>(context);
    Transfer& t = part.transfer;
    const RenderInput& input = t.input;
    const std::int64_t body = input.loopEnd - input.loopStart;
    for (std::int64_t written = part.begin; written < part.end;) {
        const std::int64_t from = written < input.loopEnd ? written : input.loopStart + (written - input.loopEnd) % body;
        const std::int64_t frames = std::min(input.loopEnd - from, part.end - written);
        const std::int64_t plain = std::clamp(part.fadeStart - written, std::int64_t{0}, frames);
        part.status = copyFrames(t, from, from + plain);
        if (part.status == RenderStatus::Complete && plain < frames) {
            part.status = fadeFrames(t, from + plain, from + frames, *part.curve, written + plain - part.fadeStart);
        }
        if (part.status != RenderStatus::Complete) return;
        written += frames;
    }
    startWriteback(t.output, t.cursor);  // a part that ends before the others leaves no tail to the flush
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

RenderStatus renderTrack(const RenderInput& input, const OutputFile& output, std::span<std::int16_t> buffer,
                         int& readError, int& writeError) {
    assert(checkLayout(input) == LayoutProblem::None);
    assert(buffer.size() >= renderBufferSamples(input.format));
    const OutputLength length = outputLength(input);
    const std::int32_t frameBytes = bytesPerFrame(input.format);

    std::array<std::uint8_t, kWavHeaderBytes> header{};
    buildWavHeader(header, static_cast<std::uint32_t>(length.frames * frameBytes), input.format);
    OutputCursor head = cursorAt(0);
    if (!writeOutput(output, head, header.data(), header.size())) {
        writeError = head.error;
        return RenderStatus::WriteFailed;
    }
    reserveOutput(output, head.offset, length.frames * frameBytes);

    FadeCurve curve{};
    if (length.fadeFrames > 0) curve = makeFadeCurve(input.curve, static_cast<std::int32_t>(length.fadeFrames));
    const std::int64_t fadeStart = length.frames - length.fadeFrames;

    // Three parts, at once where the system can: the first pass, which the kernel copies where it
    // can (its offsets lie alike in source and output); the rest of the unfaded frames, through a
    // buffer; the fade, through another. What each may touch is said in render.h.
    static_assert(kRenderParts <= kMaxJobs);
    const std::int64_t bounds[kRenderParts + 1] = {0, std::min(input.loopEnd, fadeStart), fadeStart, length.frames};
    const std::size_t chunk = chunkSamples(input.format);
    const auto part = [&](int i) {
        const std::size_t first = static_cast<std::size_t>(i) * chunk;
        return Part{{input, output, cursorAt(head.offset + bounds[i] * frameBytes), buffer.subspan(first, chunk),
                     frameBytes, input.format.rate, 0, true},
                    &curve, bounds[i], bounds[i + 1], fadeStart, RenderStatus::Complete};
    };
    Part parts[kRenderParts] = {part(0), part(1), part(2)};
    Job jobs[kRenderParts];
    int count = 0;
    for (Part& p : parts) {
        if (p.begin < p.end) jobs[count++] = {renderPart, &p};
    }
    runTogether(jobs, count);

    // The first part in the output's order that failed, as a render in one pass would have met it.
    for (const Part& p : parts) {
        if (p.status == RenderStatus::Complete) continue;
        readError = p.transfer.readError;
        writeError = p.transfer.cursor.error;
        return p.status;
    }
    return RenderStatus::Complete;
}
