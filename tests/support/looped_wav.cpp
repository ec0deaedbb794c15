// SPDX-License-Identifier: MIT
// Generated WAV files with sampler loops, and the outputs wavloop must make of them.
#include "tests/support/looped_wav.h"

#include <cstdlib>

#include "tests/support/reference.h"
#include "tools/wav_builder.h"

namespace {

Bytes smplChunk(const LoopedWavShape& shape) {
    return wavChunk("smpl", smplBody(static_cast<std::uint32_t>(shape.rate), shape.loopStart, shape.loopEnd, shape.loopCount,
                                     shape.loopType));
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
    format.subFormat = static_cast<std::uint32_t>(shape.subFormat);
    format.validBits = static_cast<std::uint32_t>(shape.validBits);
    format.channelMask = shape.mask;
    std::vector<Bytes> chunks = {wavChunk("fmt ", fmtBody(format))};
    if (shape.smpl == SmplAt::BeforeData) chunks.push_back(smplChunk(shape));
    chunks.push_back(wavChunk("data", dataOf(shape)));
    if (shape.smpl == SmplAt::AfterData) chunks.push_back(smplChunk(shape));
    return riffWave(chunks);
}

ReferenceFormat referenceFormatOf(const LoopedWavShape& shape) {
    const bool extensible = shape.formatTag == 0xfffe;
    ReferenceFormat format;
    format.channels = shape.channels;
    format.rate = shape.rate;
    format.bits = shape.bits;
    format.isFloat = shape.formatTag == 3 || (extensible && shape.subFormat == 3);
    format.validBits = extensible && shape.validBits != 0 ? shape.validBits : shape.bits;
    // The source's mask, else the one libsndfile writes for the channel count.
    const std::uint32_t front = shape.channels == 1 ? 0x4u : 0x3u;
    const std::uint32_t libsndfile = shape.channels == 1   ? 0x4u
                                     : shape.channels == 2 ? 0x3u
                                     : shape.channels == 4 ? 0x33u
                                     : shape.channels == 6 ? 0x3fu
                                     : shape.channels == 8 ? 0xffu
                                                           : 0u;
    format.mask = extensible ? (shape.mask != 0xffffffffu ? shape.mask : front) : libsndfile;
    return format;
}

Bytes expectedLooped(const LoopedWavShape& shape, int repeats, int fadeSeconds, int pattern) {
    return expectedLoopedWith(shape, shape.loopStart, shape.loopEnd, shape.loopType, repeats, fadeSeconds, pattern);
}

Bytes expectedLoopedWith(const LoopedWavShape& shape, std::int64_t first, std::int64_t last, std::uint32_t type,
                         int repeats, int fadeSeconds, int pattern) {
    const std::int64_t appended = fadeSeconds < 0 ? -std::int64_t{fadeSeconds} * shape.rate : 0;
    const std::vector<std::int64_t> order = playOrder(type, first, last, repeats, appended);
    const std::int64_t fadeFrames = std::abs(std::int64_t{fadeSeconds}) * shape.rate;
    return expectedFromOrderOf(dataOf(shape), referenceFormatOf(shape), order, fadeFrames, pattern);
}
