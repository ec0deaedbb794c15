// SPDX-License-Identifier: MIT
// The audio formats: every source and output is 16-bit PCM; the catalogues' tracks are stereo at
// 44.1 kHz, wavloop's files have 1 or 2 channels at 8 to 192 kHz.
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

// The formats a source may have: 16-bit samples, so many channels, so many frames per second.
inline constexpr std::int32_t kMinChannels = 1;
inline constexpr std::int32_t kMaxChannels = 2;
inline constexpr std::int32_t kMinRate = 8000;
inline constexpr std::int32_t kMaxRate = 192000;

// A 16-bit PCM format: interleaved channels at a rate.
struct AudioFormat {
    std::int32_t channels;  // kMinChannels..kMaxChannels
    std::int32_t rate;      // frames per second, kMinRate..kMaxRate

    friend constexpr bool operator==(AudioFormat, AudioFormat) = default;
};

// The format of every catalogue track.
inline constexpr AudioFormat kCatalogueFormat{kChannels, kSampleRate};

// Bytes of one frame of format.
constexpr std::int32_t bytesPerFrame(AudioFormat format) { return format.channels * kBytesPerSample; }

// Bytes of one second of format: at most 768000.
constexpr std::int32_t bytesPerSecond(AudioFormat format) { return format.rate * bytesPerFrame(format); }

static_assert(bytesPerFrame(kCatalogueFormat) == kBytesPerFrame);
static_assert(bytesPerSecond(kCatalogueFormat) == kBytesPerSecond);
