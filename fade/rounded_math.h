// SPDX-License-Identifier: MIT
// The fade's two transcendental steps, 0.001^x and cos(angle), correctly rounded to the nearest
// double by integer fixed-point arithmetic alone: the same results on every machine, compiler and
// C library, with no call into the maths library.
#pragma once

#include <cstdint>

// Limbs of the embedded constants, 64 fraction bits each, most significant first.
inline constexpr int kConstantLimbs = 20;

// -ln(b) / 256 for b the double nearest 0.001: its first 1280 fraction bits, truncated.
extern const std::uint64_t kLnFloorOver256[kConstantLimbs];

// Precisions tried in turn until the rounding is decided: 64, 128, 384 and 1280 fraction bits.
inline constexpr int kRoundingLevels = 4;

// b^x for b the double nearest 0.001 (kFadeFloor), the double nearest the exact value, for x = 0
// (exactly 1) and 2^-40 <= x < 1.
double floorPower(double x);

// cos(angle), the double nearest the exact value, for angle = 0 (exactly 1) and
// 2^-40 <= angle <= 3.141592653589793.
double cosine(double angle);

// Steps of the power's table at the two lowest precisions: e^(-i/256) for i = 1 .. kPowerSteps - 1,
// truncated to 128 bits (high, low), the top limb first.
inline constexpr int kPowerSteps = 1769;

// Entry i of that table (1 <= i < kPowerSteps), for tests.
void powerStep(int i, std::uint64_t limbs[2]);

// Steps of the fastest precision's cosine: angles j / 128 for j = 0 .. kAngleSteps - 1 (up to pi).
inline constexpr int kAngleSteps = 403;

// |cos(j / 128)| and sin(j / 128), each times 2^64 and truncated (cos 0 as 2^64 - 1); the cosine
// is negative from j = 202 on.
extern const std::uint64_t kAngleStepValues[kAngleSteps][2];

// Whether precision level `level` (0 .. kRoundingLevels - 1) alone decides floorPower(x), for
// tests of each level's give-up path.
bool floorPowerDecidedAt(double x, int level);

// Whether precision level `level` alone decides cosine(angle), as floorPowerDecidedAt.
bool cosineDecidedAt(double angle, int level);

// floorPower, starting at precision level first (0 .. kRoundingLevels - 1), so that tests can
// reach the higher levels directly; the same result from every level.
double floorPowerFrom(double x, int first);

// cosine, starting at precision level first, as floorPowerFrom.
double cosineFrom(double angle, int first);
