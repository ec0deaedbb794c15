// SPDX-License-Identifier: MIT
// Reference arithmetic, independent of the code under test: the curves' gains, the scaled
// samples, and whole expected outputs from the published numbers.
#pragma once

#include <cstdint>
#include <span>

#include "tests/support/fixtures.h"

// Reference gain of frame n of a D-frame fade, derived from the curve definitions.
double referenceGain(int pattern, std::int64_t n, std::int64_t D);

// Reference sample scaling: extended product truncated toward zero.
std::int16_t referenceScale(std::int16_t sample, double gain);

// The exact output for the 16-bit samples `data` of channels at rate whose loop body is frames
// [introFrames, introFrames + bodyFrames): a canonical header, the introduction, the body repeats
// times, the body's start again for a negative fade, and the fade of the last |fadeSeconds| x rate
// frames; fade samples via the curve definitions re-derived here.
Bytes expectedRender(std::span<const std::uint8_t> data, int channels, int rate, std::int64_t introFrames,
                     std::int64_t bodyFrames, int repeats, int fadeSeconds, int pattern);

// The exact output for a row and settings computed from the published numbers and the source
// bytes; fade samples via the curve definitions re-derived here.
Bytes expectedOutput(const Bytes& source, const PublishedRow& row, int repeats, int fadeSeconds, int pattern);
