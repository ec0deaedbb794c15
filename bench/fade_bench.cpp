// fade-bench: in-process cost of the fade stage per frame for each curve, over a 30-second span
// of noise-like samples, best of several repetitions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "render/fade.h"

int main() {
    static ChunkBuffer chunk;
    std::mt19937 random(1);
    const std::int32_t seconds = 30;
    const FadeCurve curves[] = {{Exponential, seconds * kSampleRate}, {Linear, seconds * kSampleRate},
                                {Mixed, seconds * kSampleRate}, {Cosine, seconds * kSampleRate}};
    const char* names[] = {"exponential", "linear", "mixed", "cosine"};
    unsigned checksum = 0;
    for (const FadeCurve& curve : curves) {
        double best = 1e300;
        for (int repetition = 0; repetition < 7; ++repetition) {
            double total = 0;
            for (std::int32_t second = 0; second < seconds; ++second) {
                for (auto& byte : chunk) byte = static_cast<std::uint8_t>(random());
                const auto start = std::chrono::steady_clock::now();
                applyFade(chunk, kChunkBytes, second * kSampleRate, curve);
                total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
                checksum += chunk[static_cast<std::size_t>(second)];
            }
            best = std::min(best, total);
        }
        std::printf("%-11s %6.2f ns/frame  %6.1f ms per 30 s fade\n", names[curve.pattern],
                    best / (seconds * kSampleRate), best / 1e6);
    }
    std::printf("(checksum %u)\n", checksum);
    return 0;
}
