// SPDX-License-Identifier: MIT
// The copy of a planned output: in the kernel where it can, else in aligned pieces (backward
// runs reversed in memory, a short loop read once and repeated in its chunk), in up to three
// parts at once.
#include "render/render.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "fade/coded.h"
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
    std::int64_t blockBytes;         // the output's file system block (outputBlockBytes), 0 if unknown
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
// write failure. Where source and output offsets agree within a block of the output's file
// system, the kernel gets only the whole blocks, which XFS and btrfs then share with the source
// instead of copying; the partial blocks at either end go through the chunk.
RenderStatus copyFrames(Transfer& t, std::int64_t begin, std::int64_t end) {
    const std::int64_t offset = offsetOf(t, begin);
    const std::int64_t count = (end - begin) * t.frameBytes;
    std::int64_t head = 0;
    std::int64_t blocks = count;
    if (t.kernelCopy && t.blockBytes > 0 && (offset - t.cursor.offset) % t.blockBytes == 0) {
        head = std::min(count, (t.blockBytes - t.cursor.offset % t.blockBytes) % t.blockBytes);
        blocks = (count - head) / t.blockBytes * t.blockBytes;
        const RenderStatus status = copyThroughBuffer(t, offset, head);
        if (status != RenderStatus::Complete) return status;
    }
    std::int64_t copied = 0;
    if (t.kernelCopy && blocks > 0) {
        switch (copyInKernel(t.source, offset + head, t.output, t.cursor, blocks, copied)) {
            case KernelCopy::NotHere: t.kernelCopy = false; break;
            case KernelCopy::Done:
            case KernelCopy::Slower:
            case KernelCopy::Stopped: break;
        }
    }
    return copyThroughBuffer(t, offset + head + copied, count - head - copied);
}

// The coding of format's samples.
SampleCoding codingOf(AudioFormat format) {
    if (format.kind == SampleKind::Float) return format.bits == 32 ? SampleCoding::Float32 : SampleCoding::Float64;
    switch (format.bits) {
        case 8: return SampleCoding::Unsigned8;
        case 16: return SampleCoding::Signed16;
        case 24: return SampleCoding::Signed24;
        default: return SampleCoding::Signed32;
    }
}

// Fades frames frames of source bytes in place (16-bit ones two-byte aligned), the first being
// frame first of the fade: 16-bit mono and stereo through the 16-bit stage, every other format
// through the coded one, each giving the definition's samples.
void fadeInPlace(const Transfer& t, std::uint8_t* bytes, std::int64_t frames, std::int64_t first, const FadeCurve& curve) {
    const AudioFormat format = t.plan.format;
    if (isPcm16(format) && format.channels <= kMaxFadeChannels) {
        auto* samples = reinterpret_cast<std::int16_t*>(bytes);
        const auto count = static_cast<std::size_t>(frames * format.channels);
        samplesFromLittleEndian(samples, count);
        static_cast<void>(applyFade(samples, static_cast<std::int32_t>(frames), format.channels, static_cast<std::int32_t>(first), curve));
        samplesToLittleEndian(samples, count);
        return;
    }
    static_cast<void>(applyCodedFade(bytes, static_cast<std::int32_t>(frames), format.channels, codingOf(format),
                                     static_cast<std::int32_t>(first), curve));
}

// Reverses the order of frames frames at bytes, each frame's bytes kept as they are.
void reverseFrames(std::uint8_t* bytes, std::int64_t frames, std::int32_t frameBytes) {
    const auto size = static_cast<std::size_t>(frameBytes);
    for (std::int64_t low = 0, high = frames - 1; low < high; ++low, --high) {
        std::swap_ranges(bytes + low * frameBytes, bytes + low * frameBytes + size, bytes + high * frameBytes);
    }
}

// Writes the span's frames from the skip-th played on at the part's place, in pieces ending at
// the output's piece boundaries, one absolute read each: reversed in the chunk when the span
// plays backward, faded from its plainFrames-th played on.
RenderStatus copyThroughChunk(Transfer& t, const SourceSpan& span, std::int64_t skip, const FadeCurve& curve) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(t.buffer.data());
    for (std::int64_t played = skip, frames = 0; played < span.frames; played += frames) {
        const std::int64_t room = framesToBoundary(t);
        frames = span.frames - played < room ? span.frames - played : room;
        const std::int64_t low = span.backward ? span.from + span.frames - played - frames : span.from + played;
        const auto length = static_cast<std::size_t>(frames * t.frameBytes);
        if (!readChunk(t, offsetOf(t, low), length)) return RenderStatus::ReadFailed;
        if (span.backward) reverseFrames(bytes, frames, t.frameBytes);
        const std::int64_t plain = std::clamp(span.plainFrames - played, std::int64_t{0}, frames);
        if (plain < frames) {
            const std::int64_t first = span.fadeFrame + played + plain - span.plainFrames;
            fadeInPlace(t, bytes + plain * t.frameBytes, frames - plain, first, curve);
        }
        if (!writeOutput(t.output, t.cursor, bytes, length)) return RenderStatus::WriteFailed;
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

// Output frames after which the passes after the first repeat.
std::int64_t periodOf(const Transfer& t) {
    return loopPeriodFrames(t.plan.loopType, t.plan.loopEnd - t.plan.loopStart);
}

// Whether a part repeats the loop body from its buffer instead of reading it for every pass: a
// period of the passes that fits twice in the part's chunk, so that each write still carries
// half a chunk or more.
bool repeatsInMemory(const Transfer& t) { return 2 * periodOf(t) <= t.chunkFrames; }

// Reads the loop body into the chunk's start as one period of the frames after the first pass
// plays it: as it is (forward), reversed (backward), or (alternating) the frames before its
// last reversed, then those after its first.
bool readPeriod(Transfer& t) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(t.buffer.data());
    const std::int64_t body = t.plan.loopEnd - t.plan.loopStart;
    const bool alternating = t.plan.loopType == LoopType::Alternating && body > 1;
    // An alternating body goes in at frame body - 2: its frames after the first then lie where
    // the period wants them, and those before its last are copied, reversed, in front of them.
    const std::int64_t at = alternating ? body - 2 : 0;
    if (!readChunk(t, offsetOf(t, t.plan.loopStart), static_cast<std::size_t>(body * t.frameBytes))) return false;
    if (at > 0) std::memmove(bytes + at * t.frameBytes, bytes, static_cast<std::size_t>(body * t.frameBytes));
    if (t.plan.loopType == LoopType::Backward) reverseFrames(bytes, body, t.frameBytes);
    if (alternating) {
        const auto size = static_cast<std::size_t>(t.frameBytes);
        for (std::int64_t j = 0; j < body - 2; ++j) {  // frame body - 2, the first, is in place already
            std::memcpy(bytes + j * t.frameBytes, bytes + (2 * body - 4 - j) * t.frameBytes, size);
        }
    }
    return true;
}

// Writes output frames [at, end), all past the first pass, from one period of them read once
// into the part's chunk: the unfaded ones from copies of the period side by side, the faded ones
// from the period repeated into the rest of the chunk and faded there, output frame fadeStart
// being the fade's frame 0.
RenderStatus repeatBody(Transfer& t, std::int64_t at, std::int64_t end, const FadeCurve& curve) {
    const std::int64_t period = periodOf(t);
    const auto periodBytes = static_cast<std::size_t>(period * t.frameBytes);
    auto* bytes = reinterpret_cast<std::uint8_t*>(t.buffer.data());
    if (!readPeriod(t)) return RenderStatus::ReadFailed;
    const auto phaseOf = [&](std::int64_t pos) { return (pos - t.plan.loopEnd) % period; };

    const std::int64_t plainEnd = std::min(end, t.plan.fadeStart);
    if (at < plainEnd) {
        const std::int64_t window = t.chunkFrames / period * period;
        repeatInto(bytes, bytes, periodBytes, 0, static_cast<std::size_t>(window * t.frameBytes));
        for (; at < plainEnd;) {
            const std::int64_t phase = phaseOf(at);
            const std::int64_t frames = std::min(plainEnd - at, window - phase);
            if (!writeOutput(t.output, t.cursor, bytes + phase * t.frameBytes, static_cast<std::size_t>(frames * t.frameBytes))) {
                return RenderStatus::WriteFailed;
            }
            at += frames;
        }
    }

    // The faded frames: the period stays at the chunk's start, each piece is built after it.
    std::uint8_t* work = bytes + periodBytes;
    const std::int64_t room = t.chunkFrames - period;
    for (; at < end;) {
        const std::int64_t frames = std::min(end - at, room);
        const auto length = static_cast<std::size_t>(frames * t.frameBytes);
        repeatInto(work, bytes, periodBytes, static_cast<std::size_t>(phaseOf(at) * t.frameBytes), length);
        fadeInPlace(t, work, frames, at - t.plan.fadeStart, curve);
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
        // Only frames played forward and unfaded are the source's bytes in order, for the kernel.
        const std::int64_t asTheyAre = span.backward ? 0 : span.plainFrames;
        part.status = copyFrames(t, span.from, span.from + asTheyAre);
        if (part.status == RenderStatus::Complete && asTheyAre < span.frames) {
            part.status = copyThroughChunk(t, span, asTheyAre, *part.curve);
        }
        if (part.status != RenderStatus::Complete) return;
        written += span.frames;
    }
    startWriteback(t.output, t.cursor);  // a part that ends before the others leaves no tail to the flush
}

// The first pass, then the later unfaded passes, on one thread: at once, their writes into the
// one output only take turns at its lock (measured: a catalogue batch some 6% faster this way,
// and less processor time); the later passes are not begun after a failure.
void renderInTurn(void* context) {
    Part* parts = static_cast<Part*>(context);
    renderPart(&parts[0]);
    if (parts[0].status == RenderStatus::Complete) renderPart(&parts[1]);
}

}  // namespace

RenderStatus renderTrack(const RenderPlan& plan, std::FILE* source, const OutputFile& output,
                         std::span<std::int16_t> buffer, int& readError, int& writeError) {
    assert(buffer.size() >= renderBufferSamples(plan.format));
    const std::int32_t frameBytes = bytesPerFrame(plan.format);

    const std::int64_t dataBytes = plan.frames * frameBytes;
    std::array<std::uint8_t, kMaxWavHeaderBytes> header{};
    const std::int32_t riffBytes = buildOutputHeader(header, static_cast<std::uint32_t>(plan.rf64 ? 0 : dataBytes), plan.format);
    std::array<std::uint8_t, kMaxWavHeaderBytes + kDs64ChunkBytes> rf64Header{};
    const std::uint8_t* headerBytes = header.data();
    auto headerLength = static_cast<std::size_t>(riffBytes);
    if (plan.rf64) {
        headerLength = buildRf64Header(header.data(), headerLength, dataBytes, plan.trailerBytes, plan.frames,
                                       rf64Header.data());
        headerBytes = rf64Header.data();
    } else {
        setRiffSize(header.data(), riffBytes, dataBytes, plan.trailerBytes);
    }
    assert(static_cast<std::int64_t>(headerLength) == plan.headerBytes);
    OutputCursor head = cursorAt(0);
    if (!writeOutput(output, head, headerBytes, headerLength)) {
        writeError = head.error;
        return RenderStatus::WriteFailed;
    }
    // Room is reserved up front, but not for the first pass's whole blocks where they could be
    // shared with the source's: btrfs shares none that were reserved.
    const std::int64_t block = outputBlockBytes(output);
    std::int64_t reserveFrom = head.offset;
    if (block > 0 && (plan.dataOffset - head.offset) % block == 0) {
        reserveFrom = std::max(reserveFrom, (head.offset + plan.parts[0].end * frameBytes) / block * block);
    }
    reserveOutput(output, reserveFrom, head.offset + dataBytes + plan.trailerBytes - reserveFrom);

    FadeCurve curve{};
    if (plan.fadeFrames > 0) curve = makeFadeCurve(plan.curve, static_cast<std::int32_t>(plan.fadeFrames));

    // Three parts: the first pass, which the kernel copies where it can (its offsets lie alike in
    // source and output), then the rest of the unfaded frames through a buffer, on one thread;
    // beside them, where the system can, the fade through another. A first pass alone that no
    // kernel copy takes comes in two halves instead of the first two (planRender), run at once so
    // that their reads overlap. What each may touch is said in render.h.
    static_assert(kRenderParts <= kMaxJobs);
    const std::size_t chunk = chunkSamples(plan.format);
    const auto part = [&](int i) {
        const PartBounds bounds = plan.parts[static_cast<std::size_t>(i)];
        const std::size_t first = static_cast<std::size_t>(i) * chunk;
        return Part{{plan, source, output, cursorAt(head.offset + bounds.begin * frameBytes),
                     buffer.subspan(first, chunk), frameBytes, static_cast<std::int64_t>(kPieceBytes) / frameBytes, 0, true, block},
                    &curve, bounds.begin, bounds.end, RenderStatus::Complete};
    };
    Part parts[kRenderParts] = {part(0), part(1), part(2)};
    Job jobs[kRenderParts];
    int count = 0;
    const bool split = plan.parts[1].begin < std::min(plan.loopEnd, plan.fadeStart);
    if (!split && parts[0].begin < parts[0].end && parts[1].begin < parts[1].end) {
        jobs[count++] = {renderInTurn, parts};
        if (parts[2].begin < parts[2].end) jobs[count++] = {renderPart, &parts[2]};
    } else {
        for (Part& p : parts) {
            if (p.begin < p.end) jobs[count++] = {renderPart, &p};
        }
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
