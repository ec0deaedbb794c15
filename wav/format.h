// SPDX-License-Identifier: MIT
// The audio format of every source and output: 16-bit stereo PCM at 44.1 kHz.
#pragma once

#include <cstdint>

inline constexpr std::int32_t kSampleRate = 44100;       // frames per second
inline constexpr std::int32_t kChannels = 2;             // left then right
inline constexpr std::int32_t kBytesPerSample = 2;       // 16-bit little-endian
inline constexpr std::int32_t kBytesPerFrame = 4;        // kChannels * kBytesPerSample
inline constexpr std::int32_t kBytesPerSecond = 176400;  // kSampleRate * kBytesPerFrame
inline constexpr std::int32_t kWavHeaderBytes = 44;      // canonical PCM header

static_assert(kBytesPerFrame == kChannels * kBytesPerSample);
static_assert(kBytesPerSecond == kSampleRate * kBytesPerFrame);
