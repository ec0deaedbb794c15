// SPDX-License-Identifier: MIT
// The reference arithmetic in exact integer steps, and whole expected outputs.
#include "tests/support/reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "fade/rounded_math.h"
#include "tests/support/u128.h"
#include "tools/wav_builder.h"

namespace {

// mantissa * 2^exponent rounded to nearest-even at `bits` significant bits.
void roundToBits(U128& mantissa, int& exponent, int bits) {
    // Nothing changes when the mantissa already fits; otherwise the dropped low bits are compared
    // with half a unit of the last kept bit. With 3 bits, 11 splits into kept 5 and rest 1,
    // exactly half. As 5 is odd it goes up to 6, and the exponent rises by 1: 6 × 2 = 12.
    const int excess = bitLength(mantissa) - bits;
    if (excess <= 0 || mantissa == U128(0)) return;
    const U128 kept = mantissa >> excess;
    const U128 rest = mantissa & ((U128(1) << excess) - 1);
    const U128 half = U128(1) << (excess - 1);
    const bool odd = (kept & U128(1)) != U128(0);
    mantissa = kept + U128((rest > half || (rest == half && odd)) ? 1 : 0);
    exponent += excess;
    // Rounding up a mantissa of all ones carries into one bit more: 15 at 3 bits gives 7 + 1 = 8.
    // That sum is a power of two, so the shift to 4 loses nothing.
    if (bitLength(mantissa) > bits) {
        mantissa = mantissa >> 1;
        exponent += 1;
    }
}

// An exact value ±m × 2^e; every step below is exact until it is rounded on purpose.
struct Exact {
    // The sign is held apart from the magnitude, so a zero may carry either sign; exactSum tests m
    // alone and returns the other operand.
    bool negative;
    U128 m;
    // The weight of m's lowest bit. The form is not unique: 1 is both 1 × 2^0 and 2^52 × 2^-52, so
    // fields of two values cannot be compared directly.
    int e;
};

Exact exactOf(double v) {
    if (v == 0) return {false, U128(0), 0};
    int e = 0;
    // For finite v, frexp gives a fraction in [0.5, 1), so scaling by 2^53 yields an integer of
    // exactly 53 bits, for subnormals too. For 1.0 the fraction is 0.5 and e is 1, giving 2^52 ×
    // 2^-52.
    const double fraction = std::frexp(std::fabs(v), &e);
    return {v < 0, U128(static_cast<std::uint64_t>(std::ldexp(fraction, 53))), e - 53};
}

Exact rounded(Exact v, int bits) {
    roundToBits(v.m, v.e, bits);
    return v;
}

Exact exactSum(Exact a, Exact b) {
    if (a.m == U128(0)) return b;
    if (b.m == U128(0)) return a;
    // The operand with the larger exponent is the one shifted left, because a left shift only
    // appends zeros while aligning the other way would drop bits.
    if (a.e < b.e) std::swap(a, b);
    const int shift = a.e - b.e;  // bring a down to b's exponent
    // The limit leaves headroom above the aligned value, so that adding the shorter mantissas used
    // here cannot wrap modulo 2^128. For 1 - 1/48000 the quotient's exponent is -79, so the 1
    // grows to 80 bits.
    if (bitLength(a.m) + shift > 126) throw std::logic_error("exactSum: out of range");
    const U128 am = a.m << shift;
    if (a.negative == b.negative) return {a.negative, am + b.m, b.e};
    // Signs differ from here on: the smaller magnitude is taken from the larger, whose sign the
    // result keeps, so the unsigned subtraction never goes below zero.
    if (am >= b.m) return {a.negative, am - b.m, b.e};
    return {b.negative, b.m - am, b.e};
}

Exact exactProduct(Exact a, Exact b) {
    // A product has at most as many bits as both factors together, so this bound rules out a wrap.
    // A 64-bit frame number times a 53-bit constant needs at most 117.
    if (bitLength(a.m) + bitLength(b.m) > 127) throw std::logic_error("exactProduct: out of range");
    return {a.negative != b.negative, a.m * b.m, a.e + b.e};
}

// (m × 2^e) / D rounded to 64 bits, nearest-even, by long division with the remainder.
Exact roundedQuotient(Exact v, std::int64_t D) {
    // Zero must leave here, since no shift would lift it to d × 2^63 and the search below would
    // not end. D must be positive.
    if (v.m == U128(0)) return v;
    const U128 d(static_cast<std::uint64_t>(D));
    // The least shift whose quotient has 64 bits: floor(m 2^shift / D) >= 2^63.
    int shift = 0;
    while ((v.m << shift) < (d << 63)) ++shift;
    // For a mantissa of at most 64 bits the least shift also keeps the quotient below 2^64. For 1
    // / 3 the shift is 65, the remainder is 2, and twice that exceeds 3, so the quotient is
    // rounded up.
    const U128Division division = divide(v.m << shift, d);
    U128 q = division.quotient;
    const U128 twiceR = division.remainder << 1;
    // Doubling the remainder instead of halving the divisor keeps the test for a tie exact when D
    // is odd.
    if (twiceR > d || (twiceR == d && (q & U128(1)) != U128(0))) q = q + U128(1);
    Exact result{v.negative, q, v.e - shift};
    return rounded(result, 64);  // a carry may have made 65 bits
}

double toDouble(Exact v) {
    // After this the mantissa has at most 53 bits, so it lies wholly in the low word and converts
    // to double exactly.
    v = rounded(v, 53);
    const double magnitude = std::ldexp(static_cast<double>(v.m.low), v.e);
    return v.negative ? -magnitude : magnitude;
}

Exact negated(Exact v) {
    v.negative = !v.negative;
    return v;
}

Exact halved(Exact v) {
    // Lowering the exponent halves without touching the mantissa, so no bit is lost and no
    // rounding is needed.
    --v.e;
    return v;
}

}  // namespace

// The curves' steps in exact integer arithmetic, each rounded to 64 bits where the definition's
// extended type rounds, and to 53 where it converts to double; the power and cosine are the
// correctly rounded ones, checked on their own against bc.
double referenceGain(int pattern, std::int64_t n, std::int64_t D) {
    const Exact one{false, U128(1), 0};
    const Exact x = roundedQuotient({false, U128(static_cast<std::uint64_t>(n)), 0}, D);
    switch (pattern) {
        case 0: return floorPower(toDouble(x));
        // At n = 0 the quotient is zero, exactSum returns the 1 untouched and the gain is exactly
        // 1. The last frame has n = D - 1, so the gain ends at about 1 / D and not at 0.
        case 1: return toDouble(rounded(exactSum(one, negated(x)), 64));
        case 2: {
            // This curve is the mean of case 0 and the falling line, but both halves start from x
            // already rounded to double, unlike case 1, which subtracts the 64-bit x.
            const double xd = toDouble(x);
            const Exact rest = rounded(exactSum(one, negated(exactOf(xd))), 64);
            return toDouble(halved(rounded(exactSum(exactOf(floorPower(xd)), rest), 64)));
        }
        default: {
            // The order matters: n times the constant is rounded to 64 bits before the division by
            // D. The constant is used with just these decimals; more digits of pi would change the
            // angles and so the gains. Any pattern other than 0, 1 or 2 arrives here.
            const Exact product = rounded(exactProduct({false, U128(static_cast<std::uint64_t>(n)), 0}, exactOf(3.1415926535)), 64);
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
    // The sample is widened to int before abs because 32768 does not fit 16 bits. The product has
    // at most 69 bits. The sign is put back at the end, so truncation goes toward zero: 101 × 0.5
    // gives 50 and -101 gives -50.
    U128 magnitude = U128(static_cast<std::uint64_t>(std::abs(static_cast<int>(sample)))) * U128(static_cast<std::uint64_t>(g));
    roundToBits(magnitude, exponent, 64);
    // U128 shifts are defined for counts below 128 only, so a tiny gain is turned into zero
    // explicitly. For gains up to 1 the exponent is negative, and the right shift drops the
    // fraction.
    const U128 whole = exponent >= 0 ? magnitude << exponent : (-exponent >= 128 ? U128(0) : magnitude >> -exponent);
    const auto value = static_cast<std::int64_t>(whole.low);
    return static_cast<std::int16_t>(negative ? -value : value);
}

std::int64_t referenceScaleInteger(std::int64_t sample, double gain) {
    int e = 0;
    const double fraction = std::frexp(gain, &e);
    const auto g = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    int exponent = e - 53;
    const bool negative = sample < 0;
    // The negation is done in 64 bits, where even the lowest 32-bit sample has a positive
    // counterpart. Such a sample makes a product of up to 85 bits, so the rounding to 64 really
    // drops bits that the narrower samples mostly do not have.
    U128 magnitude = U128(static_cast<std::uint64_t>(negative ? -sample : sample)) * U128(g);
    roundToBits(magnitude, exponent, 64);
    const U128 whole = exponent >= 0 ? magnitude << exponent : (-exponent >= 128 ? U128(0) : magnitude >> -exponent);
    const auto value = static_cast<std::int64_t>(whole.low);
    return negative ? -value : value;
}

std::uint64_t referenceScaleFloat(std::uint64_t bits, int formatBits, double gain) {
    const bool single = formatBits == 32;
    const int precision = single ? 24 : 53;
    const int minExponent = single ? -126 : -1022;  // of the smallest normal
    double value = 0;
    if (single) {
        float f = 0;
        const auto b32 = static_cast<std::uint32_t>(bits);
        std::memcpy(&f, &b32, sizeof f);
        // Widening a float to double is exact, and float subnormals become normal doubles, so one
        // path serves both formats.
        value = f;
    } else {
        std::memcpy(&value, &bits, sizeof value);
    }
    const std::uint64_t signBit = std::uint64_t{1} << (formatBits - 1);
    // Sets the top fraction bit, bit 22 or 51, and keeps sign and payload: 0x7f800001 becomes
    // 0x7fc00001.
    if (std::isnan(value)) return bits | (std::uint64_t{1} << (precision - 2));
    // Returned before the gain is looked at, so an infinity stays infinite even under a gain of 0,
    // and a zero keeps its sign.
    if (std::isinf(value) || value == 0) return bits;
    // |value| = m 2^e and gain = g 2^ge, each m and g a 53-bit integer: the product is exact.
    int e = 0;
    const double fraction = std::frexp(std::fabs(value), &e);
    const auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    int ge = 0;
    const auto g = static_cast<std::uint64_t>(std::ldexp(std::frexp(gain, &ge), 53));
    U128 product = U128(m) * U128(g);
    int exponent = e - 53 + ge - 53;
    roundToBits(product, exponent, 64);
    // Then to the format: precision bits, or fewer below the smallest normal, ties to even.
    const int lead = exponent + bitLength(product) - 1;
    // The weight of the result's last bit: set by the leading bit for normal results, but never
    // below the format's smallest subnormal, 2^-149 for 32 bits. A leading bit at 2^-140 therefore
    // leaves only 10 bits of precision.
    const int quantum = std::max(lead - precision + 1, minExponent - precision + 1);
    // This rounds to a fixed weight instead of a bit count, which roundToBits cannot do. A normal
    // result drops 40 of its 64 bits for a 32-bit float and 11 for a 64-bit one.
    if (quantum > exponent) {
        const int excess = quantum - exponent;
        // The product has at most 64 bits, so beyond 65 dropped bits it is less than half a unit
        // and rounds to zero; the test also keeps the shifts below 128.
        if (excess > 120) {
            product = U128(0);
        } else {
            const U128 kept = product >> excess;
            const U128 rest = product & ((U128(1) << excess) - 1);
            const U128 half = U128(1) << (excess - 1);
            const bool odd = (kept & U128(1)) != U128(0);
            product = kept + U128((rest > half || (rest == half && odd)) ? 1 : 0);
        }
        exponent = quantum;
    }
    const double magnitude = std::ldexp(static_cast<double>(product.low), exponent);  // exact in the format
    const bool negative = (bits & signBit) != 0;
    if (single) {
        const float f = static_cast<float>(negative ? -magnitude : magnitude);
        std::uint32_t out = 0;
        std::memcpy(&out, &f, sizeof out);
        return out;
    }
    const double d = negative ? -magnitude : magnitude;
    std::uint64_t out = 0;
    std::memcpy(&out, &d, sizeof out);
    return out;
}

Bytes referenceHeader(const ReferenceFormat& format, std::uint32_t dataBytes) {
    const auto channels = static_cast<std::uint32_t>(format.channels);
    const auto rate = static_cast<std::uint32_t>(format.rate);
    // Every other format takes the 80-byte extensible form, so callers must measure the header and
    // not assume 44 bytes.
    if (!format.isFloat && format.bits == 16 && format.channels <= 2) return canonicalWavHeader(channels, rate, dataBytes);
    const std::uint32_t blockAlign = channels * static_cast<std::uint32_t>(format.bits) / 8;
    Bytes fmt(40);
    putLe16(fmt.data(), 0xfffe);
    putLe16(fmt.data() + 2, channels);
    putLe32(fmt.data() + 4, rate);
    putLe32(fmt.data() + 8, rate * blockAlign);
    putLe16(fmt.data() + 12, blockAlign);
    putLe16(fmt.data() + 14, static_cast<std::uint32_t>(format.bits));
    // The size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of
    // GUID.
    putLe16(fmt.data() + 16, 22);
    putLe16(fmt.data() + 18, static_cast<std::uint32_t>(format.validBits));
    putLe32(fmt.data() + 20, format.mask);
    const std::uint8_t guid[16] = {static_cast<std::uint8_t>(format.isFloat ? 3 : 1), 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    std::memcpy(fmt.data() + 24, guid, sizeof guid);
    Bytes fact(4);
    putLe32(fact.data(), dataBytes / blockAlign);
    Bytes header = riffWave({wavChunk("fmt ", fmt), wavChunk("fact", fact), wavChunkWithSize("data", dataBytes, {})});
    // The data chunk was built without its samples, so the RIFF size is rewritten to count them
    // and the pad byte: 3001 data bytes give 72 + 3001 + 1 = 3074.
    putLe32(header.data() + 4, static_cast<std::uint32_t>(header.size() - 8) + dataBytes + (dataBytes & 1u));
    return header;
}

namespace {

std::int16_t sampleAt(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}

void putSampleAt(std::uint8_t* p, std::int16_t sample) { putLe16(p, static_cast<std::uint16_t>(sample)); }

}  // namespace

Bytes expectedRender(std::span<const std::uint8_t> data, int channels, int rate, std::int64_t introFrames,
                     std::int64_t bodyFrames, int repeats, int fadeSeconds, int pattern) {
    const std::int64_t frameBytes = 2 * channels;
    const std::int64_t fadeFrames = std::abs(fadeSeconds) * static_cast<std::int64_t>(rate);
    // A negative fade lengthens the output, a positive one lies over its end. An introduction of
    // 11025 frames, three passes of 44100 and a fade of -1 at 22050 Hz make 165375 frames.
    const std::int64_t frames = introFrames + bodyFrames * repeats + (fadeSeconds < 0 ? fadeFrames : 0);
    const auto dataBytes = static_cast<std::uint32_t>(frames * frameBytes);
    Bytes out = canonicalWavHeader(static_cast<std::uint32_t>(channels), static_cast<std::uint32_t>(rate), dataBytes);

    // The introduction and the first pass, then the body over and over up to the last frame.
    const std::size_t bodyAt = static_cast<std::size_t>(introFrames * frameBytes);
    const std::size_t bodyBytes = static_cast<std::size_t>(bodyFrames * frameBytes);
    // The data must hold the introduction and one whole body, and the body must not be empty, or
    // the loop below would add nothing and never finish.
    out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(bodyAt + bodyBytes));
    while (out.size() < 44 + std::size_t{dataBytes}) {
        const std::size_t length = std::min(bodyBytes, 44 + std::size_t{dataBytes} - out.size());
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(bodyAt),
                   data.begin() + static_cast<std::ptrdiff_t>(bodyAt + length));
    }

    const std::int64_t fadeFirst = frames - fadeFrames;
    for (std::int64_t n = 0; n < fadeFrames; ++n) {
        const double gain = referenceGain(pattern, n, fadeFrames);
        for (int c = 0; c < channels; ++c) {
            // Frames are scaled in place, each once, after all copying is done; scaling earlier
            // would let faded samples be copied into later passes. The fade must not be longer
            // than the output.
            std::uint8_t* at = out.data() + 44 + (fadeFirst + n) * frameBytes + 2 * c;
            putSampleAt(at, referenceScale(sampleAt(at), gain));
        }
    }
    return out;
}

Bytes expectedFromOrderOf(std::span<const std::uint8_t> data, const ReferenceFormat& format,
                          const std::vector<std::int64_t>& order, std::int64_t fadeFrames, int pattern) {
    const int sampleBytes = format.bits / 8;
    const std::int64_t frameBytes = sampleBytes * format.channels;
    const auto frames = static_cast<std::int64_t>(order.size());
    const auto dataBytes = static_cast<std::uint32_t>(frames * frameBytes);
    Bytes out = referenceHeader(format, dataBytes);
    const std::size_t start = out.size();
    for (const std::int64_t from : order) {
        const auto at = data.begin() + static_cast<std::ptrdiff_t>(from * frameBytes);
        out.insert(out.end(), at, at + static_cast<std::ptrdiff_t>(frameBytes));
    }
    const std::int64_t fadeFirst = frames - fadeFrames;
    for (std::int64_t n = 0; n < fadeFrames; ++n) {
        const double gain = referenceGain(pattern, n, fadeFrames);
        for (int c = 0; c < format.channels; ++c) {
            std::uint8_t* at = out.data() + start + (fadeFirst + n) * frameBytes + sampleBytes * c;
            std::uint64_t word = 0;
            for (int k = 0; k < sampleBytes; ++k) word |= static_cast<std::uint64_t>(at[k]) << (8 * k);
            std::uint64_t result = 0;
            if (format.isFloat) {
                result = referenceScaleFloat(word, format.bits, gain);
            } else {
                // Sign-extend from the container; 8-bit samples are offset by 128.
                const int shift = 64 - format.bits;
                // Shifting the container's top bit up to bit 63 and back copies the sign: 24-bit
                // 0xffffff becomes -1. An 8-bit 28 becomes -100, a gain of 0.5 makes it -50, and
                // it is stored as 78.
                std::int64_t value = format.bits == 8 ? static_cast<std::int64_t>(word) - 128
                                                      : static_cast<std::int64_t>(word << shift) >> shift;
                value = referenceScaleInteger(value, gain);
                result = static_cast<std::uint64_t>(format.bits == 8 ? value + 128 : value);
            }
            for (int k = 0; k < sampleBytes; ++k) at[k] = static_cast<std::uint8_t>(result >> (8 * k));
        }
    }
    if (dataBytes % 2 != 0) out.push_back(0);
    return out;
}

Bytes expectedRenderOf(std::span<const std::uint8_t> data, const ReferenceFormat& format, std::int64_t introFrames,
                       std::int64_t bodyFrames, int repeats, int fadeSeconds, int pattern) {
    const std::int64_t fadeFrames = std::abs(fadeSeconds) * static_cast<std::int64_t>(format.rate);
    const std::int64_t frames = introFrames + bodyFrames * repeats + (fadeSeconds < 0 ? fadeFrames : 0);
    std::vector<std::int64_t> order;
    for (std::int64_t f = 0; f < frames; ++f) {
        // Frames of the introduction must bypass the remainder, which is negative for them in C++.
        // With 10 introduction frames and a body of 4, output frame 14 takes source frame 10 and
        // frame 17 takes 13.
        order.push_back(f < introFrames + bodyFrames ? f : introFrames + (f - introFrames) % bodyFrames);
    }
    return expectedFromOrderOf(data, format, order, fadeFrames, pattern);
}

Bytes expectedOutput(const Bytes& source, const PublishedRow& row, int repeats, int fadeSeconds, int pattern) {
    const std::span<const std::uint8_t> data(source.data() + kDataStart, source.size() - kDataStart);
    // The row's loop positions count bytes of 16-bit stereo data, 4 to a frame, and loopEnd is
    // exclusive, so the difference is the body's length.
    return expectedRender(data, 2, 44100, row.loopStart / 4, (row.loopEnd - row.loopStart) / 4, repeats, fadeSeconds, pattern);
}

std::vector<std::int64_t> playOrder(std::uint32_t type, std::int64_t first, std::int64_t last, int repeats,
                                    std::int64_t appended) {
    std::vector<std::int64_t> order;
    for (std::int64_t f = 0; f <= last; ++f) order.push_back(f);
    const std::int64_t body = last - first + 1;
    // An alternating pass leaves out the end frame it sets out from, already played. For frames 2
    // to 4 and three passes the order is 0 1 2 3 4, then 3 2, then 3 4.
    const std::int64_t passFrames = type == 1 && body > 1 ? body - 1 : body;
    const std::int64_t more = passFrames * (repeats - 1) + appended;
    // Where the head stands before the second pass: just past the end it sets out from.
    std::int64_t head = type == 2 ? first : last;
    int step = type == 0 ? +1 : -1;
    for (std::int64_t k = 0; k < more; ++k) {
        // A single frame needs its own case: an alternating head would step off it and never meet
        // first or last again.
        if (body == 1) {
            head = first;
        } else if (type == 1) {
            head += step;
            if (head == first || head == last) step = -step;  // the turn frame is played once
        } else {
            // Starting on the opposite end makes the first step wrap: backward over 2 to 4, the
            // head goes from 2 to 1, below first, and jumps to 4, so frame 4 sounds twice in a
            // row.
            head += step;  // forward and backward jump back to their starting end
            if (head > last) head = first;
            if (head < first) head = last;
        }
        order.push_back(head);
    }
    return order;
}

Bytes expectedFromOrder(std::span<const std::uint8_t> data, int channels, int rate, const std::vector<std::int64_t>& order,
                        std::int64_t fadeFrames, int pattern) {
    // The defaults supply 16-bit integer samples, which gives mono and stereo the canonical
    // header.
    ReferenceFormat format;
    format.channels = channels;
    format.rate = rate;
    return expectedFromOrderOf(data, format, order, fadeFrames, pattern);
}
