// SPDX-License-Identifier: MIT
// The audio formats: the catalogues' tracks are 16-bit PCM stereo at 44.1 kHz; wavloop's files
// are integer PCM of 8 (unsigned), 16, 24 or 32 bits or IEEE float of 32 or 64 bits, with 1 to 32
// channels at 8 to 768 kHz.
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

// The formats a wavloop source may have: so many channels, so many frames per second.
inline constexpr std::int32_t kMinChannels = 1;
inline constexpr std::int32_t kMaxChannels = 32;
inline constexpr std::int32_t kMinRate = 8000;
inline constexpr std::int32_t kMaxRate = 768000;

// Bytes of the widest frame: 32 channels of 64-bit samples; a divisor of every piece.
inline constexpr std::int32_t kMaxFrameBytes = kMaxChannels * 8;

// How a sample codes its value.
enum class SampleKind : std::uint8_t {
    Integer,  // PCM: 8 bits unsigned (offset 128), 16, 24, 32 bits two's complement
    Float,    // IEEE 754 binary32 or binary64
};

// Interleaved samples of one kind and width, channels of them per frame, at a rate. The fields
// after rate default to 16-bit integer PCM, as every catalogue track has.
struct AudioFormat {
    std::int32_t channels;                   // kMinChannels..kMaxChannels
    std::int32_t rate;                       // frames per second, kMinRate..kMaxRate
    std::int32_t bits = 16;                  // container bits: 8, 16, 24, 32 integer; 32, 64 float
    SampleKind kind = SampleKind::Integer;   // integer or float samples
    std::int32_t validBits = 16;             // significant bits of the container, 1..bits
    std::uint32_t channelMask = 0;           // the extensible format's speaker mask, 0 when none was given
    bool extensible = false;                 // the source's fmt chunk was WAVE_FORMAT_EXTENSIBLE

    friend constexpr bool operator==(AudioFormat, AudioFormat) = default;
};

// The format of every catalogue track.
inline constexpr AudioFormat kCatalogueFormat{kChannels, kSampleRate};

// Bytes of one sample of format: 1, 2, 3, 4 or 8.
constexpr std::int32_t bytesPerSample(AudioFormat format) { return format.bits / 8; }

// Bytes of one frame of format: at most kMaxFrameBytes.
constexpr std::int32_t bytesPerFrame(AudioFormat format) { return format.channels * bytesPerSample(format); }

// Bytes of one second of format: at most 768000 * kMaxFrameBytes.
constexpr std::int32_t bytesPerSecond(AudioFormat format) { return format.rate * bytesPerFrame(format); }

// True for 16-bit integer PCM, the format of the catalogues and of the 44-byte header.
constexpr bool isPcm16(AudioFormat format) { return format.kind == SampleKind::Integer && format.bits == 16; }

static_assert(bytesPerFrame(kCatalogueFormat) == kBytesPerFrame);
static_assert(bytesPerSecond(kCatalogueFormat) == kBytesPerSecond);
