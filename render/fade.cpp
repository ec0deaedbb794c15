#include "render/fade.h"

#include <cmath>
#include <limits>

// The curves are defined in 80-bit extended arithmetic; another long double would change samples.
static_assert(std::numeric_limits<long double>::digits == 64, "long double must be the x87 80-bit type");

double fadeGain(std::int32_t pattern, std::int32_t n, std::int32_t D) {
    const long double x = static_cast<long double>(n) / static_cast<long double>(D);
    switch (pattern) {
        case Exponential: return std::pow(kFadeFloor, static_cast<double>(x));
        case Linear: return static_cast<double>(1.0L - x);
        case Mixed: {
            const double xd = static_cast<double>(x);
            const double p = std::pow(kFadeFloor, xd);
            return static_cast<double>((static_cast<long double>(p) + (1.0L - xd)) * 0.5L);
        }
        case Cosine: {
            const long double product = static_cast<long double>(n) * static_cast<long double>(kPiApprox);
            const double angle = static_cast<double>(product / static_cast<long double>(D));
            return static_cast<double>((static_cast<long double>(std::cos(angle)) + 1.0L) * 0.5L);
        }
        default: return 1.0;  // unreachable once settings are validated
    }
}

std::int16_t scaleSample(std::int16_t sample, double gain) {
    const long double product = static_cast<long double>(sample) * static_cast<long double>(gain);
    // Conversion truncates toward zero; 0 < gain <= 1 keeps the result in 16 bits.
    return static_cast<std::int16_t>(static_cast<std::int32_t>(product));
}

namespace {

std::int16_t loadSample(const std::uint8_t* at) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
}

void storeSample(std::uint8_t* at, std::int16_t sample) {
    const auto bits = static_cast<std::uint16_t>(sample);
    at[0] = static_cast<std::uint8_t>(bits);
    at[1] = static_cast<std::uint8_t>(bits >> 8);
}

}  // namespace

void applyFade(ChunkBuffer& buffer, std::int32_t len, std::int32_t firstFrame, const FadeCurve& curve) {
    std::uint8_t* frame = buffer.data();
    for (std::int32_t j = 0; j < len / kBytesPerFrame; ++j, frame += kBytesPerFrame) {
        const double gain = fadeGain(curve.pattern, firstFrame + j, curve.D);
        storeSample(frame, scaleSample(loadSample(frame), gain));
        storeSample(frame + 2, scaleSample(loadSample(frame + 2), gain));
    }
}

RenderStatus writeFadeSpan(std::FILE* source, std::FILE* output, std::int32_t fadeBegin, std::int32_t fadeEnd,
                           const RenderSettings& settings, ChunkBuffer& buffer) {
    const std::int32_t seconds = settings.fadeSeconds < 0 ? -settings.fadeSeconds : settings.fadeSeconds;
    const FadeCurve curve{settings.fadePattern, seconds * kSampleRate};
    return transferSpan(source, output, fadeBegin, fadeEnd, buffer, &curve);
}
