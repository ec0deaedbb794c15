/*
 * Writes each field at its fixed offset into a buffer the caller owns, integers split by shifts
 * into bytes, low byte first.
 */
#include "render/wav_header.h"

#include <cstring>

namespace {

// Copies the four letters only; the literal's terminating null is left out.
void putTag(std::uint8_t* at, const char* tag) { std::memcpy(at, tag, 4); }

void put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, value & 0xffffu);
    put16(at + 2, value >> 16);
}

}  // namespace

void buildWavHeader(std::array<std::uint8_t, kWavHeaderBytes>& buffer, std::int32_t dataBytes) {
    std::uint8_t* h = buffer.data();
    const auto data = static_cast<std::uint32_t>(dataBytes);
    putTag(h + 0, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    put32(h + 4, data + 36);
    putTag(h + 8, "WAVE");
    putTag(h + 12, "fmt ");
    put32(h + 16, 16);
    put16(h + 20, 1);  // integer PCM
    put16(h + 22, 2);  // channels
    put32(h + 24, kSampleRate);
    put32(h + 28, kBytesPerSecond);
    put16(h + 32, kBytesPerFrame);
    put16(h + 34, 16);  // bits per sample
    putTag(h + 36, "data");
    put32(h + 40, data);
}
