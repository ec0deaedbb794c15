// SPDX-License-Identifier: MIT
// Generated WAV files with sampler loops, and the outputs wavloop must make of them.
#include "tests/support/looped_wav.h"

#include "tests/support/reference.h"
#include "tools/wav_builder.h"

namespace {

Bytes smplChunk(const LoopedWavShape& shape) {
    return wavChunk("smpl", smplBody(static_cast<std::uint32_t>(shape.rate), shape.loopStart, shape.loopEnd, shape.loopCount));
}

}  // namespace

Bytes dataOf(const LoopedWavShape& shape) {
    const std::int64_t frameBytes = shape.channels * shape.bits / 8;
    return patternBytes(shape.seed, static_cast<std::size_t>(shape.frames * frameBytes));
}

Bytes loopedWav(const LoopedWavShape& shape) {
    WavFormat format;
    format.formatTag = static_cast<std::uint32_t>(shape.formatTag);
    format.channels = static_cast<std::uint32_t>(shape.channels);
    format.rate = static_cast<std::uint32_t>(shape.rate);
    format.bits = static_cast<std::uint32_t>(shape.bits);
    std::vector<Bytes> chunks = {wavChunk("fmt ", fmtBody(format))};
    if (shape.smpl == SmplAt::BeforeData) chunks.push_back(smplChunk(shape));
    chunks.push_back(wavChunk("data", dataOf(shape)));
    if (shape.smpl == SmplAt::AfterData) chunks.push_back(smplChunk(shape));
    return riffWave(chunks);
}

Bytes expectedLooped(const LoopedWavShape& shape, int repeats, int fadeSeconds, int pattern) {
    const std::int64_t body = static_cast<std::int64_t>(shape.loopEnd) - shape.loopStart + 1;
    return expectedRender(dataOf(shape), shape.channels, shape.rate, shape.loopStart, body, repeats, fadeSeconds, pattern);
}
