// SPDX-License-Identifier: MIT
// The four fade curves exactly as defined, and the scaling of one sample by a gain.
#include "fade/fade.h"

#include <cassert>
#include <cmath>

#include "fade/extended.h"

double fadeGain(FadePattern pattern, std::int32_t n, std::int32_t D) {
    assert(isCurve(pattern) && D > 0 && n >= 0 && n < D);
    const auto d = static_cast<std::uint32_t>(D);
    const Extended one = extendedFromInt(1);
    const Extended x = extendedDivide(extendedFromInt(n), d);
    switch (pattern) {
        case Exponential: return std::pow(kFadeFloor, extendedToDouble(x));
        case Linear: return extendedToDouble(extendedAdd(one, extendedNegate(x)));
        case Mixed: {
            const double xd = extendedToDouble(x);
            const Extended rest = extendedAdd(one, extendedNegate(extendedFromDouble(xd)));
            const Extended sum = extendedAdd(extendedFromDouble(std::pow(kFadeFloor, xd)), rest);
            return extendedToDouble(extendedHalf(sum));
        }
        case Cosine: break;
    }
    // Cosine; as in every switch over the curves, a value that is none (refused by the settings
    // check long before) is taken as the last curve.
    const Extended product = extendedMultiply(extendedFromInt(n), extendedFromDouble(kPiApprox));
    const double angle = extendedToDouble(extendedDivide(product, d));
    return extendedToDouble(extendedHalf(extendedAdd(extendedFromDouble(std::cos(angle)), one)));
}

std::int16_t scaleSample(std::int16_t sample, double gain) {
    // 0 < gain <= 1 keeps the truncated product in 16 bits.
    assert(gain > 0 && gain <= 1);
    return static_cast<std::int16_t>(extendedTruncate(extendedMultiply(extendedFromInt(sample), extendedFromDouble(gain))));
}
