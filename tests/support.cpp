/*
 * Supports tests by synthesising WAV inputs, computing the exact bytes a looped and faded copy of
 * them should hold, and running a program in a child process under chosen limits to collect its
 * output and exit state. A row's loop points decide both how long an input is and which byte
 * ranges the expected output copies, so the same row and the same source bytes must be used for
 * both. Fades go sample by sample through a gain function and a scaling function that round in
 * 128-bit integers, which keeps the expectation free of the platform's extended floating type.
 * Directory and file helpers supply scratch space around these steps.
 */
#include "tests/support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

// Loop points are byte offsets counted from kDataStart, not from the start of the file. They are
// all multiples of 4, one 16-bit stereo frame, so joining pieces at them never swaps the channels
// or splits a sample.
const std::vector<PublishedRow> kVemoPublished = {
    {1058460, 10445460}, {3663360, 15341096}, {507088, 9789608},   {1215688, 15436956},
    {1021548, 15796112}, {7936500, 24667144}, {4152156, 18562632}, {731204, 19541592},
    {5184040, 20805540}, {3620520, 28737988}, {957764, 14877112},  {663980, 10434444},
    {5856672, 24841132}, {6324868, 27044176}, {788508, 22304704},  {1600876, 9910932},
    {958028, 18678404},
};

const std::vector<PublishedRow> kKaluPublished = {
    {1217280, 16545568}, {2858880, 15499264}, {1912480, 12287996}, {4222040, 24640140},
    {646696, 9926136},   {1404416, 22018560}, {5019648, 31686656},
};

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "looptest-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so it needs the string's own writable buffer,
    // and the path can be taken only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports failure instead of throwing, which matters because an
    // exception leaving a destructor would terminate the test run.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

Bytes patternBytes(std::uint32_t seed, std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; i += 4) {
        // splitmix-style hash of the position: every word differs, and so does every seed
        std::uint64_t z = (static_cast<std::uint64_t>(seed) << 32) + i + 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        // The low 32 bits of the hash are stored lowest byte first; the bound on i + k covers a
        // size that is not a multiple of 4.
        for (std::size_t k = 0; k < 4 && i + k < size; ++k) bytes[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
    }
    return bytes;
}

// Stores the low 16 bits lowest byte first, whatever the host's byte order; higher bits are
// dropped. The caller must ensure that at + 1 is inside the buffer.
void put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    put16(bytes, at, value & 0xffffu);
    put16(bytes, at + 2, value >> 16);
}

Bytes wavHeader(std::uint32_t dataBytes) {
    Bytes header = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                    16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xac, 0, 0, 0x10, 0xb1, 0x02, 0,
                    4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    // The RIFF size counts everything after its own first 8 bytes, so it is the data size plus 44
    // - 8 = 36. For 176400 data bytes it holds 176436.
    put32(header, 4, dataBytes + 36);
    put32(header, 40, dataBytes);
    return header;
}

Bytes writeStandIn(const fs::path& file, const PublishedRow& row, std::uint32_t seed) {
    // Leaves 176400 bytes, one second, beyond the loop end, so a reader that runs past that point
    // picks up bytes that differ from the loop's start.
    Bytes bytes = patternBytes(seed, static_cast<std::size_t>(kDataStart + row.loopEnd + 176400));
    // The header overwrites the first 44 pattern bytes rather than being inserted, so offsets stay
    // put and the data size is the file size less 44.
    const Bytes header = wavHeader(static_cast<std::uint32_t>(bytes.size() - 44));
    std::copy(header.begin(), header.end(), bytes.begin());
    writeFile(file, bytes);
    return bytes;
}

namespace {

// Copies source [begin, end) to out at `at`; returns the position after it.
std::size_t place(Bytes& out, std::size_t at, const Bytes& source, std::int64_t begin, std::int64_t end) {
    const auto length = static_cast<std::size_t>(end - begin);
    std::memcpy(out.data() + at, source.data() + begin, length);
    return at + length;
}

}  // namespace

// Lays out the intro with the first pass of the loop, then repeats - 1 further passes, then fades
// the tail in place. A positive fadeSeconds fades the end of the last pass; a negative one first
// appends that many seconds taken from the loop start and fades those. The source must reach
// loopStart plus the appended length, and the fade must fit inside the output.
Bytes expectedOutput(const Bytes& source, const PublishedRow& row, int repeats, int fadeSeconds, int pattern) {
    const std::int64_t dataStart = kDataStart;
    const std::int64_t loopStart = kDataStart + row.loopStart;
    const std::int64_t loopEnd = kDataStart + row.loopEnd;
    const std::int64_t fadeBytes = std::abs(fadeSeconds) * 176400LL;

    const std::int64_t appended = fadeSeconds < 0 ? fadeBytes : 0;
    // For the row {1058460, 10445460}, two repeats and a fade of -1: 10445460 + 9387000 + 176400 =
    // 20008860 bytes.
    const auto dataBytes =
        static_cast<std::uint32_t>((loopEnd - dataStart) + (repeats - 1) * (loopEnd - loopStart) + appended);
    Bytes out(44 + static_cast<std::size_t>(dataBytes));
    const Bytes header = wavHeader(dataBytes);
    std::memcpy(out.data(), header.data(), 44);
    std::size_t end = place(out, 44, source, dataStart, loopEnd);
    for (int k = 1; k < repeats; ++k) end = place(out, end, source, loopStart, loopEnd);
    if (fadeSeconds < 0) place(out, end, source, loopStart, loopStart + fadeBytes);

    const std::size_t fadeAt = out.size() - static_cast<std::size_t>(fadeBytes);
    // The fade length in stereo frames, 44100 per second. With no fade it is 0, the loop is
    // skipped and nothing divides by it.
    const std::int64_t D = fadeBytes / 4;
    for (std::int64_t n = 0; n < D; ++n) {
        const double gain = referenceGain(pattern, n, D);
        for (int channel = 0; channel < 2; ++channel) {
            const std::size_t at = fadeAt + static_cast<std::size_t>(n * 4 + channel * 2);
            // The two bytes join as an int from 0 to 65535; the cast to int16_t brings back the
            // sign.
            const auto sample = static_cast<std::int16_t>(out[at] | (out[at + 1] << 8));
            const auto scaled = static_cast<std::uint16_t>(referenceScale(sample, gain));
            out[at] = static_cast<std::uint8_t>(scaled);
            out[at + 1] = static_cast<std::uint8_t>(scaled >> 8);
        }
    }
    return out;
}

// A file that cannot be opened gives an empty result, not an exception.
Bytes readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

namespace {

// Reads until end of file or an error, then closes the descriptor, so the caller must not use fd
// again. End of file comes only once every copy of the pipe's write end is closed.
std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

}  // namespace

// Runs the program with dir as its working directory and returns its output, exit status and fatal
// signal. Exit codes 125, 126 and 127 can come from the child's own setup: redirecting stdout,
// changing directory and starting the program, in that order.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
                     const RunLimits& limits) {
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // As an interactive shell starts a job: the interrupts at their defaults, whatever the
        // test runner inherited; SIGXFSZ too, so the program must ignore it itself.
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) signal(s, SIG_DFL);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        // Only stdin, stdout and stderr: descriptors inherited from the test runner would skew
        // the open-file limit.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        // Comes before the open and the exec below, so relative paths for stdoutFile and the
        // program are resolved against dir.
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("LC_ALL", limits.locale, 1);
        if (limits.stdoutFile != nullptr) {
            const int fd = open(limits.stdoutFile, O_WRONLY);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(125);
            close(fd);
        }
        if (limits.fileSizeLimit >= 0) {
            const rlimit lim{static_cast<rlim_t>(limits.fileSizeLimit), static_cast<rlim_t>(limits.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        // Set after stdoutFile has been opened, so a tight limit constrains the program and not
        // this setup.
        if (limits.openFileLimit >= 0) {
            const rlimit lim{static_cast<rlim_t>(limits.openFileLimit), static_cast<rlim_t>(limits.openFileLimit)};
            setrlimit(RLIMIT_NOFILE, &lim);
        }
        if (limits.umask >= 0) ::umask(static_cast<mode_t>(limits.umask));
        execv(program.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the test runner, which would
        // otherwise run or be flushed a second time.
        _exit(127);
    }
    // The parent must drop its write ends, or its reads would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    RunResult result{};
    if (limits.closeStdout) {
        // With no reader left, the program's writes to the pipe fail with SIGPIPE or EPIPE.
        close(outPipe[0]);
    } else if (limits.signalAfterCreate != 0) {
        // Read until the first track is being written, then interrupt.
        char c = 0;
        // find fails on an empty string, so back() is reached only when there is text. Reading
        // single bytes lets the signal go out as soon as the line ends.
        while (result.out.find("Create ") == std::string::npos || result.out.back() != '\n') {
            if (read(outPipe[0], &c, 1) != 1) break;
            result.out += c;
        }
        // Also reached when the output ended early; the pid is still valid then, because the child
        // has not been waited for.
        kill(pid, limits.signalAfterCreate);
        result.out += drain(outPipe[0]);
    } else {
        result.out = drain(outPipe[0]);
    }
    result.err = drain(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports status -1 and the signal number; one that exited reports
    // its code and signal 0.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

std::vector<std::string> listDir(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Directory iteration order is unspecified, so sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Reference arithmetic, independent of the renderer ----

namespace {

__extension__ typedef unsigned __int128 U128;

int bitLength(U128 v) {
    int bits = 0;
    while (v != 0) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

// mantissa * 2^exponent rounded to nearest-even at `bits` significant bits.
void roundToBits(U128& mantissa, int& exponent, int bits) {
    const int excess = bitLength(mantissa) - bits;
    if (excess <= 0 || mantissa == 0) return;
    const U128 kept = mantissa >> excess;
    const U128 rest = mantissa & ((U128(1) << excess) - 1);
    const U128 half = U128(1) << (excess - 1);
    mantissa = kept + ((rest > half || (rest == half && (kept & 1) != 0)) ? 1 : 0);
    exponent += excess;
    // Rounding up can carry into a new bit: 15 at 3 bits gives 7, then 8, which is halved to 4.
    // The dropped bit is always 0, so nothing is lost.
    if (bitLength(mantissa) > bits) {
        mantissa >>= 1;
        exponent += 1;
    }
}

// An exact value ±m × 2^e; every step below is exact until it is rounded on purpose.
struct Exact {
    bool negative;
    U128 m;
    int e;
};

Exact exactOf(double v) {
    if (v == 0) return {false, 0, 0};
    int e = 0;
    const double fraction = std::frexp(std::fabs(v), &e);
    // frexp gives a fraction in [0.5, 1), so scaling by 2^53 yields an integer without loss. For
    // 1.0 that is 2^52 with exponent -52.
    return {v < 0, static_cast<U128>(static_cast<std::uint64_t>(std::ldexp(fraction, 53))), e - 53};
}

Exact rounded(Exact v, int bits) {
    roundToBits(v.m, v.e, bits);
    return v;
}

Exact exactSum(Exact a, Exact b) {
    if (a.m == 0) return b;
    if (b.m == 0) return a;
    if (a.e < b.e) std::swap(a, b);
    const int shift = a.e - b.e;  // bring a down to b's exponent
    // Keeps the shifted mantissa low enough to leave room for a carry in 128 bits; wider operands
    // throw instead of silently losing bits.
    if (bitLength(a.m) + shift > 126) throw std::logic_error("exactSum: out of range");
    const U128 am = a.m << shift;
    if (a.negative == b.negative) return {a.negative, am + b.m, b.e};
    if (am >= b.m) return {a.negative, am - b.m, b.e};
    return {b.negative, b.m - am, b.e};
}

Exact exactProduct(Exact a, Exact b) {
    if (bitLength(a.m) + bitLength(b.m) > 127) throw std::logic_error("exactProduct: out of range");
    return {a.negative != b.negative, a.m * b.m, a.e + b.e};
}

// (m × 2^e) / D rounded to 64 bits, nearest-even, by long division with the remainder.
Exact roundedQuotient(Exact v, std::int64_t D) {
    // Zero would never reach the 2^63 threshold that ends the loop below.
    if (v.m == 0) return v;
    int shift = 0;
    while ((v.m << shift) / U128(D) < (U128(1) << 63)) ++shift;
    U128 q = (v.m << shift) / U128(D);
    const U128 r = (v.m << shift) % U128(D);
    // The remainder decides the rounding. For 1/3 the shift is 65 and the remainder 2; since 4 >
    // 3, the quotient is rounded up.
    if (2 * r > U128(D) || (2 * r == U128(D) && (q & 1) != 0)) ++q;
    Exact result{v.negative, q, v.e - shift};
    return rounded(result, 64);  // a carry may have made 65 bits
}

double toDouble(Exact v) {
    v = rounded(v, 53);
    // After rounding, the mantissa has at most 53 bits, so its conversion to double is exact.
    const double magnitude = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(v.m)), v.e);
    return v.negative ? -magnitude : magnitude;
}

Exact negated(Exact v) {
    v.negative = !v.negative;
    return v;
}

Exact halved(Exact v) {
    --v.e;
    return v;
}

}  // namespace

// The curves' steps in exact integer arithmetic, each rounded to 64 bits where the definition's
// extended type rounds, and to 53 where it converts to double.
double referenceGain(int pattern, std::int64_t n, std::int64_t D) {
    const Exact one{false, 1, 0};
    const Exact x = roundedQuotient({false, static_cast<U128>(n), 0}, D);
    switch (pattern) {
        case 0: return std::pow(0.001, toDouble(x));
        case 1: return toDouble(rounded(exactSum(one, negated(x)), 64));
        case 2: {
            // Here x becomes a double before it is subtracted from one, whereas pattern 1
            // subtracts the 64-bit value; merging the two could change the last bits.
            const double xd = toDouble(x);
            const Exact rest = rounded(exactSum(one, negated(exactOf(xd))), 64);
            return toDouble(halved(rounded(exactSum(exactOf(std::pow(0.001, xd)), rest), 64)));
        }
        default: {
            // The product is rounded before the division, and that order is part of the result.
            const Exact product = rounded(exactProduct({false, static_cast<U128>(n), 0}, exactOf(3.1415926535)), 64);
            const double angle = toDouble(roundedQuotient(product, D));
            return toDouble(halved(rounded(exactSum(exactOf(std::cos(angle)), one), 64)));
        }
    }
}

std::int16_t referenceScale(std::int16_t sample, double gain) {
    // gain = g * 2^e with a 53-bit integer g; the product is exact in 128 bits, then rounded at 64
    // bits like the extended type, then truncated toward zero.
    int e = 0;
    const double fraction = std::frexp(gain, &e);
    const auto g = static_cast<std::int64_t>(std::ldexp(fraction, 53));
    int exponent = e - 53;
    const bool negative = sample < 0;
    // Working on the magnitude makes the later shift truncate toward zero: -3 at gain 0.5 gives
    // 1.5, then 1, then -1, where shifting a negative value would give -2. Widening to int first
    // lets -32768 be negated.
    U128 magnitude = U128(static_cast<std::uint64_t>(std::abs(static_cast<int>(sample)))) * U128(static_cast<std::uint64_t>(g));
    roundToBits(magnitude, exponent, 64);
    // Shifting a 128-bit value by 128 or more is undefined, so such tiny results are set to 0
    // directly.
    const U128 whole = exponent >= 0 ? magnitude << exponent : (-exponent >= 128 ? 0 : magnitude >> -exponent);
    const auto value = static_cast<std::int64_t>(whole);
    return static_cast<std::int16_t>(negative ? -value : value);
}
