// SPDX-License-Identifier: MIT
// Reference arithmetic, independent of the code under test: the curves' gains, the scaled
// samples, and whole expected outputs from the published numbers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tests/support/fixtures.h"

// Reference gain of frame n of a D-frame fade, derived from the curve definitions.
double referenceGain(int pattern, std::int64_t n, std::int64_t D);

// Reference sample scaling: extended product truncated toward zero.
std::int16_t referenceScale(std::int16_t sample, double gain);

// Reference scaling of an integer sample of up to 32 bits (8-bit ones already made signed).
std::int64_t referenceScaleInteger(std::int64_t sample, double gain);

// Reference scaling of a float sample given by its bits (32 or 64 of them): the exact product
// rounded to 64 bits, then to the format, subnormals included; NaN quieted, infinities and zeros kept.
std::uint64_t referenceScaleFloat(std::uint64_t bits, int formatBits, double gain);

// A sample format as the reference writes it.
struct ReferenceFormat {
    int channels = 2;           // samples per frame
    int rate = 44100;           // frames per second
    int bits = 16;              // container bits
    bool isFloat = false;
    int validBits = 16;         // written in an extensible header
    std::uint32_t mask = 0x3;   // written in an extensible header
};

// The header an output of format holding dataBytes has: the canonical 44 bytes for 16-bit
// integer mono or stereo, else RIFF, a 40-byte extensible fmt chunk, fact (frames) and data's head.
Bytes referenceHeader(const ReferenceFormat& format, std::uint32_t dataBytes);

// expectedRender for any format: the reference header, the frames, the fade by the reference
// scalings, and a pad byte after odd data.
Bytes expectedRenderOf(std::span<const std::uint8_t> data, const ReferenceFormat& format, std::int64_t introFrames,
                       std::int64_t bodyFrames, int repeats, int fadeSeconds, int pattern);

// The exact output for the 16-bit samples `data` of channels at rate whose loop body is frames
// [introFrames, introFrames + bodyFrames): a canonical header, the introduction, the body repeats
// times, the body's start again for a negative fade, and the fade of the last |fadeSeconds| x rate
// frames; fade samples via the curve definitions re-derived here.
Bytes expectedRender(std::span<const std::uint8_t> data, int channels, int rate, std::int64_t introFrames,
                     std::int64_t bodyFrames, int repeats, int fadeSeconds, int pattern);

// The exact output for a row and settings computed from the published numbers and the source
// bytes; fade samples via the curve definitions re-derived here.
Bytes expectedOutput(const Bytes& source, const PublishedRow& row, int repeats, int fadeSeconds, int pattern);

// The source frame of each output frame of a loop from frame first to frame last included, of
// smpl type `type`, played as a sampler's play head moves: frames 0 to last, then each pass
// after the first (forward: first up to last; backward: last down to first; alternating: on
// from where the head is, turning at first and at last, each turn frame played once, so a pass
// is last - first frames; a one-frame loop plays that frame each pass), then `appended` frames
// more of the same movement.
std::vector<std::int64_t> playOrder(std::uint32_t type, std::int64_t first, std::int64_t last, int repeats,
                                    std::int64_t appended);

// expectedFromOrder for any format: the reference header, the frames, the fade by the reference
// scalings, and a pad byte after odd data.
Bytes expectedFromOrderOf(std::span<const std::uint8_t> data, const ReferenceFormat& format,
                          const std::vector<std::int64_t>& order, std::int64_t fadeFrames, int pattern);

// The exact output for the 16-bit samples `data` of channels at rate played in the order of
// source frames given: a canonical header, then those frames, the last fadeFrames of them faded
// via the curve definitions re-derived here.
Bytes expectedFromOrder(std::span<const std::uint8_t> data, int channels, int rate, const std::vector<std::int64_t>& order,
                        std::int64_t fadeFrames, int pattern);
