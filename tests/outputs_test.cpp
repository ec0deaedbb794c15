// SPDX-License-Identifier: MIT
// Outputs that no kill, clash or power loss can damage: a killed run leaves nothing, two runs
// never publish each other's files, and a finished output is on the disk before the run ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#ifdef __linux__
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <sys/stat.h>
#ifdef __linux__
#include <sys/statvfs.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "tests/support/fixtures.h"
#include "tests/support/looped_wav.h"
#include "tests/support/programs.h"
#include "tests/support/reference.h"

namespace fs = std::filesystem;

namespace {

// Under the sanitizers each run of a program starts many times slower: the loops of runs that
// race for timing make a third of their tries there, where what is sought is memory errors.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRaceShare = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kRaceShare = 3;
#else
constexpr int kRaceShare = 1;
#endif
#else
constexpr int kRaceShare = 1;
#endif

// The longest track, with ten passes: long enough to be caught in the middle.
constexpr int kLongest = 10;
const std::vector<std::string> kLongRender = {"t10", "10", "F1", "p1"};
std::string longestSource() { return sourceName(kVemo, kLongest); }
std::string longestOutput() { return outputName(kVemo, kLongest); }
const PublishedRow& longestPublished() { return published(kVemo, kLongest); }

// How many unnamed files in dir process pid holds open: "<dir>/#<inode> (deleted)".
int unnamedFilesHeld(int pid, const fs::path& dir) {
    const std::string prefix = fs::canonical(dir).string() + "/#";
    std::error_code ignored;
    int held = 0;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const std::string target = fs::read_symlink(fd.path(), ignored).string();
        if (target.rfind(prefix, 0) == 0 && target.size() > 10 && target.ends_with(" (deleted)")) ++held;
    }
    return held;
}

// True once the child pid has ended, not yet waited for: a zombie.
bool hasEnded(int pid) {
    const Bytes bytes = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat(bytes.begin(), bytes.end());
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// True once process pid holds an unnamed file in dir open.
bool holdsUnnamedFile(int pid, const fs::path& dir) { return unnamedFilesHeld(pid, dir) > 0; }

// Stops pid once its output file exists: a named temporary file, or an unnamed one.
void stopWhileWriting(int pid, const fs::path& dir, bool named) {
    EXPECT_TRUE(waitFor([&] { return named ? !temporaryFiles(dir).empty() : holdsUnnamedFile(pid, dir); }));
    kill(pid, SIGSTOP);
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
}

#ifdef __linux__
TEST(Killed, BySigkillLeavesNoFileBehind) {
    TempDir dir;
    const Bytes src = writeStandIn(dir.path / longestSource(), longestPublished(), 10);
    const Bytes older(555, 'o');
    writeFile(dir.path / longestOutput(), older);
    RunLimits limits;
    limits.whileRendering = [&](int pid) {
        EXPECT_TRUE(waitFor([&] { return holdsUnnamedFile(pid, dir.path); }));
        kill(pid, SIGKILL);
    };
    const RunResult run = runProgram(VEMOLOOP_PATH, kLongRender, dir.path, limits);
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{longestOutput(), longestSource()}));
    EXPECT_EQ(readFile(dir.path / longestOutput()), older);
}
#endif

#ifdef __linux__
// The host token a temporary name carries, as defined: FNV-1a (32 bits) over the host name, a
// newline, the first line of /etc/machine-id, a newline and the link text of /proc/self/ns/pid.
std::string hostTokenAsDefined() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string id = "";
    const Bytes machine = readFile("/etc/machine-id");
    for (const std::uint8_t b : machine) {
        if (b == '\n') break;
        id += static_cast<char>(b);
    }
    const std::string space = fs::read_symlink("/proc/self/ns/pid").string();
    const std::string bytes = std::string(host) + "\n" + id + "\n" + space;
    std::uint32_t hash = 2166136261u;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", hash);
    return hex;
}

// The id of a process that has just ended and been reaped, so that none has it.
std::string deadProcessId() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(kill(child, 0) != 0 && errno == ESRCH);
    return std::to_string(child);
}

// Before it renders, a run removes from its output's folder the temporary files of runs of this
// program on this host whose process is gone, and nothing else: not a live run's, not another
// host's, not a name off the pattern, not a folder, FIFO or symlink of such a name, not what
// lies in another folder. Both builds leave them alike.
TEST(Leftovers, OnlyTheFilesOfDeadRunsOfThisHostAreRemoved) {
    const std::string host = hostTokenAsDefined();
    const std::string dead = deadProcessId();
    const std::string live = std::to_string(getpid());
    enum Kind { File, Folder, Fifo, Symlink };
    struct Case {
        std::string name;
        bool removed;
        Kind kind = File;
    };
    const std::vector<Case> cases = {
        {"x.wav." + host + "-" + dead + "-1-0123abcd.part", true},
        {"other name.wav." + host + "-" + dead + "-12-ffffffff.part", true},
        {"x." + host + "-" + dead + "-3-00000000.part", true},
        {"x.wav." + host + "-" + live + "-1-0123abcd.part", false},  // a live process
        {"x.wav.0123abcd-" + dead + "-1-0123abcd.part", false},     // another host
        {"x.wav." + dead + "-1-0123abcd.part", false},              // an older version's name
        {"x.wav." + host + "-0" + dead + "-1-0123abcd.part", false},
        {"x.wav." + host + "-" + dead + "-01-0123abcd.part", false},
        {"x.wav." + host + "-" + dead + "--0123abcd.part", false},
        {"x.wav." + host + "-" + dead + "-1-0123abc.part", false},
        {"x.wav." + host + "-" + dead + "-1-0123ABCD.part", false},
        {"x.wav." + host + "-" + dead + "-1-0123abcd.parts", false},
        {"x.wav." + host + "-" + dead + "-1-0123abcd", false},
        {"x.wav-" + host + "-" + dead + "-1-0123abcd.part", false},
        {"." + host + "-" + dead + "-1-0123abcd.part", false},  // no final name before it
        {"x.wav." + host + "-0-1-0123abcd.part", false},        // 0: a process group
        {"x.wav." + host + "-4294967297-1-0123abcd.part", false},
        {"x.wav." + host + "-99999999999999999999999-1-0123abcd.part", false},
        {"folder.wav." + host + "-" + dead + "-1-0123abcd.part", false, Folder},
        {"fifo.wav." + host + "-" + dead + "-1-0123abcd.part", false, Fifo},
        {"link.wav." + host + "-" + dead + "-1-0123abcd.part", false, Symlink},
    };
    for (const char* program : {VEMOLOOP_PATH, VEMOLOOP_NAMED_PATH}) {
        SCOPED_TRACE(program);
        TempDir dir;
        const Bytes src = writeStandIn(dir.path / sourceName(kVemo, 16), published(kVemo, 16), 16);
        writeFile(dir.path / "target", Bytes(7, 't'));
        std::vector<std::string> kept = {outputName(kVemo, 16), sourceName(kVemo, 16), "elsewhere", "target"};
        for (const Case& c : cases) {
            const fs::path at = dir.path / c.name;
            if (c.kind == File) writeFile(at, Bytes(3, 'p'));
            if (c.kind == Folder) fs::create_directory(at);
            if (c.kind == Fifo) {
                ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
            }
            if (c.kind == Symlink) fs::create_symlink("target", at);
            if (!c.removed) kept.push_back(c.name);
        }
        const std::string another = "x.wav." + host + "-" + dead + "-1-0123abcd.part";
        fs::create_directory(dir.path / "elsewhere");
        writeFile(dir.path / "elsewhere" / another, Bytes(3, 'p'));
        RunLimits limits;
        const bool named = std::string(program) == VEMOLOOP_NAMED_PATH;
        std::string temporary;
        limits.whileRendering = [&](int pid) {
            // The run's own name: the final name, its host token, its process id, its count and
            // 8 random hex digits.
            // The folder already holds names of the table, so the run's own is waited for.
            if (!named) return;
            const std::string prefix = outputName(kVemo, 16) + "." + host + "-" + std::to_string(pid) + "-1-";
            const auto ownNameSeen = [&] {
                for (const std::string& name : listDir(dir.path)) {
                    const std::string rest = name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : "";
                    if (rest.size() == 13 && rest.ends_with(".part") &&
                        rest.find_first_not_of("0123456789abcdef") == 8) {
                        temporary = name;
                    }
                }
                return !temporary.empty();
            };
            waitFor(ownNameSeen);
        };
        const RunResult run = runProgram(program, {"t16", "1"}, dir.path, limits);
        EXPECT_EQ(run.status, 0) << run.err;
        if (named) {
            EXPECT_NE(temporary, "") << "no temporary name of the expected form";
        }
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(listDir(dir.path), kept);
        EXPECT_EQ(listDir(dir.path / "elsewhere"), std::vector<std::string>{another});
        EXPECT_EQ(readFile(dir.path / "target"), Bytes(7, 't'));
        EXPECT_TRUE(readFile(dir.path / outputName(kVemo, 16)) == expectedOutput(src, published(kVemo, 16), 1, 0, 0));
    }
}
#endif

// True when file holds exactly bytes; read in large blocks, as a 10 MB output is read often.
bool holds(const fs::path& file, const Bytes& bytes) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) return false;
    std::vector<std::uint8_t> block(1 << 20);
    std::size_t at = 0;
    bool same = true;
    while (same) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), in);
        if (got == 0) break;
        same = at + got <= bytes.size() && std::memcmp(block.data(), bytes.data() + at, got) == 0;
        at += got;
    }
    std::fclose(in);
    return same && at == bytes.size();
}

#ifdef __linux__
// SIGKILL at random moments of small renders, in every build of both programs: right after the
// kill the final name holds nothing, the older file or a file identical to a clean render, and
// after the next run in that folder no temporary file of the killed runs is left. The seed is
// printed; VEMOLOOP_TEST_SEED replays it.
TEST(Killed, BySigkillAtRandomMomentsNothingIsLeftAfterTheNextRun) {
    std::uint32_t seed = std::random_device{}();
    if (const char* given = std::getenv("VEMOLOOP_TEST_SEED"); given != nullptr) {
        seed = static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
    }
    std::cout << "[   seed   ] VEMOLOOP_TEST_SEED=" << seed << "\n";
    SCOPED_TRACE("VEMOLOOP_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    LoopedWavShape shape;
    shape.frames = 8000;
    shape.loopStart = 1000;
    shape.loopEnd = 7999;
    struct Case {
        const char* program;
        int tries;
    };
    // The catalogue's smallest output is some 10 MB, wavloop's here 0.1 MB: fewer tries of it.
    const Case cases[] = {{VEMOLOOP_PATH, 25}, {VEMOLOOP_NAMED_PATH, 25}, {WAVLOOP_PATH, 100}, {WAVLOOP_NAMED_PATH, 100}};
    int leftBehind = 0;  // kills that left a temporary file for the next run to remove
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const bool wavloop = std::string(c.program).find("wavloop") != std::string::npos;
        TempDir dir;
        Bytes clean;
        std::vector<std::string> args;
        std::string output;
        std::string source;
        if (wavloop) {
            source = "a.wav";
            output = "a (looped).wav";
            writeFile(dir.path / source, loopedWav(shape));
            clean = expectedLooped(shape, 3, 0, 0);
            args = {"3", source};
        } else {
            source = sourceName(kVemo, 3);
            output = outputName(kVemo, 3);
            clean = expectedOutput(writeStandIn(dir.path / source, published(kVemo, 3), 3), published(kVemo, 3), 1, 0, 0);
            args = {"t3", "1"};
        }
        const Bytes older(555, 'o');
        // How long a render takes after its "Create" line: the kills fall within it.
        RunLimits timed;
        std::chrono::steady_clock::time_point created{};
        timed.whileRendering = [&](int) { created = std::chrono::steady_clock::now(); };
        ASSERT_EQ(runProgram(c.program, args, dir.path, timed).status, 0);
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - created);
        for (int t = 0; t < c.tries / kRaceShare; ++t) {
            const bool withOlder = random() % 2 == 0;
            if (withOlder) writeFile(dir.path / output, older);
            if (!withOlder) fs::remove(dir.path / output);
            const auto delay = std::uniform_int_distribution<long>(0, span.count())(random);
            RunLimits limits;
            limits.whileRendering = [&](int pid) {
                usleep(static_cast<useconds_t>(delay));
                kill(pid, SIGKILL);
            };
            const RunResult killed = runProgram(c.program, args, dir.path, limits);
            SCOPED_TRACE("try " + std::to_string(t) + ", killed after " + std::to_string(delay) + " us");
            EXPECT_TRUE(killed.signal == SIGKILL || killed.status == 0) << killed.out << killed.err;
            if (fs::exists(dir.path / output)) {
                EXPECT_TRUE(holds(dir.path / output, clean) || (withOlder && holds(dir.path / output, older)))
                    << fs::file_size(dir.path / output) << " bytes";
            }
            if (!temporaryFiles(dir.path).empty()) ++leftBehind;
            const RunResult next = runProgram(c.program, args, dir.path);
            EXPECT_EQ(next.status, 0) << next.out << next.err;
            EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{output, source})) << "left after the next run";
            EXPECT_TRUE(holds(dir.path / output, clean));
            if (testing::Test::HasFailure()) return;
        }
    }
    std::cout << "[  killed  ] " << leftBehind << " kills left a temporary file, removed by the next run\n";
    EXPECT_GT(leftBehind, 0) << "no kill fell where a temporary file has a name";
}

// A batch stopped while one output is still being published and the next already renders (two
// outputs in hand at once, unnamed or named), then ended by SIGINT or SIGKILL: every output's
// name holds its older file or the whole new output, never a part of one; SIGINT leaves no
// temporary file, and SIGKILL only what the durability text allows (a named one, or the whole
// output under its temporary name should it strike between the link and the rename).
TEST(Killed, ABatchKilledWhileTheLastOutputIsPublishedLosesNothing) {
    // Consecutive: a missing source between two would wait for the publication, to print its line.
    const std::vector<int> tracks = {9, 10, 11};
    const struct {
        const char* program;
        bool named;
        int signal;
    } cases[] = {
        {VEMOLOOP_PATH, false, SIGINT},
        {VEMOLOOP_PATH, false, SIGKILL},
        {VEMOLOOP_NAMED_PATH, true, SIGINT},
        {VEMOLOOP_NAMED_PATH, true, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " signal " + std::to_string(c.signal));
        // The moment lasts as long as a flush: runs are tried until one is caught in it.
        bool caught = false;
        for (int attempt = 0; attempt < 8 && !caught; ++attempt) {
            TempDir dir;
            std::vector<Bytes> sources(18);
            const auto sourceOf = [&](int t) -> Bytes& { return sources[static_cast<std::size_t>(t)]; };
            for (int t : tracks) {
                sourceOf(t) = writeStandIn(dir.path / sourceName(kVemo, t), published(kVemo, t), static_cast<std::uint32_t>(t));
            }
            const Bytes older(777, 'o');
            writeFile(dir.path / outputName(kVemo, 10), older);
            writeFile(dir.path / outputName(kVemo, 11), older);
            RunLimits limits;
            limits.whileRendering = [&](int pid) {
                // Outputs in hand: unnamed files held, and temporary names in the folder.
                const auto inHand = [&] {
                    return unnamedFilesHeld(pid, dir.path) + static_cast<int>(temporaryFiles(dir.path).size());
                };
                // Stopped where two seem in hand, and checked again once stopped: the moment may
                // have passed meanwhile, and the run then goes on to the next one.
                while (!caught && !hasEnded(pid)) {
                    if (inHand() < 2) continue;
                    kill(pid, SIGSTOP);
                    int status = 0;
                    waitpid(pid, &status, WUNTRACED);
                    caught = WIFSTOPPED(status) && inHand() >= 2;
                    if (!caught) kill(pid, SIGCONT);
                }
                kill(pid, c.signal);
                kill(pid, SIGCONT);
            };
            const RunResult run = runProgram(c.program, {}, dir.path, limits);
            if (!caught) continue;
            EXPECT_EQ(run.signal, c.signal);
            std::vector<std::string> expected;
            for (int t : tracks) {
                expected.push_back(sourceName(kVemo, t));
                const fs::path output = dir.path / outputName(kVemo, t);
                if (!fs::exists(output)) {
                    EXPECT_EQ(t, 9) << "the older output was lost";
                    continue;
                }
                expected.push_back(outputName(kVemo, t));
                const Bytes now = readFile(output);
                const Bytes whole = expectedOutput(sourceOf(t), published(kVemo, t), 2, 0, 0);
                EXPECT_TRUE(now == whole || (t != 9 && now == older)) << "track " << t << ": " << now.size() << " bytes";
            }
            std::vector<std::string> left = listDir(dir.path);
            for (const std::string& name : temporaryFiles(dir.path)) {
                EXPECT_NE(c.signal, SIGINT) << name << " was left";
                if (c.signal == SIGKILL && !c.named) {
                    // Only a complete output, whose link was made and rename not yet.
                    bool whole = false;
                    for (int t : tracks) {
                        whole = whole || (name.starts_with(outputName(kVemo, t) + ".") &&
                                          readFile(dir.path / name) == expectedOutput(sourceOf(t), published(kVemo, t), 2, 0, 0));
                    }
                    EXPECT_TRUE(whole) << name;
                }
                std::erase(left, name);
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(left, expected);
        }
        EXPECT_TRUE(caught) << "no run was caught with two outputs in hand";
    }
}
#endif

#ifdef __linux__
// A folder that may be written but not listed, as a drop box is: the output is still made, in
// both ways of making it. Run as an unprivileged user, for whom the folder's mode counts.
TEST(DropBox, AFolderThatCannotBeListedStillGetsItsOutput) {
    if (geteuid() != 0) GTEST_SKIP() << "runs the program as another user, which needs root";
    TempDir dir;
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path box = dir.path / "box";
    fs::create_directory(box);
    const Bytes src = writeStandIn(box / sourceName(kVemo, 16), published(kVemo, 16), 16);
    ASSERT_EQ(chown(box.c_str(), 65534, 65534), 0);
    for (const char* program : {VEMOLOOP_PATH, VEMOLOOP_NAMED_PATH}) {
        SCOPED_TRACE(program);
        fs::permissions(box, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                                 fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec);
        const RunResult run = runProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", program,
                                                     "t16", "1"}, box);
        EXPECT_EQ(run.out, summary(16, 16, 1, 0, 0) + createLine(kVemo, 16));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        fs::permissions(box, fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(listDir(box), (std::vector<std::string>{outputName(kVemo, 16), sourceName(kVemo, 16)}));
        EXPECT_TRUE(readFile(box / outputName(kVemo, 16)) == expectedOutput(src, published(kVemo, 16), 1, 0, 0));
        fs::remove(box / outputName(kVemo, 16));
    }
}
#endif

#ifdef __linux__
// What an output replaces is opened only when it is a plain file: a writer waiting on a FIFO
// under the output's name stays waiting, and the name gets the output.
TEST(Replaced, AFifoUnderTheOutputNameIsReplacedWithoutBeingOpened) {
    TempDir dir;
    const Bytes src = writeStandIn(dir.path / sourceName(kVemo, 16), published(kVemo, 16), 16);
    const fs::path fifo = dir.path / outputName(kVemo, 16);
    const pid_t writer = fifoWithWaitingWriter(fifo);

    const RunResult run = runProgram(VEMOLOOP_PATH, {"t16", "1"}, dir.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(readFile(fifo) == expectedOutput(src, published(kVemo, 16), 1, 0, 0));
    EXPECT_TRUE(writerStillWaits(writer)) << "the FIFO was opened: its writer was released";
    kill(writer, SIGKILL);
    int status = 0;
    waitpid(writer, &status, 0);
}
#endif

#ifdef __linux__
// The output's name is swapped between the older output and a FIFO with a waiting writer, as fast
// as the system allows, while the program runs again and again: the older file that leaves the
// cache is opened only as that very regular file, so no writer is ever released, and every run
// ends with the output under one of the two names.
TEST(Replaced, AnOutputNameSwappedWithAFifoNeverReleasesItsWriter) {
    TempDir dir;
    LoopedWavShape shape;
    shape.frames = 8000;
    shape.loopStart = 1000;
    shape.loopEnd = 7999;
    writeFile(dir.path / "a.wav", loopedWav(shape));
    const Bytes expected = expectedLooped(shape, 1, 0, 0);
    const fs::path out = dir.path / "a (looped).wav";
    const fs::path other = dir.path / "other";
    const Bytes older(4096 * 3, 'o');
    std::vector<pid_t> writers;
    for (int run = 0; run < 300 / kRaceShare; ++run) {
        // The older output under the name, a FIFO with a waiting writer beside it. After a run the
        // names hold the output and the older file or the FIFO: the one a rename replaced is made
        // anew (a new FIFO gets a writer of its own; the replaced one's stays blocked).
        for (const fs::path& name : {out, other}) {
            if (fs::exists(name) && !fs::is_fifo(name)) fs::remove(name);
        }
        if (fs::is_fifo(out)) fs::rename(out, other);
        if (!fs::is_fifo(other)) writers.push_back(fifoWithWaitingWriter(other));
        writeFile(out, older);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t swapper = fork();
        if (swapper == 0) {
            alarm(60);  // never outlives the test
            close(ready[0]);
            const std::string a = out.string();
            if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0) _exit(5);
            if (write(ready[1], "s", 1) != 1) _exit(6);
            for (;;) {
                // Both names exist at every moment: a rename over one of them only changes which
                // file it holds.
                if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0) _exit(5);
            }
        }
        close(ready[1]);
        char started = 0;
        ASSERT_EQ(read(ready[0], &started, 1), 1);
        close(ready[0]);
        const RunResult r = runProgram(WAVLOOP_PATH, {"1", "a.wav"}, dir.path);
        int status = 0;
        const bool swapping = waitpid(swapper, &status, WNOHANG) == 0;
        kill(swapper, SIGKILL);
        waitpid(swapper, &status, 0);
        ASSERT_TRUE(swapping) << "the swap failed";
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // Read only as regular files: opening the FIFO would release its writer.
        const bool placed = (fs::is_regular_file(out) && readFile(out) == expected) ||
                            (fs::is_regular_file(other) && readFile(other) == expected);
        EXPECT_TRUE(placed) << "run " << run;
        if (!placed || r.status != 0) break;
    }
    usleep(50000);  // time for a released writer to end
    for (const pid_t writer : writers) {
        int status = 0;
        EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "a FIFO was opened: its writer was released";
        kill(writer, SIGKILL);
        waitpid(writer, &status, 0);
    }
}
#endif

// Run A is stopped mid-render while run B renders the same track to the end; then A goes on.
// Unnamed, or under names unique to each run, both outputs are whole, and the last one wins.
TEST(Clash, TwoRunsOfOneTrackEachPublishOnlyTheirOwnWholeFile) {
    for (const char* program : {VEMOLOOP_PATH, VEMOLOOP_NAMED_PATH}) {
        SCOPED_TRACE(program);
        TempDir dir;
        const Bytes src = writeStandIn(dir.path / longestSource(), longestPublished(), 10);
        RunResult second{};
        RunLimits limits;
        limits.whileRendering = [&](int pid) {
            stopWhileWriting(pid, dir.path, std::string(program) == VEMOLOOP_NAMED_PATH);
            second = runProgram(program, {"t10"}, dir.path);
            EXPECT_TRUE(readFile(dir.path / longestOutput()) == expectedOutput(src, longestPublished(), 2, 0, 0));
            kill(pid, SIGCONT);
        };
        const RunResult first = runProgram(program, kLongRender, dir.path, limits);
        EXPECT_EQ(second.out, summary(10, 10, 2, 0, 0) + createLine(kVemo, kLongest));
        EXPECT_EQ(second.status, 0);
        EXPECT_EQ(first.out, summary(10, 10, 10, -1, 1) + createLine(kVemo, kLongest));
        EXPECT_EQ(first.status, 0);
        EXPECT_TRUE(readFile(dir.path / longestOutput()) == expectedOutput(src, longestPublished(), 10, -1, 1));
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{longestOutput(), longestSource()}));
    }
}

// The named fallback: when a run's temporary name no longer refers to its own file (removed by
// hand, then perhaps taken by another file), the run publishes nothing and removes nothing.
TEST(Clash, ANamedRunWhoseFileWasTakenAwayPublishesNothing) {
    struct Case {
        const char* name;
        bool foreignFileTakesTheName;
    };
    for (const Case& c : {Case{"removed", false}, Case{"replaced by another file", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeStandIn(dir.path / longestSource(), longestPublished(), 10);
        const Bytes older(555, 'o');
        writeFile(dir.path / longestOutput(), older);
        const Bytes foreign(4321, 'f');
        std::string temporary;
        RunLimits limits;
        limits.whileRendering = [&](int pid) {
            stopWhileWriting(pid, dir.path, true);
            const std::vector<std::string> names = temporaryFiles(dir.path);
            ASSERT_EQ(names.size(), 1u);
            temporary = names[0];
            EXPECT_EQ(temporary.rfind(longestOutput() + ".", 0), 0u) << temporary;
            fs::remove(dir.path / temporary);
            if (c.foreignFileTakesTheName) writeFile(dir.path / temporary, foreign);
            kill(pid, SIGCONT);
        };
        const RunResult run = runProgram(VEMOLOOP_NAMED_PATH, kLongRender, dir.path, limits);
        EXPECT_EQ(run.out, summary(10, 10, 10, -1, 1) + createLine(kVemo, kLongest) + longestOutput() + " could not be written.\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(readFile(dir.path / longestOutput()), older);
        std::vector<std::string> expected = {longestOutput(), longestSource()};
        if (c.foreignFileTakesTheName) {
            expected.push_back(temporary);
            EXPECT_EQ(readFile(dir.path / temporary), foreign);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listDir(dir.path), expected);
    }
}

// An output gets its source's permission bits less the umask, as cp gives them, and never more
// than the older output it replaces has; the named temporary file is never wider meanwhile.
TEST(Permissions, SourceBitsLessTheUmaskAndNoWiderThanTheOlderOutput) {
    struct Case {
        const char* name;
        mode_t source;
        int older;  // -1: no older output
        int umask;
        mode_t expected;
    };
    const Case cases[] = {
        {"private source", 0600, -1, 022, 0600},
        {"public source, umask 027", 0644, -1, 027, 0640},
        {"executable source", 0755, -1, 022, 0755},
        {"private older output", 0644, 0600, 022, 0600},
        {"older output differs in other bits", 0640, 0604, 0, 0600},
        {"wider older output", 0600, 0666, 0, 0600},
    };
    for (const char* program : {VEMOLOOP_PATH, VEMOLOOP_NAMED_PATH}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program) + ": " + c.name);
            TempDir dir;
            const fs::path source = dir.path / sourceName(kVemo, 16);
            const fs::path output = dir.path / outputName(kVemo, 16);
            const Bytes src = writeStandIn(source, published(kVemo, 16), 16);
            ASSERT_EQ(chmod(source.c_str(), c.source), 0);
            if (c.older >= 0) {
                writeFile(output, Bytes(100, 'o'));
                ASSERT_EQ(chmod(output.c_str(), static_cast<mode_t>(c.older)), 0);
            }
            RunLimits limits;
            limits.umask = c.umask;
            const bool named = std::string(program) == VEMOLOOP_NAMED_PATH;
            limits.whileRendering = [&](int pid) {
                if (!named) return;
                kill(pid, SIGSTOP);
                int status = 0;
                waitpid(pid, &status, WUNTRACED);
                for (const std::string& name : temporaryFiles(dir.path)) {
                    struct stat info {};
                    if (stat((dir.path / name).c_str(), &info) == 0) {
                        EXPECT_EQ(info.st_mode & ~c.expected & 0777, 0u) << name;
                    }
                }
                kill(pid, SIGCONT);
            };
            const RunResult run = runProgram(program, {"t16", "1"}, dir.path, limits);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(readFile(output) == expectedOutput(src, published(kVemo, 16), 1, 0, 0));
            struct stat info {};
            ASSERT_EQ(stat(output.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, c.expected);
        }
    }
}

#ifdef __linux__
// The output's folder is opened once: moved away mid-render and replaced by a symlink to another
// folder, it still gets the output (or the run fails), and the other folder gets nothing. wavloop
// writes beside its source, so the folder is reached by a path with a slash. Both builds.
TEST(FolderSwapped, ForASymlinkMidRenderTheOutputStaysInTheCheckedFolder) {
    for (const char* program : {WAVLOOP_PATH, WAVLOOP_NAMED_PATH}) {
        SCOPED_TRACE(program);
        TempDir dir;
        fs::create_directory(dir.path / "sub");
        fs::create_directory(dir.path / "victim");
        LoopedWavShape s;
        s.frames = 400000;
        s.loopStart = 1000;
        s.loopEnd = 399999;
        writeFile(dir.path / "sub" / "a.wav", loopedWav(s));
        const std::string folder = fs::canonical(dir.path / "sub").string();
        RunLimits limits;
        limits.whileRendering = [&](int pid) {
            // Once the program holds the folder open, the path is turned elsewhere.
            EXPECT_TRUE(waitFor([&] {
                std::error_code ignored;
                for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
                    if (fs::read_symlink(fd.path(), ignored).string() == folder) return true;
                }
                return false;
            }));
            kill(pid, SIGSTOP);
            int status = 0;
            waitpid(pid, &status, WUNTRACED);
            fs::rename(dir.path / "sub", dir.path / "moved");
            fs::create_directory_symlink("victim", dir.path / "sub");
            kill(pid, SIGCONT);
        };
        const RunResult run = runProgram(program, {"10", "F5", "sub/a.wav"}, dir.path, limits);
        EXPECT_EQ(listDir(dir.path / "victim"), std::vector<std::string>{});
        if (run.status == 0) {
            EXPECT_EQ(listDir(dir.path / "moved"), (std::vector<std::string>{"a (looped).wav", "a.wav"}));
            EXPECT_TRUE(readFile(dir.path / "moved" / "a (looped).wav") == expectedLooped(s, 10, -5, 0));
        } else {
            EXPECT_EQ(listDir(dir.path / "moved"), std::vector<std::string>{"a.wav"}) << run.out << run.err;
        }
    }
}
#endif

#ifdef __linux__
// A folder where a file can be linked but never renamed or removed (chattr +a): refused before
// anything is made in it, so no temporary file is left there, and the older output is kept.
TEST(AppendOnly, AFolderThatCannotRenameIsRefusedAndKeepsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "setting the append-only flag needs root";
    for (const char* program : {VEMOLOOP_PATH, VEMOLOOP_NAMED_PATH}) {
        SCOPED_TRACE(program);
        TempDir dir;
        const Bytes src = writeStandIn(dir.path / sourceName(kVemo, 16), published(kVemo, 16), 16);
        const Bytes older(555, 'o');
        writeFile(dir.path / outputName(kVemo, 16), older);
        if (shell("chattr +a '" + dir.path.string() + "' 2>&1").status != 0) {
            GTEST_SKIP() << "the file system here has no append-only flag";
        }
        const RunResult run = runProgram(program, {"t16", "1"}, dir.path);
        const Shell cleared = shell("chattr -a '" + dir.path.string() + "' 2>&1");
        ASSERT_EQ(cleared.status, 0) << cleared.output;
        EXPECT_EQ(run.out, summary(16, 16, 1, 0, 0) + createLine(kVemo, 16) + outputName(kVemo, 16) +
                               " could not be created.\n");
        EXPECT_EQ(run.err, "vemoloop: " + outputName(kVemo, 16) + ": " + std::strerror(EPERM) + "\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{outputName(kVemo, 16), sourceName(kVemo, 16)}));
        EXPECT_EQ(readFile(dir.path / outputName(kVemo, 16)), older);
    }
}
#endif

// Runs a shell command quietly; true when it exits 0.
bool succeeds(const std::string& command) { return shell(command + " > /dev/null").status == 0; }

// Unmounts at scope end, whatever happened in between.
struct Mounted {
    explicit Mounted(fs::path at) : path(std::move(at)) {}
    ~Mounted() { succeeds("umount '" + path.string() + "'"); }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    fs::path path;
};

// A power loss right after a run that replaced an older, synced output: the disk image as the
// loop device has written it when the run exits, copied without any sync, must hold the complete
// new output. noauto_da_alloc takes away ext4's own rescue of replace-by-rename, and commit=60
// keeps its journal from reaching the disk by itself meanwhile.
TEST(PowerLoss, RightAfterTheRunTheDiskHoldsTheCompleteNewOutput) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a disk image needs root";
    TempDir dir;
    const fs::path image = dir.path / "disk.img";
    const fs::path copy = dir.path / "after-power-loss.img";
    const fs::path mount = dir.path / "mnt";
    fs::create_directory(mount);
    writeFile(image, Bytes{});
    fs::resize_file(image, 96 << 20);
    if (!succeeds("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 '" + image.string() + "'")) {
        GTEST_SKIP() << "mkfs.ext4 is not available";
    }
    if (!succeeds("mount -o loop,noauto_da_alloc,commit=60 '" + image.string() + "' '" + mount.string() + "'")) {
        GTEST_SKIP() << "the image cannot be mounted here";
    }
    Bytes src;
    {
        Mounted mounted(mount);
        src = writeStandIn(mount / sourceName(kVemo, 16), published(kVemo, 16), 16);
        writeFile(mount / outputName(kVemo, 16), Bytes(300'000, 'o'));
        ASSERT_TRUE(succeeds("sync"));
        const RunResult run = runProgram(VEMOLOOP_PATH, {"t16"}, mount);
        ASSERT_EQ(run.status, 0) << run.out;
        fs::copy_file(image, copy);
    }
    // Recovery as after the power loss: the journal replayed, then a full check finds nothing.
    succeeds("e2fsck -y -E journal_only '" + copy.string() + "'");  // its status only says whether it replayed
    EXPECT_TRUE(succeeds("e2fsck -fn '" + copy.string() + "'")) << "the file system is damaged";
    ASSERT_TRUE(succeeds("mount -o loop,ro '" + copy.string() + "' '" + mount.string() + "'"));
    Mounted mounted(mount);
    EXPECT_EQ(listDir(mount), (std::vector<std::string>{outputName(kVemo, 16), "lost+found", sourceName(kVemo, 16)}));
    EXPECT_TRUE(readFile(mount / outputName(kVemo, 16)) == expectedOutput(src, published(kVemo, 16), 2, 0, 0));
}

#ifdef __linux__
// Bytes of the file that its extents mark as shared with another file (FIEMAP_EXTENT_SHARED).
std::int64_t sharedBytes(const fs::path& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    constexpr std::uint32_t kExtents = 64;
    std::vector<std::uint8_t> room(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    std::int64_t shared = 0;
    for (std::uint64_t start = 0, last = 0; last == 0;) {
        std::fill(room.begin(), room.end(), std::uint8_t{0});
        auto* map = reinterpret_cast<fiemap*>(room.data());
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kExtents;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) break;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0) shared += static_cast<std::int64_t>(extent.fe_length);
            last = extent.fe_flags & FIEMAP_EXTENT_LAST;
            start = extent.fe_logical + extent.fe_length;
        }
    }
    close(fd);
    return shared;
}

// Bytes in use on the file system holding path, once everything written is on the disk.
std::int64_t usedBytes(const fs::path& path) {
    if (!succeeds("sync -f '" + path.string() + "'")) return -1;
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) return -1;
    return static_cast<std::int64_t>((info.f_blocks - info.f_bfree) * info.f_frsize);
}

// On file systems that share blocks between files, the first pass's whole blocks are the
// source's own (its data lies at the same offset as the output's, 44), the rest is copied: the
// same bytes, exactly those blocks shared, and new room only for the rest. On btrfs a
// reservation made before the copy would keep the room of the shared blocks taken.
TEST(SharedBlocks, TheFirstPassSharesTheSourcesWholeBlocks) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a disk image needs root";
    struct Case {
        const char* type;
        const char* mkfs;
    };
    const Case cases[] = {
        {"xfs", "mkfs.xfs -q -f -b size=4096 -m reflink=1"},
        {"btrfs", "mkfs.btrfs -q -f -s 4096"},
    };
    constexpr int kTrack = 16;
    constexpr std::int64_t kBlock = 4096;
    const PublishedRow& row = published(kVemo, kTrack);
    const std::int64_t firstPassEnd = kDataStart + row.loopEnd;  // in source and output alike
    const std::int64_t expectedShared = firstPassEnd / kBlock * kBlock - kBlock;  // block 0 holds the header
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TempDir dir;
        const fs::path image = dir.path / "disk.img";
        const fs::path mount = dir.path / "mnt";
        fs::create_directory(mount);
        writeFile(image, Bytes{});
        fs::resize_file(image, 320 << 20);  // XFS's smallest
        if (!succeeds(std::string(c.mkfs) + " '" + image.string() + "' 2>&1")) {
            std::printf("skipped %s: its mkfs is not available\n", c.type);
            continue;
        }
        if (!succeeds("mount -t " + std::string(c.type) + " -o loop '" + image.string() + "' '" + mount.string() + "' 2>&1")) {
            std::printf("skipped %s: the image cannot be mounted here\n", c.type);
            continue;
        }
        Mounted mounted(mount);
        const Bytes src = writeStandIn(mount / sourceName(kVemo, kTrack), row, kTrack);
        const std::int64_t usedBefore = usedBytes(mount);
        const RunResult run = runProgram(VEMOLOOP_PATH, {"t" + std::to_string(kTrack)}, mount);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const fs::path output = mount / outputName(kVemo, kTrack);
        EXPECT_TRUE(readFile(output) == expectedOutput(src, row, 2, 0, 0));
        EXPECT_EQ(sharedBytes(output), expectedShared);
        // The bytes not shared, give or take a megabyte of the file system's own records.
        const auto unshared = static_cast<std::int64_t>(fs::file_size(output)) - expectedShared;
        EXPECT_NEAR(static_cast<double>(usedBytes(mount) - usedBefore), static_cast<double>(unshared), 1 << 20);
    }
}
#endif

}  // namespace
