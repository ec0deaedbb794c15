// SPDX-License-Identifier: MIT
// Reference arithmetic, independent of the code under test: the curves' gains, the scaled
// samples, and whole expected outputs from the published numbers.
#pragma once

#include <cstdint>

#include "tests/support/fixtures.h"

// Reference gain of frame n of a D-frame fade, derived from the curve definitions.
double referenceGain(int pattern, std::int64_t n, std::int64_t D);

// Reference sample scaling: extended product truncated toward zero.
std::int16_t referenceScale(std::int16_t sample, double gain);

// The exact output for a row and settings computed from the published numbers and the source
// bytes; fade samples via the curve definitions re-derived here.
Bytes expectedOutput(const Bytes& source, const PublishedRow& row, int repeats, int fadeSeconds, int pattern);
