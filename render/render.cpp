#include "render/render.h"

#include <array>

#include "render/fade.h"
#include "render/source.h"
#include "render/wav_header.h"

RenderPlan planTrack(const TrackEntry& row, const RenderSettings& settings) {
    const std::int32_t repeats = settings.repeatCount;
    const std::int32_t fade = settings.fadeSeconds;
    const std::int32_t body = row.loopEnd - row.loopStart;

    RenderPlan plan{};
    plan.dataBytes = (row.loopEnd - row.dataStart) + body * (repeats - 1);
    if (fade < 0) plan.dataBytes += -fade * kBytesPerSecond;

    plan.passCount = repeats;
    for (std::int32_t k = 0; k < repeats; ++k) {
        plan.passes[k].begin = k == 0 ? row.dataStart : row.loopStart;
        plan.passes[k].end = row.loopEnd;
    }
    if (fade > 0) {
        plan.passes[repeats - 1].end = row.loopEnd - fade * kBytesPerSecond;
        plan.fade = {row.loopEnd - fade * kBytesPerSecond, row.loopEnd};
    } else if (fade < 0) {
        plan.fade = {row.loopStart, row.loopStart + -fade * kBytesPerSecond};
    } else {
        plan.fade = {row.loopStart, row.loopStart};
    }
    return plan;
}

namespace {

// Reads exactly len bytes at catalogue offset pos; anything less is a failure, since the source
// was checked to be long enough and so must have changed under us.
bool readChunk(SourceStream source, std::int32_t pos, std::int32_t len, ChunkBuffer& buffer) {
    return readAt(source.file, pos + source.shift, buffer.data(), static_cast<std::size_t>(len)) == ReadResult::Ok;
}

// The one chunk loop of every span; fades each chunk in place first when curve is given.
RenderStatus transferSpan(SourceStream source, std::FILE* output, std::int32_t begin, std::int32_t end,
                          ChunkBuffer& buffer, const FadeCurve* curve) {
    for (std::int32_t pos = begin; pos < end; pos += kChunkBytes) {
        const std::int32_t len = end - pos >= kChunkBytes ? kChunkBytes : end - pos;
        if (!readChunk(source, pos, len, buffer)) return RenderStatus::ReadFailed;
        if (curve != nullptr) applyFade(buffer, len, (pos - begin) / kBytesPerFrame, *curve);
        const auto bytes = static_cast<std::size_t>(len);
        if (std::fwrite(buffer.data(), 1, bytes, output) != bytes) return RenderStatus::WriteFailed;
    }
    return RenderStatus::Complete;
}

}  // namespace

RenderStatus copySpan(SourceStream source, std::FILE* output, std::int32_t begin, std::int32_t end,
                      ChunkBuffer& buffer) {
    return transferSpan(source, output, begin, end, buffer, nullptr);
}

RenderStatus writeFadeSpan(SourceStream source, std::FILE* output, std::int32_t fadeBegin, std::int32_t fadeEnd,
                           const RenderSettings& settings, ChunkBuffer& buffer) {
    const std::int32_t seconds = settings.fadeSeconds < 0 ? -settings.fadeSeconds : settings.fadeSeconds;
    const FadeCurve curve = makeFadeCurve(settings.fadePattern, seconds * kSampleRate);
    return transferSpan(source, output, fadeBegin, fadeEnd, buffer, &curve);
}

RenderStatus renderTrack(const TrackEntry& row, const RenderSettings& settings, SourceStream source,
                         std::FILE* output, ChunkBuffer& buffer) {
    const RenderPlan plan = planTrack(row, settings);

    std::array<std::uint8_t, kWavHeaderBytes> header{};
    buildWavHeader(header, plan.dataBytes);
    if (std::fwrite(header.data(), 1, header.size(), output) != header.size()) return RenderStatus::WriteFailed;

    for (std::int32_t k = 0; k < plan.passCount; ++k) {
        const RenderStatus status = copySpan(source, output, plan.passes[k].begin, plan.passes[k].end, buffer);
        if (status != RenderStatus::Complete) return status;
    }
    return writeFadeSpan(source, output, plan.fade.begin, plan.fade.end, settings, buffer);
}
