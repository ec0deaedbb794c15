// SPDX-License-Identifier: MIT
// fade-bench: in-process cost of the fade stage per frame for each curve over a 30-second span of
// noise-like samples, best of several repetitions: the fast stage against the direct definition,
// and how many frames the fast stage handed back to the definition; then how often the power's
// and cosine's first precision leaves a 30-second fade's argument to the next.
//   fade-bench --gain-digest   prints a digest of every gain of the 1- and 30-second fades per curve
//                             instead, to compare the C libraries' pow and cos across platforms.
//   fade-bench --curve-names   prints the curves' names, one a line in pattern order (for run.sh).
//   fade-bench --loops         prints the fade loops in use: avx512, avx2 or baseline (for run.sh).
//   fade-bench --codings       prints the coded fade stage's cost per stereo frame and the frames it
//                             handed to the definition, per sample coding and curve, over 30 s
//                             of full-scale noise (floats: uniform in [-1, 1)).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "fade/bits.h"
#include "fade/coded.h"
#include "fade/fade.h"
#include "fade/rounded_math.h"
#include "wav/format.h"

namespace {

constexpr std::int32_t kSeconds = 30;
constexpr int kRepetitions = 5;

using Second = std::array<std::int16_t, kSampleRate * kChannels>;

// The fade done the direct way, the definition for every frame, as the fast stage does it for
// the frames it cannot decide: what the fast stage saves.
void applyFadeDirect(std::int16_t* samples, std::int32_t frames, std::int32_t firstFrame, const FadeCurve& curve) {
    static std::array<std::int32_t, kSampleRate> every;
    if (every[1] == 0) {  // the list of every frame, made on first use
        for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::int32_t>(i);
    }
    applyFadeByDefinition(samples, kChannels, firstFrame, every.data(), frames, curve.pattern, curve.length);
}

// Time of a whole 30-second fade in nanoseconds, fast or direct: the best of five runs of each
// second, summed, so that a busy machine shows less; adds the frames the fast stage fell back on
// in all runs to fellBack.
double timeFade(FadePattern pattern, bool fast, unsigned& checksum, std::int64_t& fellBack) {
    static Second noise;
    static Second chunk;
    static FadeCurve curve;
    curve = makeFadeCurve(pattern, kSeconds * kSampleRate);
    std::mt19937 random(1);
    double total = 0;
    for (std::int32_t second = 0; second < kSeconds; ++second) {
        for (auto& sample : noise) sample = static_cast<std::int16_t>(random());
        double best = 1e300;
        for (int repetition = 0; repetition < kRepetitions; ++repetition) {
            chunk = noise;
            const auto start = std::chrono::steady_clock::now();
            if (fast) {
                fellBack += applyFade(chunk.data(), kSampleRate, kChannels, second * kSampleRate, curve);
            } else {
                applyFadeDirect(chunk.data(), kSampleRate, second * kSampleRate, curve);
            }
            best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
        }
        total += best;
        checksum += static_cast<std::uint16_t>(chunk[static_cast<std::size_t>(second)]);
    }
    return total;
}

// FNV-1a over the bit patterns of every gain of the shortest and longest fade of a curve.
std::uint64_t gainDigest(FadePattern pattern) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const std::int32_t D : {kSampleRate, kSeconds * kSampleRate}) {
        for (std::int32_t n = 0; n < D; ++n) {
            const std::uint64_t bits = bitsOfDouble(fadeGain(pattern, n, D));
            for (int k = 0; k < 8; ++k) hash = (hash ^ ((bits >> (8 * k)) & 0xffu)) * 0x100000001b3u;
        }
    }
    return hash;
}

// The coded stage over 30 seconds of stereo noise of each coding, best of kRepetitions runs.
void timeCodings() {
    constexpr SampleCoding kCodings[] = {SampleCoding::Unsigned8, SampleCoding::Signed16, SampleCoding::Signed24,
                                         SampleCoding::Signed32,  SampleCoding::Float32,  SampleCoding::Float64};
    constexpr const char* kNames[] = {"8-bit", "16-bit", "24-bit", "32-bit", "float32", "float64"};
    constexpr std::int32_t frames = kSeconds * kSampleRate;
    constexpr std::int32_t piece = 32768;  // frames handed over at a time, as a render's pieces
    std::printf("%-8s %-11s %15s %12s\n", "coding", "curve", "fast", "fell back");
    for (std::size_t c = 0; c < std::size(kCodings); ++c) {
        const std::int32_t sampleBytes = codingBytes(kCodings[c]);
        std::vector<std::uint8_t> noise(static_cast<std::size_t>(frames) * kChannels * static_cast<std::size_t>(sampleBytes));
        std::mt19937 random(1);
        for (std::size_t at = 0; at < noise.size(); at += static_cast<std::size_t>(sampleBytes)) {
            std::uint64_t word = random() | (static_cast<std::uint64_t>(random()) << 32);
            if (kCodings[c] == SampleCoding::Float32) {
                const float f = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
                std::uint32_t bits = 0;
                std::memcpy(&bits, &f, sizeof bits);
                word = bits;
            } else if (kCodings[c] == SampleCoding::Float64) {
                word = bitsOfDouble(std::uniform_real_distribution<double>(-1.0, 1.0)(random));
            }
            for (std::int32_t k = 0; k < sampleBytes; ++k) noise[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(word >> (8 * k));
        }
        std::vector<std::uint8_t> work(noise.size());
        for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) {
            static FadeCurve curve;
            curve = makeFadeCurve(static_cast<FadePattern>(pattern), frames);
            double best = 1e300;
            std::int64_t fellBack = 0;
            for (int repetition = 0; repetition < kRepetitions; ++repetition) {
                work = noise;
                fellBack = 0;
                const auto start = std::chrono::steady_clock::now();
                for (std::int32_t at = 0; at < frames; at += piece) {
                    const std::int32_t count = std::min(piece, frames - at);
                    fellBack += applyCodedFade(work.data() + static_cast<std::size_t>(at) * kChannels * static_cast<std::size_t>(sampleBytes),
                                               count, kChannels, kCodings[c], at, curve);
                }
                best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
            }
            std::printf("%-8s %-11s %6.2f ns/frame %9.2f %%\n", kNames[c], kCurveNames[pattern], best / frames,
                        100.0 * static_cast<double>(fellBack) / frames);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--codings") == 0) {
        timeCodings();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--loops") == 0) {
        const FadeLoops loops = fadeLoopsInUse();
        std::printf("%s\n", loops == FadeLoops::Avx512 ? "avx512" : loops == FadeLoops::Avx2 ? "avx2" : "baseline");
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--curve-names") == 0) {
        for (const char* name : kCurveNames) std::printf("%s\n", name);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--gain-digest") == 0) {
        for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) {
            std::printf("curve %d gains %016llx\n", pattern,
                        static_cast<unsigned long long>(gainDigest(static_cast<FadePattern>(pattern))));
        }
        return 0;
    }
    const double frames = kSeconds * kSampleRate;
    unsigned checksum = 0;
    std::printf("%-11s %15s %15s %12s\n", "curve", "direct", "fast", "fell back");
    for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) {
        const auto curve = static_cast<FadePattern>(pattern);
        std::int64_t fellBackFrames = 0;
        const double direct = timeFade(curve, false, checksum, fellBackFrames);
        const double fast = timeFade(curve, true, checksum, fellBackFrames);
        const double fellBack = static_cast<double>(fellBackFrames) / (kRepetitions * frames);
        std::printf("%-11s %6.2f ns/frame %6.2f ns/frame %9.2f ppm   (%.1f ms per 30 s fade, fast)\n",
                    kCurveNames[pattern], direct / frames, fast / frames, fellBack * 1e6, fast / 1e6);
    }
    std::printf("(checksum %u)\n", checksum);
    // Each argument the first precision cannot decide costs a 128-bit evaluation.
    const FadeLength length = makeFadeLength(kSeconds * kSampleRate);
    std::int64_t undecided[2] = {0, 0};
    for (std::int32_t n = 1; n < length.D; ++n) {
        undecided[0] += floorPowerDecidedAt(fadeArgument(FadePattern::Exponential, n, length), 0) ? 0 : 1;
        undecided[1] += cosineDecidedAt(fadeArgument(FadePattern::Cosine, n, length), 0) ? 0 : 1;
    }
    std::printf("(first precision undecided: power %.2f %%, cosine %.2f %% of the arguments)\n",
                100.0 * static_cast<double>(undecided[0]) / length.D, 100.0 * static_cast<double>(undecided[1]) / length.D);
    return 0;
}
