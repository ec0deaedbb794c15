// SPDX-License-Identifier: MIT
// Correctly rounded b^x (b the double nearest 0.001) and cos(angle) in fixed point: each value is
// evaluated with a proven absolute error bound E; when [v - E, v + E] rounds to one double, that
// is the answer, otherwise the evaluation is redone at a higher precision (Ziv's strategy).
// Neither value is ever a midpoint between doubles (b = 1152921504606847 / 2^60 is no rational
// square, so b^x is irrational for a dyadic 0 < x < 1; cos(a) is transcendental for a rational
// a != 0), so a precision high enough always decides.
#include "fade/rounded_math.h"

#include <bit>
#include <cassert>

#include "fade/bits.h"
#include "fade/extended.h"

// -ln(kFadeFloor) / 256 for the double kFadeFloor = 1152921504606847 / 2^60 (not 0.001 itself),
// computed with `bc -l`: scale=460; obase=16; -l(1152921504606847/2^60)/256.
const std::uint64_t kLnFloorOver256[kConstantLimbs] = {
    0x06E862A663FFE80F, 0x92FC120A0A21E599, 0xEA9EBF1BB63B47AC, 0xAE2D496E195B4221, 0x5F0A3420978713F7, 
    0x8CC87EA63547A7D4, 0x15455C08E888E667, 0xC3569F2287E83965, 0x8D9E736D1AD6620D, 0xFEEB55C28B5836AE, 
    0x2AFBA52356F540B9, 0x77FDCBE907A5D31B, 0x0677C6C13484A8CE, 0x648831AA135E5E3C, 0x67200AAB609294E7, 
    0x1F523EA04104EAFC, 0x36531B69748207FC, 0x6E9B68C1953E35ED, 0x625E5BE0ABC90C58, 0x2128E2BB53AF204F};

namespace {

// A value in [0, 1): the sum of limb[i] × 2^(-64 (i + 1)); u = 2^(-64 N) is its unit.
template <int N>
struct Fixed {
    std::uint64_t limb[N];
};

template <int N>
constexpr Fixed<N> zero() {
    Fixed<N> z{};
    for (int i = 0; i < N; ++i) z.limb[i] = 0;
    return z;
}

// a - b, for a >= b; with a = 0 it gives 1 - b (the borrow out of the top is dropped).
template <int N>
constexpr Fixed<N> minus(const Fixed<N>& a, const Fixed<N>& b) {
    Fixed<N> r{};
    std::uint64_t borrow = 0;
    for (int i = N - 1; i >= 0; --i) {
        const std::uint64_t d = a.limb[i] - b.limb[i];
        const std::uint64_t out = (a.limb[i] < b.limb[i] ? 1u : 0u) + (d < borrow ? 1u : 0u);
        r.limb[i] = d - borrow;
        borrow = out;
    }
    return r;
}

// a + b, for a sum below 1.
template <int N>
constexpr Fixed<N> plus(const Fixed<N>& a, const Fixed<N>& b) {
    Fixed<N> r{};
    std::uint64_t carry = 0;
    for (int i = N - 1; i >= 0; --i) {
        const std::uint64_t s = a.limb[i] + b.limb[i];
        const std::uint64_t out = (s < a.limb[i] ? 1u : 0u) + (s + carry < s ? 1u : 0u);
        r.limb[i] = s + carry;
        carry = out;
    }
    assert(carry == 0);
    return r;
}

// k units.
template <int N>
constexpr Fixed<N> units(std::uint64_t k) {
    Fixed<N> r = zero<N>();
    r.limb[N - 1] = k;
    return r;
}

template <int N>
constexpr bool less(const Fixed<N>& a, const Fixed<N>& b) {
    for (int i = 0; i < N; ++i) {
        if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i];
    }
    return false;
}

// a ÷ d truncated, 0 < d < 2^32, by 32-bit digits so that no step needs a 128-bit division.
template <int N>
constexpr Fixed<N> divided(const Fixed<N>& a, std::uint64_t d) {
    Fixed<N> r{};
    std::uint64_t rest = 0;
    for (int i = 0; i < N; ++i) {
        const std::uint64_t high = (rest << 32) | (a.limb[i] >> 32);
        rest = high % d;
        const std::uint64_t low = (rest << 32) | (a.limb[i] & 0xffffffffu);
        rest = low % d;
        r.limb[i] = ((high / d) << 32) | (low / d);
    }
    return r;
}

// a × b exactly from 32-bit halves, for tables built by the compiler.
constexpr WideProduct constantProduct(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t mask = 0xffffffffu;
    const std::uint64_t ll = (a & mask) * (b & mask), lh = (a & mask) * (b >> 32);
    const std::uint64_t hl = (a >> 32) * (b & mask), hh = (a >> 32) * (b >> 32);
    const std::uint64_t middle = (ll >> 32) + (lh & mask) + (hl & mask);
    return {hh + (lh >> 32) + (hl >> 32) + (middle >> 32), (middle << 32) | (ll & mask)};
}

// a × b truncated to N limbs, below the exact product by less than one unit; also for tables built
// by the compiler. Column k of the product weighs 2^(-64 (k + 1)); limbs i and j add their
// product's low word to column i + j + 1 and its high word to column i + j. The columns are summed
// from the lowest up in three words: the column, its carry, and the carry's carry.
template <int N>
constexpr Fixed<N> constantTimes(const Fixed<N>& a, const Fixed<N>& b) {
    Fixed<N> r{};
    std::uint64_t column = 0, carry = 0, overflow = 0;
    for (int k = 2 * N - 1; k >= 0; --k) {
        for (int i = k - 1 < N - 1 ? k - 1 : N - 1; i >= 0 && k - 1 - i < N; --i) {
            const WideProduct p = constantProduct(a.limb[i], b.limb[k - 1 - i]);
            column += p.low;
            const std::uint64_t c = column < p.low ? 1u : 0u;
            carry += p.high;
            overflow += carry < p.high ? 1u : 0u;
            carry += c;
            overflow += carry < c ? 1u : 0u;
        }
        if (k < N) r.limb[k] = column;
        column = carry;
        carry = overflow;
        overflow = 0;
    }
    return r;
}

// a × b truncated to N limbs, as constantTimes; two limbs written out with the fast product.
template <int N>
Fixed<N> times(const Fixed<N>& a, const Fixed<N>& b) {
    if constexpr (N == 2) {  // the common precision, written out
        Fixed<N> r{};
        const WideProduct p00 = multiplyWide(a.limb[0], b.limb[0]), p01 = multiplyWide(a.limb[0], b.limb[1]);
        const WideProduct p10 = multiplyWide(a.limb[1], b.limb[0]), p11 = multiplyWide(a.limb[1], b.limb[1]);
        std::uint64_t third = p01.low + p10.low;
        std::uint64_t carried = third < p10.low ? 1u : 0u;
        third += p11.high;
        carried += third < p11.high ? 1u : 0u;
        std::uint64_t second = p00.low + p01.high;
        std::uint64_t top = p00.high + (second < p01.high ? 1u : 0u);
        second += p10.high;
        top += second < p10.high ? 1u : 0u;
        second += carried;
        top += second < carried ? 1u : 0u;
        r.limb[0] = top;
        r.limb[1] = second;
        return r;
    }
    return constantTimes(a, b);  // the higher precisions, rarely needed
}

// a × 2^k exactly, for a < 2^-k.
template <int N>
Fixed<N> shiftedUp(const Fixed<N>& a, int k) {
    assert(k > 0 && k < 64 && (a.limb[0] >> (64 - k)) == 0);
    Fixed<N> r{};
    for (int i = 0; i < N; ++i) r.limb[i] = (a.limb[i] << k) | (i + 1 < N ? a.limb[i + 1] >> (64 - k) : 0);
    return r;
}

// A positive double's value × 2^-shift, exactly: it must fit within the N limbs.
template <int N>
Fixed<N> fixedOfDouble(double value, int shift) {
    const std::uint64_t bits = bitsOfDouble(value);
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    // value × 2^-shift = m × 2^-q; m's lowest bit is fraction bit q.
    const int q = shift + 1075 - static_cast<int>((bits >> 52) & 0x7ffu);
    assert(q - 52 >= 1 && q <= 64 * N);
    const int at = (q - 1) / 64;
    const int s = 64 * (at + 1) - q;
    Fixed<N> r = zero<N>();
    r.limb[at] = m << s;
    if (s > 11) r.limb[at - 1] = m >> (64 - s);
    return r;
}

// The nearest double to a > 0, ties to even.
template <int N>
double nearestDouble(const Fixed<N>& a) {
    int i = 0;
    while (a.limb[i] == 0) ++i;
    const int z = std::countl_zero(a.limb[i]);
    const std::uint64_t next = i + 1 < N ? a.limb[i + 1] : 0;
    const std::uint64_t top = z == 0 ? a.limb[i] : (a.limb[i] << z) | (next >> (64 - z));
    bool sticky = (next << z) != 0;
    for (int k = i + 2; k < N; ++k) sticky = sticky || a.limb[k] != 0;
    // a = top × 2^(-64 (i + 2) + 64 - z) plus the sticky rest; keep 53 bits of top.
    std::uint64_t kept = top >> 11;
    const std::uint64_t rest = top & 0x7ffu;
    if (rest > 0x400u || (rest == 0x400u && (sticky || (kept & 1u) != 0))) ++kept;
    // kept × 2^e with kept in [2^52, 2^53]; its top bit adds into the exponent field.
    const int e = 11 - 64 * (i + 1) - z;
    const auto biased = static_cast<std::uint64_t>(e + 1075 - 1);
    return doubleOfBits((biased << 52) + kept);
}

// Number of series terms after which the rest is below one unit: the first omitted term is below
// 2^-(bitsPerStep (k + 1)) / divisor(k + 1), with log2 of the divisor bounded from below by summing
// the whole part of log2 of its factors.
constexpr int termsFor(int n, int bitsPerStep, bool evenFactorials) {
    int bits = evenFactorials ? 1 : 0;  // the cosine series' factor 1/2
    int k = 0;
    for (int factor = 2;; ++factor) {
        bits += static_cast<int>(std::bit_width(static_cast<unsigned>(factor))) - 1;
        if (evenFactorials && factor % 2 == 1) continue;
        k = evenFactorials ? factor / 2 : factor;  // the term reached: s^k / k!, or y^k / (2 (2k)!)
        if (bits + bitsPerStep * k >= 64 * n + 2) return k - 1;
    }
}

// The exponential's coefficients 1/k! for k = 2 .. terms, each below its value by under 2 units,
// enough terms for arguments below 2^-Bits.
template <int N, int Bits = 5>
struct ExpSeries {
    static constexpr int terms = termsFor(N, Bits, false);
    Fixed<N> c[terms + 1];
    constexpr ExpSeries() : c{} {
        c[0] = zero<N>();
        c[1] = zero<N>();
        c[2] = zero<N>();
        c[2].limb[0] = std::uint64_t{1} << 63;
        for (int k = 3; k <= terms; ++k) c[k] = divided(c[k - 1], static_cast<std::uint64_t>(k));
    }
};

// The coefficients 1 / (2 (2k)!) of (1 - cos θ) / 2 in powers of θ², k = 1 .. terms.
template <int N>
struct HalfVersineSeries {
    static constexpr int terms = termsFor(N, 4, true);
    Fixed<N> d[terms + 1];
    constexpr HalfVersineSeries() : d{} {
        d[0] = zero<N>();
        d[1] = zero<N>();
        d[1].limb[0] = std::uint64_t{1} << 62;
        for (int k = 2; k <= terms; ++k) d[k] = divided(d[k - 1], static_cast<std::uint64_t>((2 * k - 1) * (2 * k)));
    }
};

template <int N, int Bits = 5>
constexpr ExpSeries<N, Bits> kExpSeries{};
template <int N>
constexpr HalfVersineSeries<N> kHalfVersineSeries{};

// The double nearest 0.001^x, if [v - E, v + E] decides it; 0 if not.
template <int N>
double floorPowerAt(double x) {
    // s = -x ln(b) / 256, b = kFadeFloor, < 2^-5, so that e^-s takes few terms; then b^x = (e^-s)^256.
    Fixed<N> constant{};
    for (int i = 0; i < N; ++i) constant.limb[i] = kLnFloorOver256[i];
    const Fixed<N> s = times(fixedOfDouble<N>(x, 0), constant);  // below by < 2 units
    // e^-s = 1 - s (1 - s Q), Q = c2 - s (c3 - s (c4 - ...)); every partial value lies in (0, 1).
    const ExpSeries<N>& series = kExpSeries<N>;
    Fixed<N> q = series.c[ExpSeries<N>::terms];
    for (int k = ExpSeries<N>::terms - 1; k >= 2; --k) q = minus(series.c[k], times(s, q));
    const Fixed<N> r = minus(zero<N>(), times(s, q));
    Fixed<N> w = minus(zero<N>(), times(s, r));  // within 5 units of e^-s
    // Eight squarings double the relative error each and add a unit each: the absolute error of
    // the result is below 256 × 5 × v + 255 units (v <= w_i), so 2^12 units bound it.
    for (int k = 0; k < 8; ++k) w = times(w, w);
    const Fixed<N> e = units<N>(std::uint64_t{1} << 12);
    const double low = nearestDouble(minus(w, e));
    const double high = nearestDouble(plus(w, e));
    return low == high ? low : 0.0;
}

// e^(-i/256) for i = 1 .. 1768 (t < ln(1000) < 1769/256), to 128 bits, each within 2 units: the
// powers of e^(-1/256), formed at 192 bits (1768 steps of under 2 units there stay far below one
// unit at 128 bits) and truncated.
struct PowerSteps {
    static constexpr int count = ::kPowerSteps;
    Fixed<2> step[count];
    constexpr PowerSteps() : step{} {
        // e^(-1/256) = 1 - r (1 - r Q) at r = 2^-8, as the evaluation below forms it.
        constexpr int terms = ExpSeries<3, 8>::terms;
        const ExpSeries<3, 8>& series = kExpSeries<3, 8>;
        Fixed<3> r = zero<3>();
        r.limb[0] = std::uint64_t{1} << 56;
        Fixed<3> q = series.c[terms];
        for (int k = terms - 1; k >= 2; --k) q = minus(series.c[k], constantTimes(r, q));
        const Fixed<3> first = minus(zero<3>(), constantTimes(r, minus(zero<3>(), constantTimes(r, q))));
        Fixed<3> power = first;
        for (int i = 1; i < count; ++i) {
            step[i].limb[0] = power.limb[0];
            step[i].limb[1] = power.limb[1];
            power = constantTimes(power, first);
        }
    }
};

constexpr PowerSteps kSteps{};

// The first precision of floorPower, with a table: b^x = e^-t, t = -x ln(b) = i/256 + r with
// r < 2^-8, e^-t = e^(-i/256) e^-r, and e^-r from a dozen terms.
double floorPowerFirst(double x) {
    // t / 8 = x × (-ln(b) / 8): the constant is the embedded one moved up five bits.
    Fixed<2> constant{};
    constant.limb[0] = (kLnFloorOver256[0] << 5) | (kLnFloorOver256[1] >> 59);
    constant.limb[1] = (kLnFloorOver256[1] << 5) | (kLnFloorOver256[2] >> 59);
    const Fixed<2> eighth = times(fixedOfDouble<2>(x, 0), constant);  // below by < 2 units, < 0.8635
    const auto i = static_cast<int>(eighth.limb[0] >> 53);           // floor(256 t) <= 1768
    Fixed<2> rest = eighth;
    rest.limb[0] &= (std::uint64_t{1} << 53) - 1;
    const Fixed<2> r = shiftedUp(rest, 3);  // t - i/256 < 2^-8, below by < 16 units
    constexpr int terms = ExpSeries<2, 8>::terms;
    const ExpSeries<2, 8>& series = kExpSeries<2, 8>;
    Fixed<2> q = series.c[terms];
    for (int k = terms - 1; k >= 2; --k) q = minus(series.c[k], times(r, q));
    // e^-r = 1 - r (1 - r Q): within 5 units of e^-r at the r formed (the series' rest included),
    // and e^-r moves by at most r's 16 units: 21 units. The table's 2 units and the product's one
    // add: 21 + 2 + 1 = 24 < 2^5 units from b^x.
    const Fixed<2> w = minus(zero<2>(), times(r, minus(zero<2>(), times(r, q))));
    const Fixed<2> v = i == 0 ? w : times(kSteps.step[i], w);
    const Fixed<2> e = units<2>(std::uint64_t{1} << 5);
    const double low = nearestDouble(minus(v, e));
    const double high = nearestDouble(plus(v, e));
    return low == high ? low : 0.0;
}

// The double nearest cos(angle), if [v - E, v + E] decides it; 2 (no cosine) if not.
template <int N>
double cosineAt(double angle) {
    // h(θ) = (1 - cos θ) / 2 = sin²(θ/2) from its series at θ = angle / 16, then four doublings
    // h(2θ) = 4 h (1 - h); cos(angle) = 1 - 2 h(angle).
    const Fixed<N> theta = fixedOfDouble<N>(angle, 4);  // exact, below 0.2
    const Fixed<N> y = times(theta, theta);             // below 2^-4
    const HalfVersineSeries<N>& series = kHalfVersineSeries<N>;
    Fixed<N> p = series.d[HalfVersineSeries<N>::terms];
    for (int k = HalfVersineSeries<N>::terms - 1; k >= 1; --k) p = minus(series.d[k], times(y, p));
    Fixed<N> h = times(y, p);  // within 3 units
    // Each doubling's input is sin² of an angle below pi/4, so h < 1/2 and 4 h (1 - h) < 1; the
    // error grows at most fourfold, plus four units: 256 × 3 + 340 < 2^11 units after four.
    for (int k = 0; k < 4; ++k) h = shiftedUp(times(h, minus(zero<N>(), h)), 2);
    const Fixed<N> e = units<N>(std::uint64_t{1} << 11);
    Fixed<N> half = zero<N>();
    half.limb[0] = std::uint64_t{1} << 63;
    const Fixed<N> hLow = minus(h, e);
    const Fixed<N> hHigh = plus(h, e);
    // cos = 2 (1/2 - h): decided when the whole interval lies on one side of 1/2 and rounds alike.
    if (less(hHigh, half)) {
        const double low = nearestDouble(minus(half, hHigh));
        const double high = nearestDouble(minus(half, hLow));
        return low == high ? 2 * low : 2.0;
    }
    if (less(half, hLow)) {
        const double low = nearestDouble(minus(hLow, half));
        const double high = nearestDouble(minus(hHigh, half));
        return low == high ? -2 * low : 2.0;
    }
    return 2.0;
}

}  // namespace

double floorPowerFrom(double x, int first) {
    assert((x == 0 || (x >= 0x1p-40 && x < 1)) && first >= 0 && first < kRoundingLevels);
    if (x == 0) return 1.0;  // exact, and outside the fixed-point range below
    double v = 0.0;
    if (first <= 0) v = floorPowerFirst(x);
    if (v == 0.0 && first <= 1) v = floorPowerAt<6>(x);
    if (v == 0.0) v = floorPowerAt<20>(x);
    // 1280 bits decide every argument: no double's value lies so near a midpoint.
    assert(v != 0.0);
    return v;
}

double cosineFrom(double angle, int first) {
    assert((angle == 0 || (angle >= 0x1p-40 && angle <= 3.141592653589793)) && first >= 0 && first < kRoundingLevels);
    if (angle == 0) return 1.0;
    double v = 2.0;
    if (first <= 0) v = cosineAt<2>(angle);
    if (v == 2.0 && first <= 1) v = cosineAt<6>(angle);
    if (v == 2.0) v = cosineAt<20>(angle);
    assert(v != 2.0);
    return v;
}

double floorPower(double x) { return floorPowerFrom(x, 0); }

void powerStep(int i, std::uint64_t limbs[2]) {
    assert(i >= 1 && i < kPowerSteps);
    limbs[0] = kSteps.step[i].limb[0];
    limbs[1] = kSteps.step[i].limb[1];
}

double cosine(double angle) { return cosineFrom(angle, 0); }
