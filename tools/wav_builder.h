// SPDX-License-Identifier: MIT
// WAV files byte by byte, for the tools and the tests: chunks, the RIFF/WAVE frame around them,
// fmt and smpl bodies and the canonical 44-byte header. Written from the file format alone, with
// nothing of the programs' own WAV code, so what the tests expect does not come from what they test.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

using WavBytes = std::vector<std::uint8_t>;

// A fmt chunk's format: tag 1 integer PCM, 3 float, 0xfffe extensible (with subFormat as the
// first word of its sub-format GUID).
struct WavFormat {
    std::uint32_t formatTag = 1;  // the fmt chunk's first field
    std::uint32_t channels = 2;   // samples per frame
    std::uint32_t rate = 44100;   // frames per second
    std::uint32_t bits = 16;      // bits per sample
    std::uint32_t subFormat = 1;  // the extensible format's sub-format tag
    std::uint32_t validBits = 0;  // the extensible format's valid bits; 0 writes bits
    std::uint32_t channelMask = 0xffffffffu;  // the extensible format's mask; all ones writes the front channels'
};

// Writes v's low 16 bits at p, little-endian.
inline void putLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Writes v at p, little-endian.
inline void putLe32(std::uint8_t* p, std::uint32_t v) {
    putLe16(p, v & 0xffffu);
    putLe16(p + 2, v >> 16);
}

// The 32-bit little-endian value at p.
inline std::uint32_t getLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Appends bytes to to.
inline void appendBytes(WavBytes& to, const WavBytes& bytes) {
    const std::size_t at = to.size();
    to.resize(at + bytes.size());
    if (!bytes.empty()) std::memcpy(to.data() + at, bytes.data(), bytes.size());
}

// A chunk that states size whatever its body holds, with no pad byte: for broken files.
inline WavBytes wavChunkWithSize(const char* tag, std::uint32_t size, const WavBytes& body) {
    WavBytes chunk(8);
    std::memcpy(chunk.data(), tag, 4);
    putLe32(chunk.data() + 4, size);
    appendBytes(chunk, body);
    return chunk;
}

// A well-formed chunk: tag, the body's size, the body and its pad byte when the size is odd.
inline WavBytes wavChunk(const char* tag, const WavBytes& body) {
    WavBytes chunk = wavChunkWithSize(tag, static_cast<std::uint32_t>(body.size()), body);
    if (body.size() % 2 != 0) chunk.push_back(0);
    return chunk;
}

// The whole file: "RIFF", the size of what follows, "WAVE", then the chunks in order.
inline WavBytes riffWave(const std::vector<WavBytes>& chunks) {
    WavBytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const WavBytes& chunk : chunks) appendBytes(file, chunk);
    putLe32(file.data() + 4, static_cast<std::uint32_t>(file.size() - 8));
    return file;
}

// A fmt chunk's body: 16 bytes, or 40 for the extensible format (valid bits and mask as given,
// else bits and the front channels' mask; the sub-format of the standard GUID family).
inline WavBytes fmtBody(const WavFormat& format) {
    const std::uint32_t blockAlign = format.channels * format.bits / 8;
    WavBytes body(format.formatTag == 0xfffe ? 40 : 16);
    putLe16(body.data() + 0, format.formatTag);
    putLe16(body.data() + 2, format.channels);
    putLe32(body.data() + 4, format.rate);
    putLe32(body.data() + 8, format.rate * blockAlign);
    putLe16(body.data() + 12, blockAlign);
    putLe16(body.data() + 14, format.bits);
    if (format.formatTag == 0xfffe) {
        const std::uint8_t guidTail[12] = {0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
        putLe16(body.data() + 16, 22);  // the extension's size
        putLe16(body.data() + 18, format.validBits != 0 ? format.validBits : format.bits);
        putLe32(body.data() + 20, format.channelMask != 0xffffffffu ? format.channelMask : format.channels == 1 ? 0x4u : 0x3u);
        putLe32(body.data() + 24, format.subFormat);
        std::memcpy(body.data() + 28, guidTail, sizeof guidTail);
    }
    return body;
}

// A smpl chunk's body with loopCount loop records, the first of type firstType from frame first to
// frame last included; later ones are forward and point elsewhere (0 to 1), so reading any but the
// first shows.
inline WavBytes smplBody(std::uint32_t rate, std::uint32_t first, std::uint32_t last, std::uint32_t loopCount = 1,
                         std::uint32_t firstType = 0) {
    WavBytes body(36 + 24 * static_cast<std::size_t>(loopCount));
    putLe32(body.data() + 8, 1000000000u / rate);  // sample period, ns
    putLe32(body.data() + 12, 60);                 // MIDI unity note, middle C
    putLe32(body.data() + 28, loopCount);
    for (std::uint32_t k = 0; k < loopCount; ++k) {
        std::uint8_t* record = body.data() + 36 + 24 * static_cast<std::size_t>(k);
        putLe32(record, k);  // cue point id; type firstType, then 0 (forward); fraction and play count 0
        putLe32(record + 4, k == 0 ? firstType : 0);
        putLe32(record + 8, k == 0 ? first : 0);
        putLe32(record + 12, k == 0 ? last : 1);
    }
    return body;
}

// The canonical 44-byte header of a 16-bit PCM file of the given channels and rate holding
// dataBytes of samples: fmt then data, nothing else.
inline WavBytes canonicalWavHeader(std::uint32_t channels, std::uint32_t rate, std::uint32_t dataBytes) {
    WavFormat format;
    format.channels = channels;
    format.rate = rate;
    WavBytes header = riffWave({wavChunk("fmt ", fmtBody(format)), wavChunkWithSize("data", dataBytes, {})});
    putLe32(header.data() + 4, 36 + dataBytes);
    return header;
}
