// SPDX-License-Identifier: MIT
// Compares every gain of every catalogue fade length (44100 × 1 ... 30 frames, every frame, all
// four curves) with the gain the same extended steps give around the host C library's pow and
// cos, and prints every disagreement with its arguments, both values of the power or cosine, both
// gains, and the 16-bit samples it changes.
//   compare-libm-gains [THREADS]
// Exit status 0 when they all agree, 1 otherwise.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fade/extended.h"
#include "fade/fade.h"
#include "fade/rounded_math.h"

namespace {

// The definition's gain as it was computed before, with the host's pow and cos.
double libmGain(FadePattern pattern, std::int32_t n, const FadeLength& length, double* argument) {
    *argument = 0;
    if (n == 0 || pattern == FadePattern::Linear) return fadeGain(pattern, n, length);
    *argument = fadeArgument(pattern, n, length);
    const double value = pattern == FadePattern::Cosine ? std::cos(*argument) : std::pow(kFadeFloor, *argument);
    return fadeGainFrom(pattern, *argument, value);
}

// The samples whose scaled value differs between two gains: only those whose product lies within
// far less than 2^-20 of a whole number can, so only those are tried exactly.
std::string changedSamples(double a, double b, long long* count) {
    std::string list;
    for (int s = 1; s <= 32768; ++s) {
        const double p = s * a;
        if (std::fabs(p - std::nearbyint(p)) > 0x1p-20) continue;
        for (const int sign : {1, -1}) {
            const int v = sign * s;
            if (v > 32767) continue;
            const auto sample = static_cast<std::int16_t>(v);
            if (scaleSample(sample, a) != scaleSample(sample, b)) {
                ++*count;
                char item[32];
                std::snprintf(item, sizeof item, " %d:%d/%d", v, scaleSample(sample, a), scaleSample(sample, b));
                list += item;
            }
        }
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
    const auto start = std::chrono::steady_clock::now();
    std::mutex out;
    long long compared = 0, differing = 0, samples = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            long long myCompared = 0, myDiffering = 0, mySamples = 0;
            for (std::int32_t seconds = 1 + t; seconds <= 30; seconds += threads) {
                const std::int32_t D = seconds * 44100;
                const FadeLength length = makeFadeLength(D);
                for (std::int32_t p = 0; p < kCurveCount; ++p) {
                    const auto pattern = static_cast<FadePattern>(p);
                    for (std::int32_t n = 0; n < D; ++n) {
                        double argument = 0;
                        const double ours = fadeGain(pattern, n, length);
                        const double theirs = libmGain(pattern, n, length, &argument);
                        ++myCompared;
                        if (ours == theirs) continue;
                        ++myDiffering;
                        long long changed = 0;
                        const std::string list = changedSamples(ours, theirs, &changed);
                        mySamples += changed;
                        const std::lock_guard<std::mutex> lock(out);
                        const bool cos = pattern == FadePattern::Cosine;
                        std::printf("%s D=%d n=%d argument=%a %s=%a libm=%a gain=%a libm=%a samples(ours/libm):%s\n",
                                    kCurveNames[p], D, n, argument, cos ? "cos" : "pow",
                                    cos ? cosine(argument) : floorPower(argument), cos ? std::cos(argument) : std::pow(kFadeFloor, argument),
                                    ours, theirs, list.empty() ? " none" : list.c_str());
                    }
                }
            }
            const std::lock_guard<std::mutex> lock(out);
            compared += myCompared;
            differing += myDiffering;
            samples += mySamples;
        });
    }
    for (std::thread& thread : pool) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("compared %lld gains: %lld differ from the C library's, changing %lld of their 16-bit samples; %.1f s\n",
                compared, differing, samples, seconds);
    return differing == 0 ? 0 : 1;
}
