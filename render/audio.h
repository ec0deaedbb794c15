// Audio format shared by every source and output: 16-bit stereo PCM at 44.1 kHz.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::int32_t kSampleRate = 44100;       // frames per second
inline constexpr std::int32_t kBytesPerFrame = 4;        // left then right, 16-bit little-endian
inline constexpr std::int32_t kBytesPerSecond = 176400;  // kSampleRate * kBytesPerFrame
inline constexpr std::int32_t kChunkBytes = 176400;      // transfer unit of all copying: one second
inline constexpr std::int32_t kWavHeaderBytes = 44;      // canonical PCM header

// The one transfer buffer of a run, shared by the copy and the fade stage.
using ChunkBuffer = std::array<std::uint8_t, kChunkBytes>;

// How a render ended; a later failure never hides an earlier one.
enum class RenderStatus {
    Complete,     // every byte came from the source and reached the output
    ReadFailed,   // the source could not be read in full; the output is unusable
    WriteFailed,  // the output could not be written; it is unusable
};
