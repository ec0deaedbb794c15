#include "render/render.h"

#include <array>
#include <cstring>

#include "render/fade.h"
#include "render/wav_header.h"

RenderStatus worse(RenderStatus a, RenderStatus b) { return a > b ? a : b; }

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

// Reads len bytes at absolute offset pos; what the source lacks becomes silence.
RenderStatus readChunk(std::FILE* source, std::int32_t pos, std::int32_t len, ChunkBuffer& buffer) {
    if (std::fseek(source, pos, SEEK_SET) != 0) return RenderStatus::ReadFailed;
    const auto wanted = static_cast<std::size_t>(len);
    const std::size_t got = std::fread(buffer.data(), 1, wanted, source);
    if (got == wanted) return RenderStatus::Complete;
    if (std::ferror(source)) return RenderStatus::ReadFailed;
    // Silence keeps the output as long as its header says.
    std::memset(buffer.data() + got, 0, wanted - got);
    return RenderStatus::SourceShort;
}

RenderStatus writeChunk(std::FILE* output, std::int32_t len, const ChunkBuffer& buffer) {
    const auto wanted = static_cast<std::size_t>(len);
    if (std::fwrite(buffer.data(), 1, wanted, output) != wanted) return RenderStatus::WriteFailed;
    return RenderStatus::Complete;
}

}  // namespace

RenderStatus transferSpan(std::FILE* source, std::FILE* output, std::int32_t begin, std::int32_t end,
                          ChunkBuffer& buffer, const FadeCurve* fade) {
    RenderStatus status = RenderStatus::Complete;
    for (std::int32_t pos = begin; pos < end; pos += kChunkBytes) {
        const std::int32_t len = end - pos >= kChunkBytes ? kChunkBytes : end - pos;
        status = worse(status, readChunk(source, pos, len, buffer));
        if (status >= RenderStatus::ReadFailed) return status;
        if (fade != nullptr) applyFade(buffer, len, (pos - begin) / kBytesPerFrame, *fade);
        status = worse(status, writeChunk(output, len, buffer));
        if (status >= RenderStatus::ReadFailed) return status;
    }
    return status;
}

RenderStatus copySpan(std::FILE* source, std::FILE* output, std::int32_t begin, std::int32_t end,
                      ChunkBuffer& buffer) {
    return transferSpan(source, output, begin, end, buffer, nullptr);
}

RenderStatus renderTrack(const TrackEntry& row, const RenderSettings& settings, std::FILE* source,
                         std::FILE* output, ChunkBuffer& buffer) {
    const RenderPlan plan = planTrack(row, settings);

    std::array<std::uint8_t, kWavHeaderBytes> header{};
    buildWavHeader(header, plan.dataBytes);
    if (std::fwrite(header.data(), 1, header.size(), output) != header.size()) {
        return RenderStatus::WriteFailed;
    }

    RenderStatus status = RenderStatus::Complete;
    for (std::int32_t k = 0; k < plan.passCount; ++k) {
        status = worse(status, copySpan(source, output, plan.passes[k].begin, plan.passes[k].end, buffer));
        if (status >= RenderStatus::ReadFailed) return status;
    }
    return worse(status, writeFadeSpan(source, output, plan.fade.begin, plan.fade.end, settings, buffer));
}
