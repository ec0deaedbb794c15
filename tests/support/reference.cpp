// SPDX-License-Identifier: MIT
// The reference arithmetic in exact integer steps, and whole expected outputs.
#include "tests/support/reference.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "fade/rounded_math.h"
#include "wav/little_endian.h"

namespace {

__extension__ typedef unsigned __int128 U128;

int bitLength(U128 v) {
    int bits = 0;
    while (v != 0) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

// mantissa * 2^exponent rounded to nearest-even at `bits` significant bits.
void roundToBits(U128& mantissa, int& exponent, int bits) {
    const int excess = bitLength(mantissa) - bits;
    if (excess <= 0 || mantissa == 0) return;
    const U128 kept = mantissa >> excess;
    const U128 rest = mantissa & ((U128(1) << excess) - 1);
    const U128 half = U128(1) << (excess - 1);
    mantissa = kept + ((rest > half || (rest == half && (kept & 1) != 0)) ? 1 : 0);
    exponent += excess;
    if (bitLength(mantissa) > bits) {
        mantissa >>= 1;
        exponent += 1;
    }
}

// An exact value ±m × 2^e; every step below is exact until it is rounded on purpose.
struct Exact {
    bool negative;
    U128 m;
    int e;
};

Exact exactOf(double v) {
    if (v == 0) return {false, 0, 0};
    int e = 0;
    const double fraction = std::frexp(std::fabs(v), &e);
    return {v < 0, static_cast<U128>(static_cast<std::uint64_t>(std::ldexp(fraction, 53))), e - 53};
}

Exact rounded(Exact v, int bits) {
    roundToBits(v.m, v.e, bits);
    return v;
}

Exact exactSum(Exact a, Exact b) {
    if (a.m == 0) return b;
    if (b.m == 0) return a;
    if (a.e < b.e) std::swap(a, b);
    const int shift = a.e - b.e;  // bring a down to b's exponent
    if (bitLength(a.m) + shift > 126) throw std::logic_error("exactSum: out of range");
    const U128 am = a.m << shift;
    if (a.negative == b.negative) return {a.negative, am + b.m, b.e};
    if (am >= b.m) return {a.negative, am - b.m, b.e};
    return {b.negative, b.m - am, b.e};
}

Exact exactProduct(Exact a, Exact b) {
    if (bitLength(a.m) + bitLength(b.m) > 127) throw std::logic_error("exactProduct: out of range");
    return {a.negative != b.negative, a.m * b.m, a.e + b.e};
}

// (m × 2^e) / D rounded to 64 bits, nearest-even, by long division with the remainder.
Exact roundedQuotient(Exact v, std::int64_t D) {
    if (v.m == 0) return v;
    int shift = 0;
    while ((v.m << shift) / U128(D) < (U128(1) << 63)) ++shift;
    U128 q = (v.m << shift) / U128(D);
    const U128 r = (v.m << shift) % U128(D);
    if (2 * r > U128(D) || (2 * r == U128(D) && (q & 1) != 0)) ++q;
    Exact result{v.negative, q, v.e - shift};
    return rounded(result, 64);  // a carry may have made 65 bits
}

double toDouble(Exact v) {
    v = rounded(v, 53);
    const double magnitude = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(v.m)), v.e);
    return v.negative ? -magnitude : magnitude;
}

Exact negated(Exact v) {
    v.negative = !v.negative;
    return v;
}

Exact halved(Exact v) {
    --v.e;
    return v;
}

}  // namespace

// The curves' steps in exact integer arithmetic, each rounded to 64 bits where the definition's
// extended type rounds, and to 53 where it converts to double; the power and cosine are the
// correctly rounded ones, checked on their own against bc.
double referenceGain(int pattern, std::int64_t n, std::int64_t D) {
    const Exact one{false, 1, 0};
    const Exact x = roundedQuotient({false, static_cast<U128>(n), 0}, D);
    switch (pattern) {
        case 0: return floorPower(toDouble(x));
        case 1: return toDouble(rounded(exactSum(one, negated(x)), 64));
        case 2: {
            const double xd = toDouble(x);
            const Exact rest = rounded(exactSum(one, negated(exactOf(xd))), 64);
            return toDouble(halved(rounded(exactSum(exactOf(floorPower(xd)), rest), 64)));
        }
        default: {
            const Exact product = rounded(exactProduct({false, static_cast<U128>(n), 0}, exactOf(3.1415926535)), 64);
            const double angle = toDouble(roundedQuotient(product, D));
            return toDouble(halved(rounded(exactSum(exactOf(cosine(angle)), one), 64)));
        }
    }
}

std::int16_t referenceScale(std::int16_t sample, double gain) {
    // gain = g * 2^e with a 53-bit integer g; the product is exact in 128 bits, then rounded at 64
    // bits like the extended type, then truncated toward zero.
    int e = 0;
    const double fraction = std::frexp(gain, &e);
    const auto g = static_cast<std::int64_t>(std::ldexp(fraction, 53));
    int exponent = e - 53;
    const bool negative = sample < 0;
    U128 magnitude = U128(static_cast<std::uint64_t>(std::abs(static_cast<int>(sample)))) * U128(static_cast<std::uint64_t>(g));
    roundToBits(magnitude, exponent, 64);
    const U128 whole = exponent >= 0 ? magnitude << exponent : (-exponent >= 128 ? 0 : magnitude >> -exponent);
    const auto value = static_cast<std::int64_t>(whole);
    return static_cast<std::int16_t>(negative ? -value : value);
}

namespace {

// Copies source [begin, end) to out at `at`; returns the position after it.
std::size_t place(Bytes& out, std::size_t at, const Bytes& source, std::int64_t begin, std::int64_t end) {
    const auto length = static_cast<std::size_t>(end - begin);
    std::memcpy(out.data() + at, source.data() + begin, length);
    return at + length;
}

}  // namespace

Bytes expectedOutput(const Bytes& source, const PublishedRow& row, int repeats, int fadeSeconds, int pattern) {
    const std::int64_t dataStart = kDataStart;
    const std::int64_t loopStart = kDataStart + row.loopStart;
    const std::int64_t loopEnd = kDataStart + row.loopEnd;
    const std::int64_t fadeBytes = std::abs(fadeSeconds) * 176400LL;

    const std::int64_t appended = fadeSeconds < 0 ? fadeBytes : 0;
    const auto dataBytes =
        static_cast<std::uint32_t>((loopEnd - dataStart) + (repeats - 1) * (loopEnd - loopStart) + appended);
    Bytes out(44 + static_cast<std::size_t>(dataBytes));
    const Bytes header = wavHeader(dataBytes);
    std::memcpy(out.data(), header.data(), 44);
    std::size_t end = place(out, 44, source, dataStart, loopEnd);
    for (int k = 1; k < repeats; ++k) end = place(out, end, source, loopStart, loopEnd);
    if (fadeSeconds < 0) place(out, end, source, loopStart, loopStart + fadeBytes);

    const std::size_t fadeAt = out.size() - static_cast<std::size_t>(fadeBytes);
    const std::int64_t D = fadeBytes / 4;
    for (std::int64_t n = 0; n < D; ++n) {
        const double gain = referenceGain(pattern, n, D);
        for (int channel = 0; channel < 2; ++channel) {
            const std::size_t at = fadeAt + static_cast<std::size_t>(n * 4 + channel * 2);
            putSample(out.data() + at, referenceScale(getSample(out.data() + at), gain));
        }
    }
    return out;
}
