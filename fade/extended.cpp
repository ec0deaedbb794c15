// SPDX-License-Identifier: MIT
// The 80-bit extended steps of the fade in portable integer arithmetic.
#include "fade/extended.h"

#include <bit>
#include <cassert>

#include "fade/bits.h"

namespace {

// An unsigned 128-bit integer as two words.
struct U128 {
    std::uint64_t hi;
    std::uint64_t lo;
};

U128 shiftRight(U128 v, int s) {
    if (s == 0) return v;
    if (s >= 128) return {0, 0};
    if (s >= 64) return {0, v.hi >> (s - 64)};
    return {v.hi >> s, (v.lo >> s) | (v.hi << (64 - s))};
}

// True when v has a set bit below bit s.
bool bitsBelow(U128 v, int s) {
    if (s <= 0) return false;
    if (s >= 128) return v.hi != 0 || v.lo != 0;
    if (s >= 64) return v.lo != 0 || (v.hi & ((std::uint64_t{1} << (s - 64)) - 1)) != 0;
    return (v.lo & ((std::uint64_t{1} << s) - 1)) != 0;
}

U128 add(U128 a, U128 b) {
    const std::uint64_t lo = a.lo + b.lo;
    return {a.hi + b.hi + (lo < a.lo ? 1u : 0u), lo};
}

U128 subtract(U128 a, U128 b) {
    return {a.hi - b.hi - (a.lo < b.lo ? 1u : 0u), a.lo - b.lo};
}

int bitLength(std::uint64_t v) { return 64 - std::countl_zero(v); }

int bitLength(U128 v) { return v.hi != 0 ? 64 + bitLength(v.hi) : bitLength(v.lo); }

constexpr Extended kZero{false, 0, 0};

// m × 2^exponent, plus a nonzero tail below m's last bit when sticky, rounded to 64 bits,
// nearest-even. Callers leave at least two bits below the 64 kept whenever sticky is set.
Extended round64(bool negative, U128 m, std::int32_t exponent, bool sticky) {
    const int length = bitLength(m);
    if (length == 0) return kZero;
    if (length <= 64) {
        const int up = 64 - length;
        return {negative, m.lo << up, exponent - up};
    }
    const int drop = length - 64;
    std::uint64_t kept = shiftRight(m, drop).lo;
    const bool half = (shiftRight(m, drop - 1).lo & 1u) != 0;
    const bool beyondHalf = bitsBelow(m, drop - 1) || sticky;
    exponent += drop;
    if (half && (beyondHalf || (kept & 1u) != 0)) {
        ++kept;
        if (kept == 0) {  // carried out of 64 bits
            kept = std::uint64_t{1} << 63;
            ++exponent;
        }
    }
    return {negative, kept, exponent};
}

bool magnitudeLess(Extended a, Extended b) {
    if (b.significand == 0) return false;
    if (a.significand == 0) return true;
    return a.exponent < b.exponent || (a.exponent == b.exponent && a.significand < b.significand);
}

}  // namespace

WideProduct multiplyWidePortable(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t mask = 0xffffffffu;
    const std::uint64_t aLo = a & mask, aHi = a >> 32, bLo = b & mask, bHi = b >> 32;
    const std::uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    const std::uint64_t middle = (ll >> 32) + (lh & mask) + (hl & mask);
    return {hh + (lh >> 32) + (hl >> 32) + (middle >> 32), (middle << 32) | (ll & mask)};
}

WideProduct multiplyWide(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
    __extension__ typedef unsigned __int128 Native;
    const Native p = static_cast<Native>(a) * b;
    return {static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
#else
    return multiplyWidePortable(a, b);
#endif
}

Extended extendedFromInt(std::int64_t value) {
    const bool negative = value < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return round64(negative, {0, magnitude}, 0, false);
}

Extended extendedFromDouble(double value) {
    const auto bits = bitsOfDouble(value);
    const auto biased = static_cast<std::int32_t>((bits >> 52) & 0x7ffu);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const bool negative = (bits >> 63) != 0;
    // Normal numbers carry a hidden leading bit; subnormals and zero do not.
    if (biased == 0) return round64(negative, {0, fraction}, -1074, false);
    return round64(negative, {0, fraction | (std::uint64_t{1} << 52)}, biased - 1075, false);
}

Extended extendedNegate(Extended a) {
    if (a.significand != 0) a.negative = !a.negative;
    return a;
}

Extended extendedAdd(Extended a, Extended b) {
    if (magnitudeLess(a, b)) {
        const Extended t = a;
        a = b;
        b = t;
    }
    if (b.significand == 0) return a;
    // a's significand shifted up by 63 leaves room for the carry and 63 bits below b's alignment.
    const U128 big{a.significand >> 1, a.significand << 63};
    const U128 small{b.significand >> 1, b.significand << 63};
    const std::int64_t distance = static_cast<std::int64_t>(a.exponent) - b.exponent;
    const int shift = distance > 128 ? 128 : static_cast<int>(distance);
    const U128 aligned = shiftRight(small, shift);
    const bool sticky = bitsBelow(small, shift);
    const std::int32_t exponent = a.exponent - 63;
    if (a.negative == b.negative) return round64(a.negative, add(big, aligned), exponent, sticky);
    U128 difference = subtract(big, aligned);
    // The lost tail of b makes the true difference a little smaller than computed.
    if (sticky) difference = subtract(difference, {0, 1});
    if (difference.hi == 0 && difference.lo == 0 && !sticky) return kZero;
    return round64(a.negative, difference, exponent, sticky);
}

Extended extendedMultiply(Extended a, Extended b) {
    if (a.significand == 0 || b.significand == 0) return kZero;
    const WideProduct p = multiplyWide(a.significand, b.significand);
    return round64(a.negative != b.negative, {p.high, p.low}, a.exponent + b.exponent, false);
}

Extended extendedDivide(Extended a, std::uint32_t divisor) {
    assert(divisor > 0);
    if (a.significand == 0) return kZero;
    // Long division of significand × 2^64 by 32-bit digits; at least 96 quotient bits result.
    const std::uint32_t digits[4] = {static_cast<std::uint32_t>(a.significand >> 32),
                                     static_cast<std::uint32_t>(a.significand), 0, 0};
    std::uint64_t remainder = 0;
    std::uint64_t quotient[4];
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t current = (remainder << 32) | digits[i];
        quotient[i] = current / divisor;
        remainder = current % divisor;
    }
    const U128 q{(quotient[0] << 32) | quotient[1], (quotient[2] << 32) | quotient[3]};
    return round64(a.negative, q, a.exponent - 64, remainder != 0);
}

Extended extendedHalf(Extended a) {
    if (a.significand != 0) --a.exponent;
    return a;
}

double extendedToDouble(Extended a) {
    if (a.significand == 0) return 0.0;
    assert(a.exponent + 63 >= -1022 && a.exponent + 63 <= 1023);  // the normal double range
    std::uint64_t kept = a.significand >> 11;
    const std::uint64_t rest = a.significand & 0x7ffu;
    std::int32_t exponent = a.exponent + 11;
    if (rest > 0x400u || (rest == 0x400u && (kept & 1u) != 0)) {
        ++kept;
        if (kept == (std::uint64_t{1} << 53)) {
            kept >>= 1;
            ++exponent;
        }
    }
    // kept has its top bit at bit 52: the hidden bit of a normal double.
    const auto biased = static_cast<std::uint64_t>(exponent + 1075);
    const std::uint64_t sign = a.negative ? std::uint64_t{1} << 63 : 0;
    return doubleOfBits(sign | (biased << 52) | (kept & ((std::uint64_t{1} << 52) - 1)));
}

std::int32_t extendedTruncate(Extended a) {
    if (a.significand == 0 || a.exponent <= -64) return 0;
    assert(a.exponent + 64 <= 31);  // |a| < 2^31
    const std::uint64_t magnitude = a.exponent >= 0 ? a.significand << a.exponent : a.significand >> -a.exponent;
    const auto value = static_cast<std::int32_t>(magnitude);
    return a.negative ? -value : value;
}
