// SPDX-License-Identifier: MIT
// The canonical 44-byte header of every output.
#include "wav/wav_header.h"

#include <cassert>
#include <cstring>

#include "wav/little_endian.h"

namespace {

void putTag(std::uint8_t* at, const char* tag) { std::memcpy(at, tag, 4); }

}  // namespace

void buildWavHeader(std::array<std::uint8_t, kWavHeaderBytes>& buffer, std::uint32_t dataBytes, AudioFormat format) {
    assert(dataBytes <= kMaxWavDataBytes);
    std::uint8_t* h = buffer.data();
    putTag(h + 0, "RIFF");
    put32(h + 4, dataBytes + 36);
    putTag(h + 8, "WAVE");
    putTag(h + 12, "fmt ");
    put32(h + 16, 16);
    put16(h + 20, 1);  // integer PCM
    put16(h + 22, static_cast<std::uint32_t>(format.channels));
    put32(h + 24, static_cast<std::uint32_t>(format.rate));
    put32(h + 28, static_cast<std::uint32_t>(bytesPerSecond(format)));
    put16(h + 32, static_cast<std::uint32_t>(bytesPerFrame(format)));
    put16(h + 34, 8 * kBytesPerSample);  // bits per sample
    putTag(h + 36, "data");
    put32(h + 40, dataBytes);
}
