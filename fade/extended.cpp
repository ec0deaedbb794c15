// SPDX-License-Identifier: MIT
// The 80-bit extended steps of the fade in portable integer arithmetic.
#include "fade/extended.h"

#include <cassert>

WideProduct multiplyWidePortable(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t mask = 0xffffffffu;
    const std::uint64_t aLo = a & mask, aHi = a >> 32, bLo = b & mask, bHi = b >> 32;
    const std::uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    const std::uint64_t middle = (ll >> 32) + (lh & mask) + (hl & mask);
    return {hh + (lh >> 32) + (hl >> 32) + (middle >> 32), (middle << 32) | (ll & mask)};
}

ExactDivisor makeExactDivisor(std::uint32_t d) {
    assert(d > 0);
    ExactDivisor divisor{};
    divisor.bits = 64 - std::countl_zero(std::uint64_t{d});
    divisor.normalized = std::uint64_t{d} << (64 - divisor.bits);
    // floor((2^128 - 1) / (d × 2^(64 - bits))) = floor((2^(64 + bits) - 1) / d), a 96-bit
    // numerator of all ones: long division by 32-bit digits, the quotient in [2^64, 2^65).
    const std::uint32_t top = divisor.bits == 32 ? 0xffffffffu : (std::uint32_t{1} << divisor.bits) - 1;
    const std::uint32_t digits[3] = {top, 0xffffffffu, 0xffffffffu};
    std::uint64_t remainder = 0;
    std::uint64_t quotient[3];
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t current = (remainder << 32) | digits[i];
        quotient[i] = current / d;
        remainder = current % d;
    }
    assert(quotient[0] == 1);
    divisor.reciprocal = (quotient[1] << 32) | quotient[2];
    return divisor;
}
