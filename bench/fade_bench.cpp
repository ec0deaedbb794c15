// fade-bench: in-process cost of the fade stage per frame for each curve over a 30-second span of
// noise-like samples, best of several repetitions: the fast stage against the direct definition,
// and how many frames the fast stage handed back to the definition.
//   fade-bench --gain-digest   prints a digest of every gain of the 1- and 30-second fades per curve
//                             instead, to compare the C libraries' pow and cos across platforms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "render/fade.h"

namespace {

constexpr std::int32_t kSeconds = 30;

// Best time of a whole 30-second fade in nanoseconds; fast or direct.
double timeFade(std::int32_t pattern, bool fast, unsigned& checksum) {
    static ChunkBuffer chunk;
    static FadeCurve curve;
    curve = makeFadeCurve(pattern, kSeconds * kSampleRate);
    std::mt19937 random(1);
    double best = 1e300;
    for (int repetition = 0; repetition < 5; ++repetition) {
        double total = 0;
        for (std::int32_t second = 0; second < kSeconds; ++second) {
            for (auto& byte : chunk) byte = static_cast<std::uint8_t>(random());
            const auto start = std::chrono::steady_clock::now();
            if (fast) {
                applyFade(chunk, kChunkBytes, second * kSampleRate, curve);
            } else {
                applyFadeDirect(chunk, kChunkBytes, second * kSampleRate, pattern, curve.D);
            }
            total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            checksum += chunk[static_cast<std::size_t>(second)];
        }
        best = std::min(best, total);
    }
    return best;
}

// FNV-1a over the bit patterns of every gain of the shortest and longest fade of a curve.
std::uint64_t gainDigest(std::int32_t pattern) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const std::int32_t D : {kSampleRate, kSeconds * kSampleRate}) {
        for (std::int32_t n = 0; n < D; ++n) {
            const double gain = fadeGain(pattern, n, D);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &gain, sizeof bits);
            for (int k = 0; k < 8; ++k) hash = (hash ^ ((bits >> (8 * k)) & 0xffu)) * 0x100000001b3u;
        }
    }
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--gain-digest") == 0) {
        for (std::int32_t pattern = 0; pattern < 4; ++pattern) {
            std::printf("curve %d gains %016llx\n", pattern, static_cast<unsigned long long>(gainDigest(pattern)));
        }
        return 0;
    }
    const char* names[] = {"exponential", "linear", "mixed", "cosine"};
    const double frames = kSeconds * kSampleRate;
    unsigned checksum = 0;
    std::printf("%-11s %15s %15s %12s\n", "curve", "direct", "fast", "fell back");
    for (std::int32_t pattern = 0; pattern < 4; ++pattern) {
        const double direct = timeFade(pattern, false, checksum);
        const std::int64_t before = fadeFallbackFrames();
        const double fast = timeFade(pattern, true, checksum);
        const double fellBack = static_cast<double>(fadeFallbackFrames() - before) / (5 * frames);
        std::printf("%-11s %6.2f ns/frame %6.2f ns/frame %9.2f ppm   (%.1f ms per 30 s fade, fast)\n", names[pattern],
                    direct / frames, fast / frames, fellBack * 1e6, fast / 1e6);
    }
    std::printf("(checksum %u)\n", checksum);
    return 0;
}
