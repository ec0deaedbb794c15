// SPDX-License-Identifier: MIT
// The loop a sampler ("smpl") chunk stores: the part of the sample data meant to repeat.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of a smpl chunk up to and including its first loop record.
inline constexpr std::size_t kSmplFirstLoopBytes = 36 + 24;

// How a loop body plays after its first pass, as the smpl loop record's type field numbers it.
enum class LoopType : std::uint8_t {
    Forward = 0,      // from its first frame up to its last, again and again
    Alternating = 1,  // back and forth, turning at each end without playing that frame twice
    Backward = 2,     // from its last frame down to its first, again and again
};

// The loop types a render plays: the smpl types 0 up to this.
inline constexpr std::uint32_t kLastLoopType = 2;

// A loop as sample-frame numbers of the data; the end frame belongs to the loop.
struct LoopPoints {
    std::int64_t startFrame;            // first frame of the loop body
    std::int64_t endFrame;              // last frame of the loop body, included
    LoopType type = LoopType::Forward;  // how the body plays after the first pass
};

// Reads the first loop record of a smpl chunk whose size field is chunkSize, from the first
// `available` bytes of its body; false when the chunk holds no complete loop record.
bool firstSmplLoop(const std::uint8_t* body, std::size_t available, std::uint32_t chunkSize, LoopPoints& loop);

// The type of the first loop record of a smpl chunk body holding one (0 is a forward loop).
std::uint32_t firstSmplLoopType(const std::uint8_t* body);

// The number of loop records a smpl chunk body says it holds (its first 36 bytes present).
std::uint32_t smplLoopCount(const std::uint8_t* body);

// True when the loop can be rendered from dataFrames frames of data: start <= end < dataFrames.
bool loopFitsData(const LoopPoints& loop, std::int64_t dataFrames);
