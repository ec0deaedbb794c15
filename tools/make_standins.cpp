// SPDX-License-Identifier: MIT
// make-standins: writes synthesized stand-in sources for a catalogue, at exactly its offsets, so
// the programs can be heard and measured without the original music; and, from a stand-in, a
// looped WAV of another format for wavloop (`looped-wav`).
//
// Each track gets a distinct introduction (a rising arpeggio over a swelling pad) and a loop body
// whose end flows seamlessly into its start: every note's envelope closes inside its own slot,
// and the pad's frequencies and its slow tremolo complete whole cycles over the body.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "catalogue/catalogue.h"
#include "tools/wav_builder.h"
#include "wav/format.h"
#include "wav/little_endian.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

double noteHz(int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); }

// Zero at both ends of the slot, quick attack, smooth decay.
double envelope(double u) {
    const double attack = u < 0.04 ? u / 0.04 : 1.0;
    return attack * std::pow(1.0 - u, 2.0) * std::sin(3.141592653589793 * std::sqrt(u));
}

struct Voice {
    double hz;
    double level;
};

// Deterministic melody: a pentatonic walk chosen per track.
int melodyStep(unsigned seed, long slot) {
    static const int scale[] = {0, 2, 4, 7, 9, 12, 14, 16};
    unsigned z = seed * 2654435761u + static_cast<unsigned>(slot) * 40503u;
    z ^= z >> 13;
    z *= 0x5bd1e995u;
    z ^= z >> 15;
    return scale[z % 8];
}

std::int16_t toSample(double v) {
    const double clipped = v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v);
    return static_cast<std::int16_t>(std::lrint(clipped * 30000.0));
}

bool writeTrack(const TrackEntry& row, int track, const char* folder, bool printOffsets) {
    const TrackLayout layout = absoluteLayout(row);
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", folder, row.sourceName);
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "%s could not be created.\n", path);
        return false;
    }
    const auto introFrames = static_cast<long>((layout.loopStart - layout.dataStart) / kBytesPerFrame);
    const auto bodyFrames = static_cast<long>((layout.loopEnd - layout.loopStart) / kBytesPerFrame);
    const auto dataBytes = static_cast<std::uint32_t>(layout.loopEnd - layout.dataStart);

    // After the data, a sampler chunk marks the loop body, so wavloop renders the file as the
    // catalogue does; the catalogue programs skip it. Its first loop record: start and last frame.
    const WavBytes smpl = wavChunk("smpl", smplBody(kSampleRate, static_cast<std::uint32_t>(introFrames),
                                                    static_cast<std::uint32_t>(introFrames + bodyFrames - 1)));
    WavBytes header = canonicalWavHeader(2, kSampleRate, dataBytes);
    putLe32(header.data() + 4, static_cast<std::uint32_t>(36 + dataBytes + smpl.size()));

    // Everything before dataStart: a true header, zero-padded should dataStart exceed 44.
    std::vector<std::uint8_t> prefix(static_cast<std::size_t>(row.dataStart), 0);
    std::memcpy(prefix.data(), header.data(), std::min(header.size(), prefix.size()));
    bool ok = std::fwrite(prefix.data(), 1, prefix.size(), out) == prefix.size();
    const double bodySeconds = static_cast<double>(bodyFrames) / kSampleRate;
    // Slots of about a quarter second that tile the body exactly.
    const long bodySlots = std::lround(bodySeconds / 0.25);
    const double slotFrames = static_cast<double>(bodyFrames) / static_cast<double>(bodySlots);
    const long introSlots = std::max(1L, std::lround(static_cast<double>(introFrames) / kSampleRate / 0.125));
    const double introSlotFrames = static_cast<double>(introFrames) / static_cast<double>(introSlots);
    const auto seed = static_cast<unsigned>(track * 7919);
    const int root = -21 + (track * 5) % 12;  // a different key per track

    // Pad voices rounded to whole cycles over the body, so the pad wraps without a seam.
    Voice pad[3] = {{noteHz(root - 12), 0.18}, {noteHz(root - 5), 0.12}, {noteHz(root + 4), 0.09}};
    for (Voice& v : pad) v.hz = std::round(v.hz * bodySeconds) / bodySeconds;
    double melodyHz[17];  // the notes the melody and the arpeggio use, computed once
    for (int step = 0; step < 17; ++step) melodyHz[step] = noteHz(root + 12 + step);
    const double tremoloHz = std::max(1.0, std::round(bodySeconds / 4.0)) / bodySeconds;

    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(kBytesPerSecond));
    std::size_t used = 0;
    const long totalFrames = introFrames + bodyFrames;
    for (long frame = 0; frame < totalFrames && ok; ++frame) {
        // The pad runs on one clock that is zero at the loop start, so it is continuous from the
        // introduction into the body and from the body's end back to its start.
        const double t = static_cast<double>(frame - introFrames) / kSampleRate;
        const double swell = frame < introFrames ? static_cast<double>(frame) / static_cast<double>(introFrames) : 1.0;
        const double tremolo = 0.75 + 0.25 * std::cos(kTwoPi * tremoloHz * t);
        double left = 0.0;
        for (const Voice& v : pad) left += swell * tremolo * v.level * std::sin(kTwoPi * v.hz * t);
        double right = left;

        // Notes live in slots that tile the introduction and the body exactly; each note's
        // envelope opens and closes inside its slot.
        const bool inIntro = frame < introFrames;
        const double position = static_cast<double>(inIntro ? frame : frame - introFrames);
        const double length = inIntro ? introSlotFrames : slotFrames;
        const auto slot = static_cast<long>(position / length);
        const double secondsIn = (position - static_cast<double>(slot) * length) / kSampleRate;
        const double u = secondsIn * kSampleRate / length;
        const int step = inIntro ? static_cast<int>((slot * 5) % 17) : melodyStep(seed, slot);
        const double note = (inIntro ? 0.22 : 0.25) * envelope(u) * std::sin(kTwoPi * melodyHz[step] * secondsIn);
        const double pan = inIntro ? 0.5 : static_cast<double>(slot % 4) / 3.0;
        left += note * (1.2 - 0.4 * pan);
        right += note * (0.8 + 0.4 * pan);

        putSample(chunk.data() + used, toSample(left));
        putSample(chunk.data() + used + kBytesPerSample, toSample(right));
        used += kBytesPerFrame;
        if (used == chunk.size() || frame + 1 == totalFrames) {
            ok = std::fwrite(chunk.data(), 1, used, out) == used;
            used = 0;
        }
    }
    if (ok) ok = std::fwrite(smpl.data(), 1, smpl.size(), out) == smpl.size();
    if (std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "%s could not be written.\n", path);
        std::remove(path);
        return false;
    }
    // For scripts: name and the absolute byte offsets of data, loop start and loop end.
    if (printOffsets) {
        std::printf("%s %lld %lld %lld\n", row.sourceName, static_cast<long long>(layout.dataStart),
                    static_cast<long long>(layout.loopStart), static_cast<long long>(layout.loopEnd));
    }
    return true;
}

// A number argument in [0, limit], or -1.
long long numberArgument(const char* text, long long limit) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && value >= 0 && value <= limit ? value : -1;
}

// Writes bytes as the file at path: 0, or 1 with the reason on stderr and no file left.
int writeWhole(const char* path, const WavBytes& bytes) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "%s could not be created.\n", path);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "%s could not be written.\n", path);
        std::remove(path);
        return 1;
    }
    return 0;
}

// A looped-wav FORMAT: u8, s16, s24, s32 integer or f32, f64 float, with an "x" after it for
// WAVE_FORMAT_EXTENSIBLE, then "-converted" for the stand-in's values in that format; false for
// anything else.
bool readFormatName(const char* name, WavFormat& format, bool& converted) {
    static const char kConverted[] = "-converted";
    const std::size_t total = std::strlen(name);
    const std::size_t suffix = std::strlen(kConverted);
    converted = total > suffix && std::strcmp(name + total - suffix, kConverted) == 0;
    char plain[16] = {};
    const std::size_t used = converted ? total - suffix : total;
    if (used >= sizeof plain) return false;
    std::memcpy(plain, name, used);
    name = plain;
    static const struct {
        const char* name;
        std::uint32_t bits;
        std::uint32_t tag;
    } kNames[] = {{"u8", 8, 1}, {"s16", 16, 1}, {"s24", 24, 1}, {"s32", 32, 1}, {"f32", 32, 3}, {"f64", 64, 3}};
    for (const auto& known : kNames) {
        const std::size_t length = std::strlen(known.name);
        if (std::strncmp(name, known.name, length) != 0) continue;
        const bool extensible = std::strcmp(name + length, "x") == 0;
        if (!extensible && name[length] != '\0') return false;
        format.bits = known.bits;
        format.formatTag = extensible ? 0xfffe : known.tag;
        format.subFormat = known.tag;
        return true;
    }
    return false;
}

// The 16-bit sample v in format: shifted up to the integer's width (8-bit: down, offset 128),
// or v / 32768 as a float, little-endian at `at`.
void putConverted(std::uint8_t* at, std::int32_t v, const WavFormat& format) {
    std::uint64_t word = 0;
    if (format.subFormat == 3 && format.bits == 32) {
        const float f = static_cast<float>(v) / 32768.0f;
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        word = bits;
    } else if (format.subFormat == 3) {
        const double d = static_cast<double>(v) / 32768.0;
        std::memcpy(&word, &d, sizeof word);
    } else if (format.bits == 8) {
        word = static_cast<std::uint64_t>((v >> 8) + 128);
    } else {
        word = static_cast<std::uint64_t>(static_cast<std::int64_t>(v) * (std::int64_t{1} << (format.bits - 16)));
    }
    for (std::uint32_t k = 0; k < format.bits / 8; ++k) at[k] = static_cast<std::uint8_t>(word >> (8 * k));
}

// looped-wav STANDIN CHANNELS RATE FIRST LAST OUTPUT [FORMAT [TYPE]]: the stand-in's sample bytes under
// a header of the given channels, rate and format (16-bit PCM by default; the bytes are read as
// that format's samples, whole frames of them; with "-converted", each 16-bit sample is written
// as the same value in the format instead, as many samples as the stand-in has), with a smpl
// chunk after the data whose one loop runs from frame FIRST to LAST included, of loop type TYPE
// (default 0, forward).
int writeLoopedWav(int argc, char** argv) {
    WavFormat format;
    bool converted = false;
    if (argc < 8 || argc > 10 || (argc >= 9 && !readFormatName(argv[8], format, converted))) {
        std::fprintf(stderr, "usage: make-standins looped-wav STANDIN CHANNELS RATE FIRST LAST OUTPUT [u8|s16|s24|s32|f32|f64[x][-converted] [TYPE]]\n");
        return 2;
    }
    const long long type = argc == 10 ? numberArgument(argv[9], 0xffffffffLL) : 0;
    const long long channels = numberArgument(argv[3], 65535);
    const long long rate = numberArgument(argv[4], 0xffffffffLL);
    const long long first = numberArgument(argv[5], 0xffffffffLL);
    const long long last = numberArgument(argv[6], 0xffffffffLL);
    if (channels < 1 || rate < 1 || first < 0 || last < 0 || type < 0) {
        std::fprintf(stderr, "make-standins looped-wav: CHANNELS, RATE, FIRST, LAST and TYPE must be numbers\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[2], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "%s could not be opened.\n", argv[2]);
        return 1;
    }
    WavBytes standIn;
    std::uint8_t buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) standIn.insert(standIn.end(), buffer, buffer + got);
    const bool readOk = std::ferror(in) == 0;
    if (std::fclose(in) != 0 || !readOk) {
        std::fprintf(stderr, "%s could not be read.\n", argv[2]);
        return 1;
    }
    // A stand-in: the canonical header, its data, then its own smpl chunk (left out here).
    const std::uint32_t dataBytes = standIn.size() >= 44 ? getLe32(standIn.data() + 40) : 0;
    if (standIn.size() < 44 || std::memcmp(standIn.data(), "RIFF", 4) != 0 || standIn.size() - 44 < dataBytes) {
        std::fprintf(stderr, "%s is not a stand-in.\n", argv[2]);
        return 1;
    }
    format.channels = static_cast<std::uint32_t>(channels);
    format.rate = static_cast<std::uint32_t>(rate);
    const std::uint32_t frameBytes = format.channels * format.bits / 8;
    WavBytes data;
    if (converted) {
        const std::uint32_t samples = dataBytes / 2 / format.channels * format.channels;
        data.resize(static_cast<std::size_t>(samples) * format.bits / 8);
        for (std::uint32_t i = 0; i < samples; ++i) {
            const std::uint8_t* at = standIn.data() + 44 + 2 * static_cast<std::size_t>(i);
            const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
            putConverted(data.data() + static_cast<std::size_t>(i) * format.bits / 8, v, format);
        }
    } else {
        const std::uint32_t wholeFrames = dataBytes / frameBytes * frameBytes;
        data.assign(standIn.begin() + 44, standIn.begin() + 44 + wholeFrames);
    }
    const WavBytes file = riffWave({wavChunk("fmt ", fmtBody(format)), wavChunk("data", data),
                                    wavChunk("smpl", smplBody(format.rate, static_cast<std::uint32_t>(first),
                                                              static_cast<std::uint32_t>(last), 1,
                                                              static_cast<std::uint32_t>(type)))});
    return writeWhole(argv[7], file);
}

// impulse-wav RATE FRAMES AT SAMPLE OUTPUT: FRAMES stereo 16-bit frames of silence but frame AT,
// which holds +SAMPLE left and -SAMPLE right, looped whole by a smpl chunk after the data.
int writeImpulseWav(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: make-standins impulse-wav RATE FRAMES AT SAMPLE OUTPUT\n");
        return 2;
    }
    const long long rate = numberArgument(argv[2], 0xffffffffLL);
    const long long frames = numberArgument(argv[3], 0x3fffffffLL);
    const long long at = numberArgument(argv[4], 0x3fffffffLL);
    const long long sample = numberArgument(argv[5], 32767);
    if (rate < 1 || frames < 1 || at < 0 || at >= frames || sample < 0) {
        std::fprintf(stderr, "make-standins impulse-wav: RATE, FRAMES, AT (below FRAMES) and SAMPLE must be numbers\n");
        return 2;
    }
    WavBytes data(static_cast<std::size_t>(frames) * 4, 0);
    putLe16(data.data() + at * 4, static_cast<std::uint32_t>(sample));
    putLe16(data.data() + at * 4 + 2, static_cast<std::uint32_t>(65536 - sample) & 0xffffu);
    WavFormat format;
    format.channels = 2;
    format.rate = static_cast<std::uint32_t>(rate);
    const WavBytes file = riffWave({wavChunk("fmt ", fmtBody(format)), wavChunk("data", data),
                                    wavChunk("smpl", smplBody(format.rate, 0, static_cast<std::uint32_t>(frames - 1)))});
    return writeWhole(argv[6], file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "looped-wav") == 0) return writeLoopedWav(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "impulse-wav") == 0) return writeImpulseWav(argc, argv);
    const bool printOffsets = argc > 1 && std::strcmp(argv[1], "--print-offsets") == 0;
    if (printOffsets) {
        --argc;
        ++argv;
    }
    if (argc < 3 || (std::strcmp(argv[1], "vemo") != 0 && std::strcmp(argv[1], "kalu") != 0)) {
        std::fprintf(stderr,
                     "usage: make-standins [--print-offsets] vemo|kalu FOLDER [TRACK...]\n"
                     "       make-standins looped-wav STANDIN CHANNELS RATE FIRST LAST OUTPUT [FORMAT [TYPE]]\n"
                     "       make-standins impulse-wav RATE FRAMES AT SAMPLE OUTPUT\n");
        return 2;
    }
    const TrackCatalogue& catalogue = std::strcmp(argv[1], "vemo") == 0 ? vemo : kalu;
    std::error_code error;
    std::filesystem::create_directories(argv[2], error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", argv[2], error.message().c_str());
        return 1;
    }
    std::vector<int> tracks;
    for (int i = 3; i < argc; ++i) tracks.push_back(std::atoi(argv[i]));
    if (tracks.empty()) {
        for (int t = 1; t <= catalogue.trackCount; ++t) tracks.push_back(t);
    }
    for (int t : tracks) {
        if (t < 1 || t > catalogue.trackCount) {
            std::fprintf(stderr, "track must be 1-%d\n", catalogue.trackCount);
            return 2;
        }
        if (!writeTrack(catalogue.rows[t - 1], t, argv[2], printOffsets)) return 1;
    }
    return 0;
}
