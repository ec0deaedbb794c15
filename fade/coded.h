// SPDX-License-Identifier: MIT
// The fade on every sample coding wavloop takes: 8-bit unsigned, 16-, 24-, 32-bit integer, 32-
// and 64-bit float, little-endian bytes as they lie in the file, any number of channels.
//
// The definition, for the frame's gain G = fadeGain(...) (a double in (0, 1]):
//  - an integer sample s (8-bit: its byte minus 128) becomes s * G rounded to the 64-bit
//    significand of the x87 extended format (nearest, ties to even) and truncated toward zero;
//    8-bit samples get their 128 back;
//  - a float sample becomes s * G rounded to 64 significand bits, then to its own format's
//    (nearest, ties to even; a subnormal result keeps the bits its exponent leaves), as the x87
//    stores it; zeros keep their sign, infinities stay, and a NaN keeps its payload, made quiet.
#pragma once

#include <cstdint>

#include "fade/fade.h"

// How a sample codes its value, and its bytes.
enum class SampleCoding : std::uint8_t { Unsigned8, Signed16, Signed24, Signed32, Float32, Float64 };

// Bytes of one sample of coding.
constexpr std::int32_t codingBytes(SampleCoding coding) {
    switch (coding) {
        case SampleCoding::Unsigned8: return 1;
        case SampleCoding::Signed16: return 2;
        case SampleCoding::Signed24: return 3;
        case SampleCoding::Signed32:
        case SampleCoding::Float32: return 4;
        case SampleCoding::Float64: break;
    }
    return 8;
}

// The sample at `sample` (little-endian) scaled by gain, 0 < gain <= 1, by the definition above,
// in integer arithmetic only: the same bytes on every machine.
void scaleCodedSample(std::uint8_t* sample, SampleCoding coding, double gain);

// The fast stage's gains of frames firstFrame .. firstFrame + count - 1 of curve's span, each
// within 2^-37 of fadeGain (as fastFadeGain forms them, a pow or cos and sin per anchor).
void fastFadeGains(const FadeCurve& curve, std::int32_t firstFrame, std::int32_t count, double* gains);

// Scales frames interleaved frames of channels samples (1..32) of coding in place, the first
// being frame firstFrame of curve's span, one gain per frame for all its samples; every sample
// equals scaleCodedSample with fadeGain's gain. Returns how many frames needed fadeGain itself.
std::int32_t applyCodedFade(std::uint8_t* bytes, std::int32_t frames, std::int32_t channels, SampleCoding coding,
                            std::int32_t firstFrame, const FadeCurve& curve);

// The same samples by the definition alone: fadeGain for every frame, then scaleCodedSample.
void applyCodedFadeByDefinition(std::uint8_t* bytes, std::int32_t frames, std::int32_t channels, SampleCoding coding,
                                std::int32_t firstFrame, FadePattern pattern, const FadeLength& length);
