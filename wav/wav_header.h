// SPDX-License-Identifier: MIT
// The header of every output: the canonical 44 bytes for 16-bit PCM of one or two channels, else
// WAVE_FORMAT_EXTENSIBLE with a fact chunk, as libsndfile writes it; and its RF64 form for outputs
// past 4 GiB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "wav/format.h"

// The most sample data a 44-byte header can announce: its RIFF size field counts 36 header bytes more.
inline constexpr std::int64_t kMaxWavDataBytes = 0xffffffffLL - 36;

// Bytes of the longest header: RIFF/WAVE (12), a 40-byte fmt chunk (48), fact (12), data's head (8).
inline constexpr std::int32_t kMaxWavHeaderBytes = 80;

// True when format's output has the canonical 44-byte header: 16-bit integer PCM, 1 or 2 channels.
constexpr bool hasCanonicalHeader(AudioFormat format) { return isPcm16(format) && format.channels <= 2; }

// Bytes of the header of an output of format: 44 or kMaxWavHeaderBytes.
constexpr std::int32_t wavHeaderBytes(AudioFormat format) {
    return hasCanonicalHeader(format) ? kWavHeaderBytes : kMaxWavHeaderBytes;
}

// The most sample data an output of format can hold: its RIFF size counts the header after its
// first 8 bytes, and the pad byte after an odd length.
constexpr std::int64_t maxWavDataBytes(AudioFormat format) {
    return hasCanonicalHeader(format) ? kMaxWavDataBytes : 0xffffffffLL - (kMaxWavHeaderBytes - 8) - 1;
}

// The speaker mask libsndfile gives an extensible file of so many channels when none is set:
// mono centre, stereo, quad, 5.1, 7.1; 0 for the others.
constexpr std::uint32_t defaultChannelMask(std::int32_t channels) {
    switch (channels) {
        case 1: return 0x4;
        case 2: return 0x3;
        case 4: return 0x33;
        case 6: return 0x3f;
        case 8: return 0xff;
        default: return 0;
    }
}

// Fills a 16-bit integer PCM header of format (1 or 2 channels) announcing dataBytes
// (<= kMaxWavDataBytes) of sample data, little-endian whatever the host's byte order.
void buildWavHeader(std::array<std::uint8_t, kWavHeaderBytes>& buffer, std::uint32_t dataBytes, AudioFormat format);

// Fills the first wavHeaderBytes(format) bytes of buffer with the header of an output of format
// holding dataBytes (<= maxWavDataBytes(format)) of sample data: the canonical one, or the
// extensible fmt chunk with the source's valid bits and channel mask (libsndfile's default mask
// for a source that had none), its sub-format, and a fact chunk of the frame count. The RIFF size
// counts a pad byte after odd data, which the writer adds. Returns the header's length.
std::int32_t buildOutputHeader(std::array<std::uint8_t, kMaxWavHeaderBytes>& buffer, std::uint32_t dataBytes,
                               AudioFormat format);

// Bytes the ds64 chunk (EBU Tech 3306: RIFF size, data size, sample count, an empty table) adds
// to a header written as RF64.
inline constexpr std::int64_t kDs64ChunkBytes = 8 + 28;

// The largest file an RF64 header is written for here: what a signed 64-bit file offset reaches.
inline constexpr std::int64_t kMaxRf64FileBytes = INT64_MAX;

// True when an output of headerBytes (its RIFF form), dataBytes of samples and trailerBytes after
// them (pad byte, tags) is past what a RIFF header's 32-bit sizes state, so it is written as RF64.
constexpr bool needsRf64(std::int64_t headerBytes, std::int64_t dataBytes, std::int64_t trailerBytes) {
    return dataBytes > 0xffffffffLL || headerBytes - 8 + dataBytes + trailerBytes > 0xffffffffLL;
}

// Sets the RIFF size field of a RIFF header of headerBytes for dataBytes of samples and
// trailerBytes after them (not needsRf64).
void setRiffSize(std::uint8_t* header, std::int64_t headerBytes, std::int64_t dataBytes, std::int64_t trailerBytes);

// Writes into `into` (room for headerBytes + kDs64ChunkBytes) the RF64 form of a RIFF header of
// headerBytes whose last chunk header is the data chunk's: "RF64", 0xFFFFFFFF, "WAVE", a ds64 chunk
// with the file's RIFF size, dataBytes and frames, then the header's chunks with 0xFFFFFFFF for
// the data size (and a fact chunk's sample count). Returns the bytes written.
std::size_t buildRf64Header(const std::uint8_t* riffHeader, std::size_t headerBytes, std::int64_t dataBytes,
                            std::int64_t trailerBytes, std::int64_t frames, std::uint8_t* into);
