// SPDX-License-Identifier: MIT
// The first loop record of a sampler chunk.
#include "wav/loop_points.h"

#include "wav/little_endian.h"

namespace {

// Offsets in the chunk body: nine 32-bit fields (manufacturer, product, sample period, unity
// note, pitch fraction, SMPTE format and offset, loop count, sampler data), then 24-byte loop
// records (cue id, type, start, end, fraction, play count).
constexpr std::size_t kLoopCountAt = 28;
constexpr std::size_t kFirstLoopTypeAt = 36 + 4;
constexpr std::size_t kFirstLoopStartAt = 36 + 8;
constexpr std::size_t kFirstLoopEndAt = 36 + 12;

}  // namespace

bool firstSmplLoop(const std::uint8_t* body, std::size_t available, std::uint32_t chunkSize, LoopPoints& loop) {
    if (chunkSize < kSmplFirstLoopBytes || available < kSmplFirstLoopBytes) return false;
    if (get32(body + kLoopCountAt) == 0) return false;
    loop.startFrame = get32(body + kFirstLoopStartAt);
    loop.endFrame = get32(body + kFirstLoopEndAt);
    return true;
}

std::uint32_t firstSmplLoopType(const std::uint8_t* body) { return get32(body + kFirstLoopTypeAt); }

std::uint32_t smplLoopCount(const std::uint8_t* body) { return get32(body + kLoopCountAt); }

bool loopFitsData(const LoopPoints& loop, std::int64_t dataFrames) {
    return loop.startFrame <= loop.endFrame && loop.endFrame < dataFrames;
}
