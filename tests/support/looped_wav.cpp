// SPDX-License-Identifier: MIT
// Generated WAV files with sampler loops, and the outputs wavloop must make of them.
#include "tests/support/looped_wav.h"

#include <cstdlib>
#include <cstring>

#include "tests/support/reference.h"
#include "wav/little_endian.h"

namespace {

void append(Bytes& to, const Bytes& bytes) {
    const std::size_t at = to.size();
    to.resize(at + bytes.size());
    if (!bytes.empty()) std::memcpy(to.data() + at, bytes.data(), bytes.size());
}

void appendChunk(Bytes& to, const char* tag, const Bytes& body) {
    Bytes head(8);
    std::memcpy(head.data(), tag, 4);
    put32(head.data() + 4, static_cast<std::uint32_t>(body.size()));
    append(to, head);
    append(to, body);
    if (body.size() % 2 != 0) to.push_back(0);
}

Bytes fmtBody(const LoopedWavShape& shape) {
    const auto blockAlign = static_cast<std::uint32_t>(shape.channels * shape.bits / 8);
    Bytes f(shape.formatTag == 0xfffe ? 40 : 16);
    put16(f.data() + 0, static_cast<std::uint32_t>(shape.formatTag));
    put16(f.data() + 2, static_cast<std::uint32_t>(shape.channels));
    put32(f.data() + 4, static_cast<std::uint32_t>(shape.rate));
    put32(f.data() + 8, static_cast<std::uint32_t>(shape.rate) * blockAlign);
    put16(f.data() + 12, blockAlign);
    put16(f.data() + 14, static_cast<std::uint32_t>(shape.bits));
    if (shape.formatTag == 0xfffe) {
        // cbSize, valid bits, channel mask, then KSDATAFORMAT_SUBTYPE_PCM.
        const std::uint8_t tail[24] = {22, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                       0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
        std::memcpy(f.data() + 16, tail, sizeof tail);
        put16(f.data() + 18, static_cast<std::uint32_t>(shape.bits));
        put32(f.data() + 20, shape.channels == 1 ? 0x4u : 0x3u);
    }
    return f;
}

Bytes smplBody(const LoopedWavShape& shape) {
    Bytes s(36 + 24 * static_cast<std::size_t>(shape.loopCount));
    put32(s.data() + 8, static_cast<std::uint32_t>(1000000000LL / shape.rate));  // sample period, ns
    put32(s.data() + 12, 60);                                                   // MIDI unity note
    put32(s.data() + 28, shape.loopCount);
    for (std::uint32_t k = 0; k < shape.loopCount; ++k) {
        const std::size_t at = 36 + 24 * static_cast<std::size_t>(k);
        put32(s.data() + at, k);  // cue point id; type 0 (forward), fraction and play count 0
        // Later records point elsewhere, so taking any but the first shows.
        put32(s.data() + at + 8, k == 0 ? shape.loopStart : 0);
        put32(s.data() + at + 12, k == 0 ? shape.loopEnd : 1);
    }
    return s;
}

}  // namespace

Bytes dataOf(const LoopedWavShape& shape) {
    const std::int64_t frameBytes = shape.channels * shape.bits / 8;
    return patternBytes(shape.seed, static_cast<std::size_t>(shape.frames * frameBytes));
}

Bytes loopedWav(const LoopedWavShape& shape) {
    Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    appendChunk(file, "fmt ", fmtBody(shape));
    if (shape.smpl == SmplAt::BeforeData) appendChunk(file, "smpl", smplBody(shape));
    appendChunk(file, "data", dataOf(shape));
    if (shape.smpl == SmplAt::AfterData) appendChunk(file, "smpl", smplBody(shape));
    put32(file.data() + 4, static_cast<std::uint32_t>(file.size() - 8));
    return file;
}

Bytes expectedLooped(const LoopedWavShape& shape, int repeats, int fadeSeconds, int pattern) {
    const std::int64_t frameBytes = shape.channels * 2;
    const std::int64_t start = shape.loopStart;
    const std::int64_t body = static_cast<std::int64_t>(shape.loopEnd) - start + 1;
    const std::int64_t fadeFrames = std::abs(fadeSeconds) * static_cast<std::int64_t>(shape.rate);
    const std::int64_t frames = start + body * repeats + (fadeSeconds < 0 ? fadeFrames : 0);
    const Bytes data = dataOf(shape);

    const auto dataBytes = static_cast<std::uint32_t>(frames * frameBytes);
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
    out.resize(44);
    put32(out.data() + 4, dataBytes + 36);
    put16(out.data() + 22, static_cast<std::uint32_t>(shape.channels));
    put32(out.data() + 24, static_cast<std::uint32_t>(shape.rate));
    put32(out.data() + 28, static_cast<std::uint32_t>(shape.rate * frameBytes));
    put16(out.data() + 32, static_cast<std::uint32_t>(frameBytes));
    put16(out.data() + 34, 16);
    std::memcpy(out.data() + 36, "data", 4);
    put32(out.data() + 40, dataBytes);

    // Output frame p plays source frame p up to the loop's end, then the loop body over and over.
    out.resize(44 + static_cast<std::size_t>(dataBytes));
    for (std::int64_t p = 0; p < frames; ++p) {
        const std::int64_t from = p < start + body ? p : start + (p - start) % body;
        std::memcpy(out.data() + 44 + p * frameBytes, data.data() + from * frameBytes, static_cast<std::size_t>(frameBytes));
    }
    const std::int64_t fadeFirst = frames - fadeFrames;
    for (std::int64_t n = 0; n < fadeFrames; ++n) {
        const double gain = referenceGain(pattern, n, fadeFrames);
        for (int c = 0; c < shape.channels; ++c) {
            const auto at = static_cast<std::size_t>(44 + (fadeFirst + n) * frameBytes + 2 * c);
            putSample(out.data() + at, referenceScale(getSample(out.data() + at), gain));
        }
    }
    return out;
}
