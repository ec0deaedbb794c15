// SPDX-License-Identifier: MIT
// Sources checked before anything is written, and runs cut short by signals, limits or a lost
// standard output: one line each, the right status, no stray file, older outputs intact.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "tests/support/fixtures.h"
#include "tests/support/programs.h"
#include "tests/support/reference.h"
#include "tools/wav_builder.h"
#include "wav/source.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTrack = 16;  // the shortest vemo track
std::string source() { return sourceName(kVemo, kTrack); }
std::string output() { return outputName(kVemo, kTrack); }
const PublishedRow& row16() { return published(kVemo, kTrack); }
std::string summary16() { return summary(kTrack, kTrack, 2, 0, 0); }

// A data chunk header announcing size, followed by the samples.
Bytes dataChunk(const Bytes& samples, std::uint32_t size) { return wavChunkWithSize("data", size, samples); }

// A fmt chunk body of the given format, with the derived fields filled in.
Bytes fmt(std::uint32_t tag, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits, std::uint32_t subFormat = 1) {
    return fmtBody(WavFormat{tag, channels, rate, bits, subFormat});
}

struct HeaderCase {
    const char* name;
    std::function<Bytes(const Bytes& samples)> build;
    const char* refusal;  // the line's ending, or nullptr when the file must render
    const char* reason = "";  // on standard error after "vemoloop: NAME: ", with a refusal (a
                              // shortfall in seconds of audio, rounded up to tenths)
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

const char* kNotPcm = " is not a 16-bit stereo 44100 Hz PCM WAV file.\n";
const char* kShort = " is shorter than expected.\n";

std::uint32_t sizeOf(const Bytes& b) { return static_cast<std::uint32_t>(b.size()); }

class Headers : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Headers, AcceptedOnesRenderAsTheCanonicalFileRefusedOnesTouchNothing) {
    const HeaderCase& c = GetParam();
    TempDir dir;
    const fs::path canonicalPath = dir.path / "canonical.wav";
    const Bytes canonical = writeStandIn(canonicalPath, row16(), 16);
    fs::remove(canonicalPath);
    const Bytes samples(canonical.begin() + 44, canonical.end());
    writeFile(dir.path / source(), c.build(samples));
    const Bytes older(777, 'o');
    writeFile(dir.path / output(), older);

    const RunResult run = runProgram(VEMOLOOP_PATH, {"t16"}, dir.path);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{output(), source()}));
    if (c.refusal == nullptr) {
        EXPECT_EQ(run.out, summary16() + "Create " + output() + " ...\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(readFile(dir.path / output()) == expectedOutput(canonical, row16(), 2, 0, 0));
    } else {
        EXPECT_EQ(run.out, summary16() + source() + c.refusal);
        EXPECT_EQ(run.err, join("vemoloop: ", source(), ": ", c.reason, "\n"));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(readFile(dir.path / output()), older);
    }
}

const Bytes kPcmFmt = fmt(1, 2, 44100, 16);

INSTANTIATE_TEST_SUITE_P(
    Table, Headers,
    ::testing::Values(
        HeaderCase{"ListChunkBeforeData",
                   [](const Bytes& s) {
                       return riffWave({wavChunk("fmt ", kPcmFmt), wavChunk("LIST", Bytes(26, 'i')), dataChunk(s, sizeOf(s))});
                   },
                   nullptr},
        HeaderCase{"ExtensiblePcm",
                   [](const Bytes& s) { return riffWave({wavChunk("fmt ", fmt(0xfffe, 2, 44100, 16, 1)), dataChunk(s, sizeOf(s))}); },
                   nullptr},
        HeaderCase{"OddSizedChunkIsPadded",
                   [](const Bytes& s) {
                       return riffWave({wavChunk("junk", Bytes(5, 'j')), wavChunk("fmt ", kPcmFmt), dataChunk(s, sizeOf(s))});
                   },
                   nullptr},
        HeaderCase{"DataSizeUnknown",
                   [](const Bytes& s) { return riffWave({wavChunk("fmt ", kPcmFmt), dataChunk(s, 0xffffffffu)}); }, nullptr},
        HeaderCase{"DataSizeZero", [](const Bytes& s) { return riffWave({wavChunk("fmt ", kPcmFmt), dataChunk(s, 0)}); },
                   nullptr},
        HeaderCase{"DataSizePastTheEnd",
                   [](const Bytes& s) { return riffWave({wavChunk("fmt ", kPcmFmt), dataChunk(s, sizeOf(s) + 1000)}); },
                   nullptr},
        // Derived fields that lie: the file is still plainly 16-bit stereo 44.1 kHz PCM.
        HeaderCase{"BlockAlignTwo",
                   [](const Bytes& s) {
                       Bytes f = kPcmFmt;
                       putLe16(f.data() + 12, 2);
                       return riffWave({wavChunk("fmt ", f), dataChunk(s, sizeOf(s))});
                   },
                   nullptr},
        HeaderCase{"BlockAlignEightByteRateZero",
                   [](const Bytes& s) {
                       Bytes f = kPcmFmt;
                       putLe16(f.data() + 12, 8);
                       putLe32(f.data() + 8, 0);
                       return riffWave({wavChunk("fmt ", f), dataChunk(s, sizeOf(s))});
                   },
                   nullptr},
        HeaderCase{"TwentyFourBit",
                   [](const Bytes& s) { return riffWave({wavChunk("fmt ", fmt(1, 2, 44100, 24)), dataChunk(s, sizeOf(s))}); },
                   kNotPcm, "24-bit samples"},
        HeaderCase{"Mono",
                   [](const Bytes& s) { return riffWave({wavChunk("fmt ", fmt(1, 1, 44100, 16)), dataChunk(s, sizeOf(s))}); },
                   kNotPcm, "1 channel, not 2"},
        HeaderCase{"FortyEightKilohertz",
                   [](const Bytes& s) { return riffWave({wavChunk("fmt ", fmt(1, 2, 48000, 16)), dataChunk(s, sizeOf(s))}); },
                   kNotPcm, "48000 Hz, not 44100"},
        // Outside the formats wavloop takes too: stated against the catalogue's format all the same.
        HeaderCase{"Rate7999",
                   [](const Bytes& s) { return riffWave({wavChunk("fmt ", fmt(1, 2, 7999, 16)), dataChunk(s, sizeOf(s))}); },
                   kNotPcm, "7999 Hz, not 44100"},
        HeaderCase{"ThreeChannels",
                   [](const Bytes& s) { return riffWave({wavChunk("fmt ", fmt(1, 3, 44100, 16)), dataChunk(s, sizeOf(s))}); },
                   kNotPcm, "3 channels, not 2"},
        HeaderCase{"Float",
                   [](const Bytes& s) { return riffWave({wavChunk("fmt ", fmt(3, 2, 44100, 32)), dataChunk(s, sizeOf(s))}); },
                   kNotPcm, "floating-point samples"},
        HeaderCase{"ExtensibleFloat",
                   [](const Bytes& s) { return riffWave({wavChunk("fmt ", fmt(0xfffe, 2, 44100, 16, 3)), dataChunk(s, sizeOf(s))}); },
                   kNotPcm, "extensible format, not integer PCM"},
        HeaderCase{"DataBeforeFormat",
                   [](const Bytes& s) { return riffWave({dataChunk(s, sizeOf(s)), wavChunk("fmt ", kPcmFmt)}); }, kNotPcm, "data chunk before the fmt chunk"},
        HeaderCase{"NoDataChunk", [](const Bytes&) { return riffWave({wavChunk("fmt ", kPcmFmt), wavChunk("LIST", Bytes(8))}); },
                   kNotPcm, "no data chunk"},
        HeaderCase{"NotRiff",
                   [](const Bytes& s) {
                       Bytes b = riffWave({wavChunk("fmt ", kPcmFmt), dataChunk(s, sizeOf(s))});
                       std::memcpy(b.data(), "RIFX", 4);
                       return b;
                   },
                   kNotPcm, "not a RIFF/WAVE file"},
        HeaderCase{"Text", [](const Bytes&) { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }, kNotPcm, "not a RIFF/WAVE file"},
        HeaderCase{"Empty", [](const Bytes&) { return Bytes{}; }, kNotPcm, "not a RIFF/WAVE file"},
        HeaderCase{"HeaderOnly", [](const Bytes&) { return wavHeader(0); }, kShort, "data ends 56.2 s before the loop's end"},
        HeaderCase{"Truncated",
                   [](const Bytes& s) {
                       // one frame short of the loop end, as the header honestly says
                       const Bytes cut(s.begin(), s.begin() + row16().loopEnd - 4);
                       return riffWave({wavChunk("fmt ", kPcmFmt), dataChunk(cut, sizeOf(cut))});
                   },
                   kShort, "data ends 0.1 s before the loop's end"},
        HeaderCase{"HeaderClaimsMoreThanThere",
                   [](const Bytes& s) {
                       Bytes b = riffWave({wavChunk("fmt ", kPcmFmt), dataChunk(s, sizeOf(s))});
                       b.resize(44 + static_cast<std::size_t>(row16().loopEnd) / 2);
                       return b;
                   },
                   kShort, "data ends 28.1 s before the loop's end"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Sources that are not plain files: refused at once by their type, never opened for reading.
TEST(SourceKinds, FifoFolderAndSymlinksGiveTheirLine) {
    struct Kind {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* line;
        std::string cause;  // on standard error after the line, if anything
    };
    const std::string notRegular = "Not a regular file";
    const std::vector<Kind> kinds = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, " could not be read.\n", notRegular},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, " could not be read.\n", notRegular},
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); }, " could not be read.\n",
         notRegular},
        {"symlink loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, " could not be read.\n",
         std::strerror(ELOOP)},
        {"dangling symlink", [](const fs::path& p) { fs::create_symlink("nowhere.wav", p); }, " not found.\n", ""},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        kind.make(dir.path / source());
        const RunResult run = runProgram(VEMOLOOP_PATH, {"t16"}, dir.path);
        EXPECT_EQ(run.out, summary16() + source() + kind.line);
        EXPECT_EQ(run.err, kind.cause.empty() ? "" : join("vemoloop: ", source(), ": ", kind.cause, "\n"));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(listDir(dir.path), std::vector<std::string>{source()});
    }
}

// A writer waiting on a FIFO under the source's name is never released: the program refuses
// the FIFO by its kind without opening it.
TEST(SourceKinds, WriterBlockedOnAFifoStaysBlocked) {
    TempDir dir;
    const fs::path fifo = dir.path / source();
    const pid_t writer = fifoWithWaitingWriter(fifo);

    const RunResult run = runProgram(VEMOLOOP_PATH, {"t16"}, dir.path);
    EXPECT_EQ(run.out, summary16() + source() + " could not be read.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(writerStillWaits(writer)) << "the FIFO was opened: its writer was released";

    // The writer was really waiting: a reader releases it.
    int status = 0;
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    close(reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
}

#ifdef __linux__
// The name is swapped between the source and a FIFO with a waiting writer, as fast as the
// system allows, while the program runs again and again: each run renders the source or refuses
// the FIFO, and the writer is never released.
TEST(SourceKinds, ANameSwappedWithAFifoRacingTheOpenNeverReleasesItsWriter) {
    TempDir dir;
    const Bytes src = writeStandIn(dir.path / source(), row16(), 16);
    const fs::path other = dir.path / "other";
    const pid_t writer = fifoWithWaitingWriter(other);
    const pid_t swapper = fork();
    if (swapper == 0) {
        alarm(120);  // never outlives the test
        const std::string a = (dir.path / source()).string();
        for (;;) {
            if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0) _exit(5);
        }
    }
    const Bytes expected = expectedOutput(src, row16(), 1, 0, 0);
    int opened = 0;  // runs that opened the source: it was under the name at the open
    for (int run = 0; run < 300; ++run) {
        // A swap during the render changes the source's status-change time: refused after its
        // "Create" line then.
        const RunResult r = runProgram(VEMOLOOP_PATH, {"t16", "1"}, dir.path);
        const std::string refused = source() + " could not be read.\n";
        const bool ok = r.status == 0 ? readFile(dir.path / output()) == expected
                                      : r.status == 1 && r.out.ends_with(refused);
        EXPECT_TRUE(ok) << r.out << r.err;
        if (!ok) break;
        if (r.out.find("Create ") != std::string::npos) ++opened;
    }
    int status = 0;
    EXPECT_EQ(waitpid(swapper, &status, WNOHANG), 0) << "the swap failed: " << status;
    kill(swapper, SIGKILL);
    waitpid(swapper, &status, 0);
    EXPECT_GT(opened, 0);
    EXPECT_TRUE(writerStillWaits(writer)) << "the FIFO was opened: its writer was released";
    kill(writer, SIGKILL);
    waitpid(writer, &status, 0);
}

// What another process holds on the source does not refuse it, as it does not refuse cat: a
// write lease (as file servers hold), which the open breaks and waits for, and the advisory
// locks, which reading ignores.
int leasedFd = -1;
void releaseLease(int) { fcntl(leasedFd, F_SETLEASE, F_UNLCK); }

TEST(SourceKinds, ALeaseOrLockHeldElsewhereDoesNotRefuseTheSource) {
    enum Hold { Lease, RecordLock, WholeFileLock };
    for (const auto& [hold, name] : {std::pair{Lease, "write lease"}, std::pair{RecordLock, "fcntl lock"},
                                     std::pair{WholeFileLock, "flock"}}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const Bytes src = writeStandIn(dir.path / source(), row16(), 16);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = fork();
        if (holder == 0) {
            alarm(60);  // never outlives the test
            leasedFd = open((dir.path / source()).c_str(), O_RDWR);
            signal(SIGIO, releaseLease);  // the signal of a lease break
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const bool held = leasedFd >= 0 && (hold == Lease        ? fcntl(leasedFd, F_SETLEASE, F_WRLCK) == 0
                                                : hold == RecordLock ? fcntl(leasedFd, F_SETLK, &lock) == 0
                                                                     : flock(leasedFd, LOCK_EX) == 0);
            const char answer = held ? 'y' : 'n';
            if (write(ready[1], &answer, 1) != 1) _exit(6);
            for (;;) pause();
        }
        close(ready[1]);
        char answer = 0;
        ASSERT_EQ(read(ready[0], &answer, 1), 1);
        close(ready[0]);
        if (answer == 'y') {
            const RunResult run = runProgram(VEMOLOOP_PATH, {"t16", "1"}, dir.path);
            EXPECT_EQ(run.out, summary(16, 16, 1, 0, 0) + createLine(kVemo, 16));
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(readFile(dir.path / output()) == expectedOutput(src, row16(), 1, 0, 0));
        }
        kill(holder, SIGKILL);
        int status = 0;
        waitpid(holder, &status, 0);
        if (answer != 'y') GTEST_SKIP() << name << " cannot be taken on this file system";
    }
}
#endif

// A source written to while it is read: the output is discarded, an older one kept. The program
// is stopped for the change, so it comes while the render is under way.
TEST(SourceKinds, ChangedDuringTheRenderIsReadFailure) {
    struct Change {
        const char* name;
        std::function<void(const fs::path&)> apply;
        const char* cause;  // on standard error after the line
    };
    const char* changed = "File changed while it was read";
    const std::vector<Change> changes = {
        {"overwritten in place",
         [](const fs::path& p) {
             const int fd = open(p.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(pwrite(fd, "mix!", 4, 5'000'000), 4);
             close(fd);
         },
         changed},
        {"grown", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) + 4); }, changed},
        {"permissions changed", [](const fs::path& p) { ASSERT_EQ(chmod(p.c_str(), 0600), 0); }, changed},
        // Every pass reads the loop body again, so a later read finds the file's end.
        {"cut short", [](const fs::path& p) { fs::resize_file(p, 4'000'000); }, "File ended early"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        TempDir dir;
        writeStandIn(dir.path / sourceName(kVemo, 10), published(kVemo, 10), 10);
        const Bytes older(555, 'o');
        writeFile(dir.path / outputName(kVemo, 10), older);
        RunLimits limits;
        limits.whileRendering = [&](int pid) {
            kill(pid, SIGSTOP);
            int status = 0;
            waitpid(pid, &status, WUNTRACED);
            usleep(20000);  // past the file system's clock tick
            change.apply(dir.path / sourceName(kVemo, 10));
            kill(pid, SIGCONT);
        };
        const RunResult run = runProgram(VEMOLOOP_PATH, {"t10", "10", "F30", "p3"}, dir.path, limits);
        EXPECT_EQ(run.out, summary(10, 10, 10, -30, 3) + createLine(kVemo, 10) + sourceName(kVemo, 10) +
                               " could not be read.\n");
        EXPECT_EQ(run.err, join("vemoloop: ", sourceName(kVemo, 10), ": ", change.cause, "\n"));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(readFile(dir.path / outputName(kVemo, 10)), older);
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{outputName(kVemo, 10), sourceName(kVemo, 10)}));
    }
}

// The header walk on arbitrary bytes: never reads outside the file, and accepts only our format.
TEST(SourceKinds, InspectWavReportsTheDataOfAnExtraChunkFile) {
    const Bytes samples(4000, 's');
    const Bytes file = riffWave({wavChunk("fmt ", kPcmFmt), wavChunk("LIST", Bytes(3, 'x')), dataChunk(samples, 4000)});
    const std::span<const std::uint8_t> bytes(file.data(), file.size());
    const WavLayout layout = inspectWav(bytesOf(bytes));
    EXPECT_EQ(layout.problem, SourceProblem::None);
    EXPECT_EQ(layout.dataOffset, 12 + 24 + 12 + 8);  // RIFF, fmt, LIST with its pad byte, data header
    EXPECT_EQ(layout.dataBytes, 4000);
    // The catalogue's check: the data's own offset, whatever the header before it.
    const CheckedSource checked = checkSource(bytesOf(bytes), {false, 4000});
    ASSERT_EQ(checked.problem, SourceProblem::None);
    EXPECT_EQ(checked.dataOffset, 12 + 24 + 12 + 8);
    EXPECT_EQ(checkSource(bytesOf(bytes), {false, 4004}).problem, SourceProblem::TooShort);
}

// ---- Runs cut short ----

// Every signal that means "stop" ends the run by itself once the temporary file is gone: the
// unnamed one of the normal build, and the named one of the build without unnamed files, which
// is signalled only once its file is there.
class Interrupted : public ::testing::TestWithParam<int> {};

TEST_P(Interrupted, RemovesTheTemporaryFileAndEndsByTheSignal) {
    const int signal = GetParam();
    for (const char* program : {VEMOLOOP_PATH, VEMOLOOP_NAMED_PATH}) {
        SCOPED_TRACE(program);
        TempDir dir;
        // Ten passes of the longest track: long enough to be caught in the middle.
        const Bytes src = writeStandIn(dir.path / sourceName(kVemo, 10), published(kVemo, 10), 10);
        const Bytes older(555, 'o');
        writeFile(dir.path / outputName(kVemo, 10), older);
        RunLimits limits;
        const bool named = std::string(program) == VEMOLOOP_NAMED_PATH;
        limits.whileRendering = [&](int pid) {
            if (named) {
                EXPECT_TRUE(waitFor([&] { return !temporaryFiles(dir.path).empty(); }));
            }
            kill(pid, signal);
        };
        const RunResult run = runProgram(program, {"t10", "10", "F30", "p3"}, dir.path, limits);
        EXPECT_EQ(run.signal, signal) << "the run ended by itself, before the signal: " << run.out;
        EXPECT_EQ(run.out, summary(10, 10, 10, -30, 3) + createLine(kVemo, 10));
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{outputName(kVemo, 10), sourceName(kVemo, 10)}));
        EXPECT_EQ(readFile(dir.path / outputName(kVemo, 10)), older);
        EXPECT_TRUE(readFile(dir.path / sourceName(kVemo, 10)) == src);
    }
}

std::vector<int> stopSignals() {
    std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
#ifdef __linux__
    for (const int s : {SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX}) signals.push_back(s);
#endif
    return signals;
}

std::string signalName(const ::testing::TestParamInfo<int>& info) {
    const int s = info.param;
#ifdef __linux__
    if (s == SIGRTMIN) return "RTMIN";
    if (s == SIGRTMAX) return "RTMAX";
#endif
#if defined(__GLIBC__)
    return sigabbrev_np(s);
#else
    std::string id;
    for (const char* c = strsignal(s); *c != 0; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) id += *c;
    }
    return id;
#endif
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::ValuesIn(stopSignals()), signalName);

// Started ignored, as under nohup, a signal stays ignored and the run completes.
TEST(Interrupts, IgnoredAtStartStayIgnored) {
    for (const int signal : {SIGHUP, SIGUSR1}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const Bytes src = writeStandIn(dir.path / source(), row16(), 16);
        RunLimits limits;
        limits.ignoredSignal = signal;
        limits.signalAfterCreate = signal;
        const RunResult run = runProgram(VEMOLOOP_NAMED_PATH, {"t16"}, dir.path, limits);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(readFile(dir.path / output()) == expectedOutput(src, row16(), 2, 0, 0));
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{output(), source()}));
    }
}

// Started blocked, as a parent may leave it, a signal stays blocked: sent during the render it
// stays pending, through the output's creation and publishing, and the run completes. Both
// builds: the named one holds the interrupts before the render too.
TEST(Interrupts, BlockedAtStartStayBlocked) {
    for (const char* program : {VEMOLOOP_PATH, VEMOLOOP_NAMED_PATH}) {
        SCOPED_TRACE(program);
        TempDir dir;
        const Bytes src = writeStandIn(dir.path / source(), row16(), 16);
        RunLimits limits;
        limits.blockedSignal = SIGTERM;
        limits.signalAfterCreate = SIGTERM;
        const RunResult run = runProgram(program, {"t16"}, dir.path, limits);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(readFile(dir.path / output()) == expectedOutput(src, row16(), 2, 0, 0));
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{output(), source()}));
    }
}

TEST(LostStandardOutput, FullDeviceOrClosedPipeStillRendersButExitsOne) {
    for (const bool closedPipe : {false, true}) {
        SCOPED_TRACE(closedPipe ? "closed pipe" : "/dev/full");
        TempDir dir;
        const Bytes src = writeStandIn(dir.path / source(), row16(), 16);
        RunLimits limits;
        if (closedPipe) {
            limits.closeStdout = true;
        } else {
            limits.stdoutFile = "/dev/full";
        }
        const RunResult run = runProgram(VEMOLOOP_PATH, {"t16"}, dir.path, limits);
        EXPECT_EQ(run.signal, 0) << "SIGPIPE must not end the run";
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "vemoloop: standard output could not be written.\n");
        EXPECT_TRUE(readFile(dir.path / output()) == expectedOutput(src, row16(), 2, 0, 0));
    }
}

}  // namespace
