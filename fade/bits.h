// SPDX-License-Identifier: MIT
// A double's bit pattern and back, by memcpy (std::bit_cast is missing from some libc++ builds).
#pragma once

#include <cstdint>
#include <cstring>

static_assert(sizeof(double) == sizeof(std::uint64_t), "double must be the 64-bit IEEE type");

// The 64 bits of value.
inline std::uint64_t bitsOfDouble(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The double whose 64 bits are bits.
inline double doubleOfBits(std::uint64_t bits) {
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
