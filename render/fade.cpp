/*
 * Fades 16-bit stereo PCM in place. applyFadeDirect walks the buffer frame by frame, takes one
 * gain per frame from fadeGain and has scaleSample apply it to both channels. No state is kept
 * between calls, so the caller carries the position across buffers in firstFrame.
 */
#include "render/fade.h"

#include <cmath>

#include "render/extended.h"

// D is a divisor and must be above zero; a negative one would become a huge unsigned value.
double fadeGain(std::int32_t pattern, std::int32_t n, std::int32_t D) {
    const auto d = static_cast<std::uint32_t>(D);
    const Extended one = extendedFromInt(1);
    const Extended x = extendedDivide(extendedFromInt(n), d);
    switch (pattern) {
        case Exponential: return std::pow(kFadeFloor, extendedToDouble(x));
        case Linear: return extendedToDouble(extendedAdd(one, extendedNegate(x)));
        case Mixed: {
            // Rounded to double first, so the exponential and linear halves of the mean use the
            // same x.
            const double xd = extendedToDouble(x);
            const Extended rest = extendedAdd(one, extendedNegate(extendedFromDouble(xd)));
            const Extended sum = extendedAdd(extendedFromDouble(std::pow(kFadeFloor, xd)), rest);
            return extendedToDouble(extendedHalf(sum));
        }
        case Cosine: {
            // Halfway, at n = D / 2, the angle is about pi / 2 and the gain about 0.5.
            const Extended product = extendedMultiply(extendedFromInt(n), extendedFromDouble(kPiApprox));
            const double angle = extendedToDouble(extendedDivide(product, d));
            return extendedToDouble(extendedHalf(extendedAdd(extendedFromDouble(std::cos(angle)), one)));
        }
        default: return 1.0;  // unreachable once settings are validated
    }
}

std::int16_t scaleSample(std::int16_t sample, double gain) {
    // 0 < gain <= 1 keeps the truncated product in 16 bits.
    return static_cast<std::int16_t>(extendedTruncate(extendedMultiply(extendedFromInt(sample), extendedFromDouble(gain))));
}

void applyFadeDirect(ChunkBuffer& buffer, std::int32_t len, std::int32_t firstFrame, std::int32_t pattern,
                     std::int32_t D) {
    std::uint8_t* frame = buffer.data();
    // A trailing partial frame stays unchanged: len = 10 covers two frames and leaves two bytes.
    for (std::int32_t j = 0; j < len / kBytesPerFrame; ++j, frame += kBytesPerFrame) {
        const double gain = fadeGain(pattern, firstFrame + j, D);
        for (int channel = 0; channel < 2; ++channel) {
            std::uint8_t* at = frame + 2 * channel;
            // Bytes 00 80 read as -32768; a gain of 0.5 writes back 00 C0, which is -16384.
            const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
            const auto bits = static_cast<std::uint16_t>(scaleSample(sample, gain));
            at[0] = static_cast<std::uint8_t>(bits);
            at[1] = static_cast<std::uint8_t>(bits >> 8);
        }
    }
}
