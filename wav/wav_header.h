// SPDX-License-Identifier: MIT
// The 44-byte canonical WAV header of every output, and its RF64 form for outputs past 4 GiB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "wav/format.h"

// The most sample data a header can announce: its RIFF size field counts 36 header bytes more.
inline constexpr std::int64_t kMaxWavDataBytes = 0xffffffffLL - 36;

// Fills a 16-bit integer PCM header of format announcing dataBytes (<= kMaxWavDataBytes) of
// sample data, little-endian whatever the host's byte order.
void buildWavHeader(std::array<std::uint8_t, kWavHeaderBytes>& buffer, std::uint32_t dataBytes, AudioFormat format);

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
