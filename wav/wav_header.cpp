// SPDX-License-Identifier: MIT
// The headers of the outputs: canonical, or extensible as libsndfile writes one.
#include "wav/wav_header.h"

#include <cassert>
#include <cstring>

#include "wav/little_endian.h"

namespace {

// Lays out WAV headers field by field at fixed byte offsets in buffers the caller owns, keeping no
// state between calls. buildOutputHeader chooses the layout from the format and hands the 44-byte
// case to buildWavHeader. Once the bytes after the samples are known, setRiffSize overwrites the
// size field of such a header, or buildRf64Header derives a longer 64-bit form from it. The size
// limits are asserted, so a build with NDEBUG leaves them to the caller.
void putTag(std::uint8_t* at, const char* tag) { std::memcpy(at, tag, 4); }

// The GUID after a sub-format's tag: KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT share it.
constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

}  // namespace

void buildWavHeader(std::array<std::uint8_t, kWavHeaderBytes>& buffer, std::uint32_t dataBytes, AudioFormat format) {
    assert(dataBytes <= kMaxWavDataBytes && hasCanonicalHeader(format));
    std::uint8_t* h = buffer.data();
    putTag(h + 0, "RIFF");
    // 36 is the 44-byte header less the 8 bytes the RIFF size leaves out. Whole 16-bit frames have
    // an even length, so no pad byte is counted.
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

std::int32_t buildOutputHeader(std::array<std::uint8_t, kMaxWavHeaderBytes>& buffer, std::uint32_t dataBytes,
                               AudioFormat format) {
    assert(dataBytes <= maxWavDataBytes(format));
    std::uint8_t* h = buffer.data();
    if (hasCanonicalHeader(format)) {
        // buildWavHeader takes an array of exactly 44 bytes, so the header goes through a local
        // one; the rest of buffer stays as it was.
        std::array<std::uint8_t, kWavHeaderBytes> canonical{};
        buildWavHeader(canonical, dataBytes, format);
        std::memcpy(h, canonical.data(), canonical.size());
        return kWavHeaderBytes;
    }
    const auto frameBytes = static_cast<std::uint32_t>(bytesPerFrame(format));
    putTag(h + 0, "RIFF");
    // One mono 24-bit frame is 3 bytes: 3 + 1 pad + 72 gives 76, while the data chunk's own size
    // stays 3.
    put32(h + 4, dataBytes + (dataBytes & 1u) + static_cast<std::uint32_t>(kMaxWavHeaderBytes - 8));
    putTag(h + 8, "WAVE");
    putTag(h + 12, "fmt ");
    put32(h + 16, 40);
    put16(h + 20, 0xfffe);  // WAVE_FORMAT_EXTENSIBLE
    put16(h + 22, static_cast<std::uint32_t>(format.channels));
    put32(h + 24, static_cast<std::uint32_t>(format.rate));
    put32(h + 28, static_cast<std::uint32_t>(bytesPerSecond(format)));
    put16(h + 32, frameBytes);
    put16(h + 34, static_cast<std::uint32_t>(format.bits));
    put16(h + 36, 22);  // the extension's size
    put16(h + 38, static_cast<std::uint32_t>(format.extensible ? format.validBits : format.bits));
    put32(h + 40, format.extensible ? format.channelMask : defaultChannelMask(format.channels));
    put16(h + 44, format.kind == SampleKind::Float ? 3 : 1);
    std::memcpy(h + 46, kGuidTail, sizeof kGuidTail);
    putTag(h + 60, "fact");
    put32(h + 64, 4);
    put32(h + 68, dataBytes / frameBytes);  // frames
    putTag(h + 72, "data");
    put32(h + 76, dataBytes);
    return kMaxWavHeaderBytes;
}

void setRiffSize(std::uint8_t* header, std::int64_t headerBytes, std::int64_t dataBytes, std::int64_t trailerBytes) {
    assert(!needsRf64(headerBytes, dataBytes, trailerBytes));
    // The sum is made in 64 bits and fits 32 by the assertion. No pad is added here, so
    // trailerBytes has to include it.
    put32(header + 4, static_cast<std::uint32_t>(headerBytes - 8 + dataBytes + trailerBytes));
}

std::size_t buildRf64Header(const std::uint8_t* riffHeader, std::size_t headerBytes, std::int64_t dataBytes,
                            std::int64_t trailerBytes, std::int64_t frames, std::uint8_t* into) {
    constexpr std::size_t ds64 = static_cast<std::size_t>(kDs64ChunkBytes);
    const std::size_t total = headerBytes + ds64;
    putTag(into + 0, "RF64");
    put32(into + 4, 0xffffffffu);
    putTag(into + 8, "WAVE");
    putTag(into + 12, "ds64");
    put32(into + 16, 28);
    const std::int64_t riffSize = static_cast<std::int64_t>(total) - 8 + dataBytes + trailerBytes;
    put64(into + 20, static_cast<std::uint64_t>(riffSize));
    put64(into + 28, static_cast<std::uint64_t>(dataBytes));
    put64(into + 36, static_cast<std::uint64_t>(frames));  // sample count
    put32(into + 44, 0);       // table length: no other chunk needs a 64-bit size
    // The chunks after "WAVE" move up 36 bytes to make room for ds64, so the two buffers must not
    // overlap.
    std::memcpy(into + 12 + ds64, riffHeader + 12, headerBytes - 12);
    // The 32-bit sizes that ds64 now states: the data chunk's, and a fact chunk's sample count.
    put32(into + total - 4, 0xffffffffu);
    // Walks the chunks between ds64 and the data header. With an 80-byte source, total is 116: fmt
    // at 48, fact at 96, then 108 ends the loop.
    for (std::size_t at = 12 + ds64; at + 8 <= total - 8;) {
        const std::uint32_t size = get32(into + at + 4);
        if (std::memcmp(into + at, "fact", 4) == 0 && size >= 4) put32(into + at + 8, 0xffffffffu);
        at += 8 + size + (size & 1u);
    }
    return total;
}
