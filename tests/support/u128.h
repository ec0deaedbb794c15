// SPDX-License-Identifier: MIT
// An exact unsigned 128-bit integer for the reference arithmetic, in plain 32- and 64-bit steps
// so the tests build where the compiler has no 128-bit type (i686), and independent of the
// wide product under test.
#pragma once

#include <cstdint>

// A 128-bit unsigned value; every operation is exact modulo 2^128, as unsigned arithmetic is.
struct U128 {
    std::uint64_t high = 0;  // bits 64 to 127
    std::uint64_t low = 0;   // bits 0 to 63

    // The value v.
    constexpr U128(std::uint64_t v = 0) : low(v) {}  // implicit, as an integer widens
    // The value high * 2^64 + low.
    constexpr U128(std::uint64_t h, std::uint64_t l) : high(h), low(l) {}
};

// Comparisons by value.
constexpr bool operator==(U128 a, U128 b) { return a.high == b.high && a.low == b.low; }
constexpr bool operator!=(U128 a, U128 b) { return !(a == b); }
constexpr bool operator<(U128 a, U128 b) { return a.high != b.high ? a.high < b.high : a.low < b.low; }
constexpr bool operator>(U128 a, U128 b) { return b < a; }
constexpr bool operator<=(U128 a, U128 b) { return !(b < a); }
constexpr bool operator>=(U128 a, U128 b) { return !(a < b); }

// a << s for 0 <= s < 128; bits shifted past the top are lost.
constexpr U128 operator<<(U128 a, int s) {
    if (s == 0) return a;
    if (s >= 64) return {a.low << (s - 64), 0};
    return {(a.high << s) | (a.low >> (64 - s)), a.low << s};
}

// a >> s for 0 <= s < 128.
constexpr U128 operator>>(U128 a, int s) {
    if (s == 0) return a;
    if (s >= 64) return {0, a.high >> (s - 64)};
    return {a.high >> s, (a.low >> s) | (a.high << (64 - s))};
}

// Bitwise and.
constexpr U128 operator&(U128 a, U128 b) { return {a.high & b.high, a.low & b.low}; }

// a + b modulo 2^128.
constexpr U128 operator+(U128 a, U128 b) {
    const std::uint64_t low = a.low + b.low;
    return {a.high + b.high + (low < a.low ? 1 : 0), low};
}

// a - b modulo 2^128.
constexpr U128 operator-(U128 a, U128 b) { return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low}; }

// a * b modulo 2^128: schoolbook over 32-bit digits, each partial product exact in 64 bits.
constexpr U128 operator*(U128 a, U128 b) {
    const std::uint64_t x[4] = {a.low & 0xffffffffu, a.low >> 32, a.high & 0xffffffffu, a.high >> 32};
    const std::uint64_t y[4] = {b.low & 0xffffffffu, b.low >> 32, b.high & 0xffffffffu, b.high >> 32};
    std::uint64_t digits[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; i + j < 4; ++j) {
            // At most (2^32 - 1)^2 + 2 (2^32 - 1) < 2^64: no overflow.
            const std::uint64_t t = x[i] * y[j] + digits[i + j] + carry;
            digits[i + j] = t & 0xffffffffu;
            carry = t >> 32;
        }
    }
    return {(digits[3] << 32) | digits[2], (digits[1] << 32) | digits[0]};
}

// The quotient and remainder of a division.
struct U128Division {
    U128 quotient;   // rounded down
    U128 remainder;  // below the divisor
};

// a / d and a % d for 0 < d < 2^127, one bit at a time.
constexpr U128Division divide(U128 a, U128 d) {
    U128Division result;
    for (int bit = 127; bit >= 0; --bit) {
        result.remainder = (result.remainder << 1) + ((a >> bit) & U128(1));
        if (result.remainder >= d) {
            result.remainder = result.remainder - d;
            result.quotient = result.quotient + (U128(1) << bit);
        }
    }
    return result;
}

// a / d for 0 < d < 2^127.
constexpr U128 operator/(U128 a, U128 d) { return divide(a, d).quotient; }

// a % d for 0 < d < 2^127.
constexpr U128 operator%(U128 a, U128 d) { return divide(a, d).remainder; }

// The number of significant bits: 0 for 0.
constexpr int bitLength(U128 v) {
    int bits = 0;
    while (v != U128(0)) {
        ++bits;
        v = v >> 1;
    }
    return bits;
}
