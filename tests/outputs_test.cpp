// SPDX-License-Identifier: MIT
// Outputs that no kill, clash or power loss can damage: a killed run leaves nothing, two runs
// never publish each other's files, and a finished output is on the disk before the run ends.
#include <gtest/gtest.h>
#include <signal.h>
#ifdef __linux__
#include <fcntl.h>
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

// True once process pid holds an unnamed file in dir open: "<dir>/#<inode> (deleted)".
bool holdsUnnamedFile(int pid, const fs::path& dir) {
    const std::string prefix = fs::canonical(dir).string() + "/#";
    std::error_code ignored;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const std::string target = fs::read_symlink(fd.path(), ignored).string();
        if (target.rfind(prefix, 0) == 0 && target.size() > 10 && target.ends_with(" (deleted)")) return true;
    }
    return false;
}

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
