// SPDX-License-Identifier: MIT
// The x87 80-bit extended format in portable integer arithmetic: a 64-bit significand, every
// result rounded to nearest-even, so the fade comes out the same on every machine. Operands
// stay far from the ends of the exponent range: no overflow, underflow or infinities exist here.
#pragma once

#include <cstdint>

// A finite value ±significand × 2^exponent; significand has its top bit set, or is 0 for zero.
struct Extended {
    bool negative;
    std::uint64_t significand;
    std::int32_t exponent;
};

// The integer value exactly.
Extended extendedFromInt(std::int64_t value);

// The double's value exactly.
Extended extendedFromDouble(double value);

// a + b, rounded to 64 bits.
Extended extendedAdd(Extended a, Extended b);

// -a, exactly.
Extended extendedNegate(Extended a);

// a × b, rounded to 64 bits.
Extended extendedMultiply(Extended a, Extended b);

// a ÷ divisor (divisor > 0), rounded to 64 bits.
Extended extendedDivide(Extended a, std::uint32_t divisor);

// a × 0.5, exactly (no value here comes near the bottom of the exponent range).
Extended extendedHalf(Extended a);

// a rounded to the nearest double, ties to even; a must lie in the normal double range.
double extendedToDouble(Extended a);

// a truncated toward zero; |a| must be below 2^31.
std::int32_t extendedTruncate(Extended a);

// A 128-bit product as two words.
struct WideProduct {
    std::uint64_t high;  // bits 64 to 127
    std::uint64_t low;   // bits 0 to 63
};

// a × b exactly, from 32-bit halves: for compilers without a 128-bit type.
WideProduct multiplyWidePortable(std::uint64_t a, std::uint64_t b);

// a × b exactly, with the compiler's 128-bit type where it has one, else the portable version.
WideProduct multiplyWide(std::uint64_t a, std::uint64_t b);
