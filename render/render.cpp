// SPDX-License-Identifier: MIT
// The copy of a planned output: in the kernel where it can, else in aligned pieces (a short
// loop body read once and repeated in its chunk), in up to three parts at once.
#include "render/render.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/process.h"
#include "platform/sources.h"
#include "wav/little_endian.h"
#include "wav/wav_header.h"

namespace {

// What every chunk of one part of a render shares.
struct Transfer {
    const RenderPlan& plan;
    std::FILE* source;               // read at offsets only
    const OutputFile& output;        // the file, shared by every part
    OutputCursor cursor;             // the part's own place in it, writeback and write error
    std::span<std::int16_t> buffer;  // the part's own chunk
    std::int32_t frameBytes;         // bytes of one frame of the input's format
    std::int64_t chunkFrames;        // frames of one chunk: one piece
    int readError;                   // the error number of a failed read, 0 when the source ended early
    bool kernelCopy;                 // unfaded spans go through the kernel until it says it cannot
};

// The absolute file offset of source frame pos.
std::int64_t offsetOf(const Transfer& t, std::int64_t pos) {
    return t.plan.dataOffset + pos * t.frameBytes;
}

// Reads length bytes at offset into the buffer; anything less than a full read means the checked
// source has changed under us.
bool readChunk(Transfer& t, std::int64_t offset, std::size_t length) {
    t.readError = 0;
    std::size_t got = 0;
    return readFileAt(t.source, offset, t.buffer.data(), length, got, t.readError) && got == length;
}

// Frames from the part's place in the output to the output's next multiple of a piece, so that
// every later write covers one aligned piece; a whole piece where frames do not meet it.
std::int64_t framesToBoundary(const Transfer& t) {
    constexpr auto piece = static_cast<std::int64_t>(kPieceBytes);
    const std::int64_t frames = (piece - t.cursor.offset % piece) / t.frameBytes;
    return frames > 0 ? frames : t.chunkFrames;
}

// Writes source bytes [offset, offset + count) unchanged at the part's place, through its chunk,
// up to the output's next piece boundary, then a piece at a time, one absolute read each.
RenderStatus copyThroughBuffer(Transfer& t, std::int64_t offset, std::int64_t count) {
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t room = framesToBoundary(t) * t.frameBytes;
        const auto length = static_cast<std::size_t>(count - done < room ? count - done : room);
        if (!readChunk(t, offset + done, length)) return RenderStatus::ReadFailed;
        if (!writeOutput(t.output, t.cursor, t.buffer.data(), length)) return RenderStatus::WriteFailed;
        done += static_cast<std::int64_t>(length);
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
        switch (copyInKernel(t.source, offset, t.output, t.cursor, count, copied)) {
            case KernelCopy::Done: return RenderStatus::Complete;
            case KernelCopy::NotHere: t.kernelCopy = false; break;
            case KernelCopy::Slower:
            case KernelCopy::Stopped: break;
        }
    }
    return copyThroughBuffer(t, offset + copied, count - copied);
}

// Writes source frames [begin, end) faded at the part's place, in pieces ending at the output's
// piece boundaries, one absolute read each, frame begin being frame fadeFrame of the fade.
RenderStatus copyFaded(Transfer& t, std::int64_t begin, std::int64_t end, const FadeCurve& curve,
                       std::int64_t fadeFrame) {
    for (std::int64_t pos = begin, frames = 0; pos < end; pos += frames) {
        const std::int64_t room = framesToBoundary(t);
        frames = end - pos < room ? end - pos : room;
        const auto length = static_cast<std::size_t>(frames * t.frameBytes);
        if (!readChunk(t, offsetOf(t, pos), length)) return RenderStatus::ReadFailed;
        const std::size_t samples = length / kBytesPerSample;
        samplesFromLittleEndian(t.buffer.data(), samples);
        const auto first = static_cast<std::int32_t>(fadeFrame + (pos - begin));
        static_cast<void>(applyFade(t.buffer.data(), static_cast<std::int32_t>(frames), t.plan.format.channels, first, curve));
        samplesToLittleEndian(t.buffer.data(), samples);
        if (!writeOutput(t.output, t.cursor, t.buffer.data(), length)) return RenderStatus::WriteFailed;
    }
    return RenderStatus::Complete;
}

// Fills count bytes of dst with the body's bytes repeated, starting phase bytes into it; the
// body's bytes lie at pattern and dst may begin where pattern does (phase 0). Doubling what it
// has written keeps the work to a few calls whatever the body's length.
void repeatInto(std::uint8_t* dst, const std::uint8_t* pattern, std::size_t bodyBytes, std::size_t phase,
                std::size_t count) {
    const std::size_t head = std::min(count, bodyBytes - phase);
    if (dst != pattern + phase) std::memmove(dst, pattern + phase, head);
    std::size_t done = head;
    if (done < count && phase > 0) {
        const std::size_t rest = std::min(count - done, phase);
        std::memmove(dst + done, pattern, rest);
        done += rest;
    }
    while (done < count) {  // done is a whole number of bodies from here on
        const std::size_t more = std::min(done, count - done);
        std::memcpy(dst + done, dst, more);
        done += more;
    }
}

// Whether a part repeats the loop body from its buffer instead of reading it for every pass: a
// body that fits twice in the part's chunk, so that each write still carries half a chunk or more.
bool repeatsInMemory(const Transfer& t) { return 2 * (t.plan.loopEnd - t.plan.loopStart) <= t.chunkFrames; }

// Writes output frames [at, end), all past the first pass, from the loop body read once into the
// part's chunk: the unfaded ones from copies of the body side by side, the faded ones from the
// body repeated into the rest of the chunk and faded there, output frame fadeStart being the
// fade's frame 0.
RenderStatus repeatBody(Transfer& t, std::int64_t at, std::int64_t end, const FadeCurve& curve) {
    const std::int64_t body = t.plan.loopEnd - t.plan.loopStart;
    const auto bodyBytes = static_cast<std::size_t>(body * t.frameBytes);
    auto* bytes = reinterpret_cast<std::uint8_t*>(t.buffer.data());
    if (!readChunk(t, offsetOf(t, t.plan.loopStart), bodyBytes)) return RenderStatus::ReadFailed;
    const auto phaseOf = [&](std::int64_t pos) { return (pos - t.plan.loopEnd) % body; };

    const std::int64_t plainEnd = std::min(end, t.plan.fadeStart);
    if (at < plainEnd) {
        const std::int64_t window = t.chunkFrames / body * body;
        repeatInto(bytes, bytes, bodyBytes, 0, static_cast<std::size_t>(window * t.frameBytes));
        for (; at < plainEnd;) {
            const std::int64_t phase = phaseOf(at);
            const std::int64_t frames = std::min(plainEnd - at, window - phase);
            if (!writeOutput(t.output, t.cursor, bytes + phase * t.frameBytes, static_cast<std::size_t>(frames * t.frameBytes))) {
                return RenderStatus::WriteFailed;
            }
            at += frames;
        }
    }

    // The faded frames: the body stays at the chunk's start, each piece is built after it.
    std::int16_t* work = t.buffer.data() + bodyBytes / kBytesPerSample;
    const std::int64_t room = t.chunkFrames - body;
    for (; at < end;) {
        const std::int64_t frames = std::min(end - at, room);
        const auto length = static_cast<std::size_t>(frames * t.frameBytes);
        repeatInto(reinterpret_cast<std::uint8_t*>(work), bytes, bodyBytes, static_cast<std::size_t>(phaseOf(at) * t.frameBytes), length);
        const std::size_t samples = length / kBytesPerSample;
        samplesFromLittleEndian(work, samples);
        const auto first = static_cast<std::int32_t>(at - t.plan.fadeStart);
        static_cast<void>(applyFade(work, static_cast<std::int32_t>(frames), t.plan.format.channels, first, curve));
        samplesToLittleEndian(work, samples);
        if (!writeOutput(t.output, t.cursor, work, length)) return RenderStatus::WriteFailed;
        at += frames;
    }
    return RenderStatus::Complete;
}

// Writes the zero pad byte that RIFF puts after a chunk of odd size, at the cursor.
RenderStatus writePad(Transfer& t, std::int64_t size) {
    static constexpr std::uint8_t kPad[1] = {0};
    if ((size & 1) == 0) return RenderStatus::Complete;
    return writeOutput(t.output, t.cursor, kPad, 1) ? RenderStatus::Complete : RenderStatus::WriteFailed;
}

// Writes what follows dataBytes of samples at the cursor: their pad byte, then each tag chunk of
// the source unchanged, header and body, with its own pad byte.
RenderStatus copyTags(Transfer& t, std::int64_t dataBytes) {
    RenderStatus status = writePad(t, dataBytes);
    for (int i = 0; status == RenderStatus::Complete && i < t.plan.tags.count; ++i) {
        const CarriedChunk& chunk = t.plan.tags.chunks[static_cast<std::size_t>(i)];
        status = copyThroughBuffer(t, chunk.offset, 8 + std::int64_t{chunk.size});
        if (status == RenderStatus::Complete) status = writePad(t, chunk.size);
    }
    if (status == RenderStatus::Complete) startWriteback(t.output, t.cursor);
    return status;
}

// One part of the output: frames [begin, end) of it.
struct Part {
    Transfer transfer;
    const FadeCurve* curve;
    std::int64_t begin;
    std::int64_t end;
    RenderStatus status;
};

// Renders a part, span by span as the plan lays them out, the fade's frame number running on
// across spans.
void renderPart(void* context) {
    Part& part = *static_cast<Part*>(context);
    Transfer& t = part.transfer;
    for (std::int64_t written = part.begin; written < part.end;) {
        if (written >= t.plan.loopEnd && repeatsInMemory(t)) {  // every pass left lies in the chunk
            part.status = repeatBody(t, written, part.end, *part.curve);
            if (part.status != RenderStatus::Complete) return;
            break;
        }
        const SourceSpan span = spanAt(t.plan, written, part.end);
        part.status = copyFrames(t, span.from, span.from + span.plainFrames);
        if (part.status == RenderStatus::Complete && span.plainFrames < span.frames) {
            part.status = copyFaded(t, span.from + span.plainFrames, span.from + span.frames, *part.curve, span.fadeFrame);
        }
        if (part.status != RenderStatus::Complete) return;
        written += span.frames;
    }
    startWriteback(t.output, t.cursor);  // a part that ends before the others leaves no tail to the flush
}

}  // namespace

RenderStatus renderTrack(const RenderPlan& plan, std::FILE* source, const OutputFile& output,
                         std::span<std::int16_t> buffer, int& readError, int& writeError) {
    assert(buffer.size() >= renderBufferSamples(plan.format));
    const std::int32_t frameBytes = bytesPerFrame(plan.format);

    const std::int64_t dataBytes = plan.frames * frameBytes;
    std::array<std::uint8_t, kWavHeaderBytes> header{};
    buildWavHeader(header, static_cast<std::uint32_t>(plan.rf64 ? 0 : dataBytes), plan.format);
    std::array<std::uint8_t, kWavHeaderBytes + kDs64ChunkBytes> rf64Header{};
    const std::uint8_t* headerBytes = header.data();
    std::size_t headerLength = header.size();
    if (plan.rf64) {
        headerLength = buildRf64Header(header.data(), header.size(), dataBytes, plan.trailerBytes, plan.frames,
                                       rf64Header.data());
        headerBytes = rf64Header.data();
    } else {
        setRiffSize(header.data(), kWavHeaderBytes, dataBytes, plan.trailerBytes);
    }
    assert(static_cast<std::int64_t>(headerLength) == plan.headerBytes);
    OutputCursor head = cursorAt(0);
    if (!writeOutput(output, head, headerBytes, headerLength)) {
        writeError = head.error;
        return RenderStatus::WriteFailed;
    }
    reserveOutput(output, head.offset, dataBytes + plan.trailerBytes);

    FadeCurve curve{};
    if (plan.fadeFrames > 0) curve = makeFadeCurve(plan.curve, static_cast<std::int32_t>(plan.fadeFrames));

    // Three parts, at once where the system can: the first pass, which the kernel copies where it
    // can (its offsets lie alike in source and output); the rest of the unfaded frames, through a
    // buffer; the fade, through another. A first pass alone that no kernel copy takes comes in two
    // halves instead of the first two (planRender). What each may touch is said in render.h.
    static_assert(kRenderParts <= kMaxJobs);
    const std::size_t chunk = chunkSamples(plan.format);
    const auto part = [&](int i) {
        const PartBounds bounds = plan.parts[static_cast<std::size_t>(i)];
        const std::size_t first = static_cast<std::size_t>(i) * chunk;
        return Part{{plan, source, output, cursorAt(head.offset + bounds.begin * frameBytes),
                     buffer.subspan(first, chunk), frameBytes, static_cast<std::int64_t>(kPieceBytes) / frameBytes, 0, true},
                    &curve, bounds.begin, bounds.end, RenderStatus::Complete};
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
    // Then, once every sample is there, the tags, through the first part's chunk.
    Transfer& tail = parts[0].transfer;
    tail.cursor = cursorAt(head.offset + dataBytes);
    const RenderStatus tags = copyTags(tail, dataBytes);
    readError = tail.readError;
    writeError = tail.cursor.error;
    return tags;
}
