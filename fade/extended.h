// SPDX-License-Identifier: MIT
// The x87 80-bit extended format in portable integer arithmetic: a 64-bit significand, every
// result rounded to nearest-even, so the fade comes out the same on every machine. Only the steps
// the fade takes exist, each written for the range of values it meets there, without branches
// on the data where the compiler allows: a division by the fade's length through its reciprocal,
// the sums the curves form, and products with a 128-bit result.
#pragma once

#include <bit>
#include <cstdint>

#include "fade/bits.h"

// A positive value significand × 2^exponent, significand with its top bit set.
struct Extended {
    std::uint64_t significand;
    std::int32_t exponent;
};

// A 128-bit product as two words.
struct WideProduct {
    std::uint64_t high;  // bits 64 to 127
    std::uint64_t low;   // bits 0 to 63
};

// a × b exactly, from 32-bit halves: for compilers without a 128-bit type.
WideProduct multiplyWidePortable(std::uint64_t a, std::uint64_t b);

// a × b exactly, with the compiler's 128-bit type where it has one, else the portable version.
inline WideProduct multiplyWide(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
    __extension__ typedef unsigned __int128 Native;
    const Native p = static_cast<Native>(a) * b;
    return {static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
#else
    return multiplyWidePortable(a, b);
#endif
}

// a + b, for a sum below 2^128.
inline WideProduct wideSum(WideProduct a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
    __extension__ typedef unsigned __int128 Native;
    const Native sum = ((static_cast<Native>(a.high) << 64) | a.low) + b;
    return {static_cast<std::uint64_t>(sum >> 64), static_cast<std::uint64_t>(sum)};
#else
    const std::uint64_t low = a.low + b;
    return {a.high + (low < b ? 1u : 0u), low};
#endif
}

// A divisor d (0 < d < 2^32) prepared for exact division by multiplication.
struct ExactDivisor {
    std::uint64_t normalized;  // d shifted up until bit 63 is set
    std::uint64_t reciprocal;  // floor((2^128 - 1) / normalized) - 2^64
    std::int32_t bits;         // bit length of d
};

// The divisor d, its reciprocal computed by three 32-bit long-division steps.
ExactDivisor makeExactDivisor(std::uint32_t d);

// 1 for true, 0 for false, as a word for arithmetic without branches.
inline std::uint64_t oneIf(bool condition) { return condition ? 1u : 0u; }

// m × 2^e rounded to 64 bits; m > 0.
inline Extended roundedWide(WideProduct m, std::int32_t e) {
    // A product below 2^64 moves up a word first, so one path serves both.
    const bool narrow = m.high == 0;
    const std::uint64_t high = narrow ? m.low : m.high;
    const std::uint64_t low = narrow ? 0 : m.low;
    const int zeros = std::countl_zero(high);
    const std::uint64_t top = (high << zeros) | ((low >> 1) >> (63 - zeros));
    const std::uint64_t rest = low << zeros;
    // Nearest, ties to even: up when the rest passes one half, or reaches it beside an odd bit.
    const std::uint64_t kept = top + oneIf(rest > (std::uint64_t{1} << 63) - (top & 1u));
    const std::uint64_t carried = oneIf(kept == 0);  // all ones rounded up: 2^64
    const std::int32_t shift = 64 - zeros - (narrow ? 64 : 0) + static_cast<std::int32_t>(carried);
    return {kept | (carried << 63), e + shift};
}

// a × 2^e ÷ d rounded to 64 bits, a > 0: one quotient word by the reciprocal (Möller and
// Granlund's division by an invariant integer), corrected at most twice, rounded by the remainder.
inline Extended dividedRounded(std::uint64_t a, std::int32_t e, const ExactDivisor& d) {
    const int zeros = std::countl_zero(a);
    const std::uint64_t top = a << zeros;
    // Numerator top × 2^64, or × 2^63 when top ≥ d, so that the quotient has exactly 64 bits.
    const std::uint64_t wide = oneIf(top >= d.normalized);
    const std::uint64_t u1 = top >> wide;
    const std::uint64_t u0 = (top << 63) & (0 - wide);
    const WideProduct p = multiplyWide(d.reciprocal, u1);
    const std::uint64_t q0 = p.low + u0;
    std::uint64_t q = p.high + u1 + 1 + oneIf(q0 < p.low);
    std::uint64_t r = u0 - q * d.normalized;
    const std::uint64_t over = 0 - oneIf(r > q0);
    q += over;
    r += over & d.normalized;
    if (r >= d.normalized) {  // rare
        ++q;
        r -= d.normalized;
    }
    // No carry out: the quotient stays at least half a unit below 2^64.
    q += oneIf(r > (d.normalized >> 1) - (q & 1u));
    return {q, e - zeros - d.bits + static_cast<std::int32_t>(wide)};
}

// 1 - x rounded to 64 bits, for 2^-64 <= x < 1: 2^(64+k) - significand over k more bits.
inline Extended oneMinus(Extended x) {
    const int k = -x.exponent - 64;
    return roundedWide({(std::uint64_t{1} << k) - 1, 0 - x.significand}, x.exponent);
}

// a + b rounded to 64 bits, their exponents less than 64 apart.
inline Extended sumRounded(Extended a, Extended b) {
    if (a.exponent < b.exponent) {
        const Extended t = a;
        a = b;
        b = t;
    }
    const int shift = a.exponent - b.exponent;
    const WideProduct aligned{(a.significand >> 1) >> (63 - shift), a.significand << shift};
    return roundedWide(wideSum(aligned, b.significand), b.exponent);
}

// A positive normal double's value, its significand moved up to bit 63.
inline Extended extendedOfDouble(double value) {
    const std::uint64_t bits = bitsOfDouble(value);
    const std::uint64_t fraction = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    return {fraction << 11, static_cast<std::int32_t>((bits >> 52) & 0x7ffu) - 1075 - 11};
}

// a rounded to the nearest double, ties to even; a must lie in the normal double range.
inline double doubleRounded(Extended a) {
    const std::uint64_t rest = a.significand & 0x7ffu;
    std::uint64_t kept = a.significand >> 11;
    kept += oneIf(rest > 0x400u - (kept & 1u));
    // kept lies in [2^52, 2^53]: its top bit adds into the exponent field, 2^53 included.
    const auto biased = static_cast<std::uint64_t>(a.exponent + 11 + 1075 - 1);
    return doubleOfBits((biased << 52) + kept);
}

// v × 2^63 exactly, for 2^-11 <= v <= 1: each such double is a whole number of 2^-63.
inline std::uint64_t unitsOf(double v) {
    const std::uint64_t bits = bitsOfDouble(v);
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    return m << (static_cast<int>((bits >> 52) & 0x7ffu) - 1075 + 63);
}

// s × 2^e rounded to the nearest double, s > 0.
inline double doubleOfWord(std::uint64_t s, std::int32_t e) {
    const int zeros = std::countl_zero(s);
    return doubleRounded({s << zeros, e - zeros});
}

// 1 + q rounded to 64 bits, for -1 < q <= 1.
inline Extended onePlus(double q) {
    const std::uint64_t bits = bitsOfDouble(q);
    const auto biased = static_cast<std::int32_t>((bits >> 52) & 0x7ffu);
    // 1 is 2^t units of q's last bit; below 2^-65, q cannot move 1 + q at 64 bits.
    const std::int32_t t = 1075 - biased;
    if (t >= 118) return {std::uint64_t{1} << 63, -63};
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const WideProduct one = t >= 64 ? WideProduct{std::uint64_t{1} << (t - 64), 0} : WideProduct{0, std::uint64_t{1} << t};
    if ((bits >> 63) == 0) return roundedWide({one.high + oneIf(one.low + m < m), one.low + m}, -t);
    return roundedWide({one.high - oneIf(one.low < m), one.low - m}, -t);
}

// |sample| × g rounded to 64 bits and truncated toward zero, for 0 < g <= 1 and a <= 2^15.
// The 69-bit product loses bit_width(high) bits to the rounding, which raises the integer part
// exactly when it carries into it: the same as adding half of the dropped unit and truncating.
inline std::uint32_t truncatedProduct(std::uint32_t a, double g) {
    const std::uint64_t bits = bitsOfDouble(g);
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const WideProduct p = multiplyWide(a, m);
    const auto dropped = static_cast<int>(std::bit_width(2 * p.high + 1)) - 1;
    const std::uint64_t half = (std::uint64_t{1} << dropped) >> 1;
    const std::uint64_t low = p.low + half;
    const std::uint64_t high = p.high + oneIf(low < half);
    // The product's binary point sits shift bits up, 52 <= shift < 128.
    const int shift = 1075 - static_cast<int>((bits >> 52) & 0x7ffu);
    const int s = shift & 63;
    const std::uint64_t below64 = (low >> s) | ((high << 1) << (63 - s));
    return static_cast<std::uint32_t>(shift >= 64 ? high >> s : below64);
}
