// SPDX-License-Identifier: MIT
// Outputs that no kill, clash or power loss can damage: a killed run leaves nothing, two runs
// never publish each other's files, and a finished output is on the disk before the run ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "tests/support/fixtures.h"
#include "tests/support/looped_wav.h"
#include "tests/support/programs.h"
#include "tests/support/reference.h"

namespace fs = std::filesystem;

namespace {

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

}  // namespace
