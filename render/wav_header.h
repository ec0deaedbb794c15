// The 44-byte canonical WAV header of every output.
#pragma once

#include <array>
#include <cstdint>

#include "render/audio.h"

// Fills a PCM stereo 44.1 kHz 16-bit header announcing dataBytes of sample data, little-endian
// whatever the host's byte order.
void buildWavHeader(std::array<std::uint8_t, kWavHeaderBytes>& buffer, std::int32_t dataBytes);
