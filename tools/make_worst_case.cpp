// SPDX-License-Identifier: MIT
// make-worst-case: rewrites part of a stand-in source so that a linear fade over it is as hard as
// it can be for the fast fade stage. Where the gain 1 - n/D of frame n times some sample is a
// whole number (a sample that is a multiple of D / gcd(D, n)), both samples of the frame get the
// largest such sample, with alternating signs; the fast stage can never decide an exact whole
// number, so every such frame goes to the definition. The other frames keep their music.
//   make-worst-case FILE OFFSET SECONDS [RATE]
// FILE is a 16-bit stereo PCM WAV file; OFFSET the byte offset in it of the first frame of the
// fade span; SECONDS its length (the fade's D is SECONDS * RATE frames, RATE 44100 by default).
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "wav/little_endian.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make-worst-case FILE OFFSET SECONDS [RATE]\n");
        return 2;
    }
    const long long offset = std::atoll(argv[2]);
    const long long rate = argc > 4 ? std::atoll(argv[4]) : 44100;
    const long long D = std::atoll(argv[3]) * rate;
    if (offset < 0 || D <= 0) {
        std::fprintf(stderr, "make-worst-case: OFFSET and SECONDS must be positive\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "r+b");
    if (file == nullptr || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
        std::fprintf(stderr, "make-worst-case: cannot open %s at %lld\n", argv[1], offset);
        return 1;
    }
    std::vector<std::uint8_t> frames(static_cast<std::size_t>(D) * 4);
    if (std::fread(frames.data(), 1, frames.size(), file) != frames.size()) {
        std::fprintf(stderr, "make-worst-case: %s is shorter than the span\n", argv[1]);
        return 1;
    }
    long long exact = 0;
    for (long long n = 1; n < D; ++n) {
        // (D - n) / D in lowest terms has the denominator D / gcd(D, n).
        const long long denominator = D / std::gcd(D, n);
        if (denominator > 32767) continue;
        const long long sample = (32767 / denominator) * denominator;
        const auto value = static_cast<std::int16_t>(n % 2 == 0 ? sample : -sample);
        putSample(frames.data() + 4 * n, value);
        putSample(frames.data() + 4 * n + 2, value);
        ++exact;
    }
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fwrite(frames.data(), 1, frames.size(), file) != frames.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "make-worst-case: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%lld of %lld frames have whole-number products (%.1f%%)\n", exact, D, 100.0 * static_cast<double>(exact) / static_cast<double>(D));
    return 0;
}
