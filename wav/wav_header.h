// SPDX-License-Identifier: MIT
// The 44-byte canonical WAV header of every output.
#pragma once

#include <array>
#include <cstdint>

#include "wav/format.h"

// The most sample data a header can announce: its RIFF size field counts 36 header bytes more.
inline constexpr std::int64_t kMaxWavDataBytes = 0xffffffffLL - 36;

// Fills a 16-bit integer PCM header of format announcing dataBytes (<= kMaxWavDataBytes) of
// sample data, little-endian whatever the host's byte order.
void buildWavHeader(std::array<std::uint8_t, kWavHeaderBytes>& buffer, std::uint32_t dataBytes, AudioFormat format);
