// End-to-end: the real programs run in a temporary folder on generated stand-in sources.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

struct Program {
    const char* path;
    const TrackCatalogue* catalogue;
    const std::vector<PublishedRow>* published;
};

const Program kVemo{VEMOLOOP_PATH, &vemo, &kVemoPublished};
const Program kKalu{KALULOOP_PATH, &kalu, &kKaluPublished};

std::string sourceName(const Program& p, int t) { return p.catalogue->rows[t - 1].sourceName; }
std::string outputName(const Program& p, int t) { return p.catalogue->rows[t - 1].outputName; }
const PublishedRow& published(const Program& p, int t) { return (*p.published)[static_cast<std::size_t>(t - 1)]; }

std::string summary(int first, int last, int repeat, int fade, int pattern) {
    char line[128];
    std::snprintf(line, sizeof line, "track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n", first, last, repeat,
                  fade, pattern);
    return line;
}

std::string createLine(const Program& p, int t) { return "Create " + outputName(p, t) + " ...\n"; }
std::string notFoundLine(const Program& p, int t) { return sourceName(p, t) + " not found.\n"; }

// Writes stand-ins for the given tracks; returns their contents by track number.
std::vector<Bytes> standIns(const Program& p, const fs::path& dir, const std::vector<int>& tracks) {
    std::vector<Bytes> sources(static_cast<std::size_t>(p.catalogue->trackCount + 1));
    for (int t : tracks) {
        sources[static_cast<std::size_t>(t)] =
            writeStandIn(dir / sourceName(p, t), published(p, t), static_cast<std::uint32_t>(t));
    }
    return sources;
}

void expectOutput(const Program& p, const fs::path& dir, int t, const Bytes& source, int repeats, int fade,
                  int pattern) {
    const Bytes actual = readFile(dir / outputName(p, t));
    const Bytes expected = expectedOutput(source, published(p, t), repeats, fade, pattern);
    ASSERT_EQ(actual.size(), expected.size()) << "track " << t;
    std::size_t firstDiff = 0;
    while (firstDiff < actual.size() && actual[firstDiff] == expected[firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, actual.size()) << "track " << t << " differs first at byte " << firstDiff;
}

std::vector<std::string> sortedNames(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Default settings ----

TEST(DefaultRun, RendersPresentTracksAndReportsMissingOnes) {
    for (const auto& [program, present] :
         {std::pair{kVemo, std::vector<int>{3, 12, 16}}, std::pair{kKalu, std::vector<int>{1, 5}}}) {
        TempDir dir;
        const std::vector<Bytes> sources = standIns(program, dir.path, present);
        const RunResult run = runProgram(program.path, {}, dir.path);

        const int count = program.catalogue->trackCount;
        std::string expected = summary(1, count, 2, 0, 0);
        std::vector<std::string> files;
        for (int t = 1; t <= count; ++t) {
            const bool here = std::find(present.begin(), present.end(), t) != present.end();
            expected += here ? createLine(program, t) : notFoundLine(program, t);
            if (here) {
                files.push_back(sourceName(program, t));
                files.push_back(outputName(program, t));
            }
        }
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 1) << "missing sources make the run incomplete";
        EXPECT_EQ(listDir(dir.path), sortedNames(files));
        for (int t : present) expectOutput(program, dir.path, t, sources[static_cast<std::size_t>(t)], 2, 0, 0);
    }
}

TEST(DefaultRun, AllSourcesMissingCreatesNothing) {
    for (const Program& program : {kVemo, kKalu}) {
        TempDir dir;
        const RunResult run = runProgram(program.path, {}, dir.path);
        std::string expected = summary(1, program.catalogue->trackCount, 2, 0, 0);
        for (int t = 1; t <= program.catalogue->trackCount; ++t) expected += notFoundLine(program, t);
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(listDir(dir.path).empty());
    }
}

TEST(DefaultRun, CompleteRunExitsZeroReplacesOldOutputAndRespectsUmask) {
    TempDir dir;
    const std::vector<Bytes> sources = standIns(kVemo, dir.path, {16});
    writeFile(dir.path / outputName(kVemo, 16), Bytes(100, 'x'));
    const RunResult run = runProgram(kVemo.path, {"t16"}, dir.path, RunLimits{.umask = 027});
    EXPECT_EQ(run.out, summary(16, 16, 2, 0, 0) + createLine(kVemo, 16));
    EXPECT_EQ(run.status, 0);
    expectOutput(kVemo, dir.path, 16, sources[16], 2, 0, 0);
    struct stat info {};
    ASSERT_EQ(stat((dir.path / outputName(kVemo, 16)).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(DefaultRun, OutputReadsBackThroughLibsndfile) {
    TempDir dir;
    const std::vector<Bytes> sources = standIns(kKalu, dir.path, {5});
    ASSERT_EQ(runProgram(kKalu.path, {"t5"}, dir.path).status, 0);

    SF_INFO info{};
    SNDFILE* file = sf_open((dir.path / outputName(kKalu, 5)).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    const PublishedRow row = published(kKalu, 5);
    const sf_count_t frames = (row.loopEnd + (row.loopEnd - row.loopStart)) / 4;
    ASSERT_EQ(info.frames, frames);

    std::vector<short> samples(static_cast<std::size_t>(frames * 2));
    ASSERT_EQ(sf_readf_short(file, samples.data(), frames), frames);
    sf_close(file);
    // Sample k of the second pass is sample k of the loop body in the source.
    const Bytes& source = sources[5];
    for (const sf_count_t frame : {sf_count_t{0}, sf_count_t{row.loopEnd / 4 - 1}, sf_count_t{row.loopEnd / 4},
                                   frames - 1}) {
        const sf_count_t offset = frame < row.loopEnd / 4 ? 44 + frame * 4 : 44 + row.loopStart + (frame * 4 - row.loopEnd);
        const auto at = static_cast<std::size_t>(offset);
        EXPECT_EQ(samples[static_cast<std::size_t>(frame * 2)], static_cast<short>(source[at] | (source[at + 1] << 8)));
        EXPECT_EQ(samples[static_cast<std::size_t>(frame * 2 + 1)],
                  static_cast<short>(source[at + 2] | (source[at + 3] << 8)));
    }
}

// ---- Failures: one message, the right status, nothing half-written, nothing lost ----

TEST(Failures, OutputCannotBeCreated) {
    TempDir dir;
    standIns(kVemo, dir.path, {3, 12});
    // stdin, stdout, stderr and the source: no descriptor left for the output.
    const RunResult run = runProgram(kVemo.path, {}, dir.path, RunLimits{.openFileLimit = 4});
    std::string expected = summary(1, 17, 2, 0, 0);
    for (int t = 1; t <= 17; ++t) {
        if (t == 3 || t == 12) {
            expected += createLine(kVemo, t) + outputName(kVemo, t) + " could not be created.\n";
        } else {
            expected += notFoundLine(kVemo, t);
        }
    }
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(listDir(dir.path), sortedNames({sourceName(kVemo, 3), sourceName(kVemo, 12)}));
}

TEST(Failures, FileSizeLimitKeepsTheOlderOutput) {
    TempDir dir;
    standIns(kVemo, dir.path, {3});
    const Bytes older(1000, 'o');
    writeFile(dir.path / outputName(kVemo, 3), older);
    const RunResult run = runProgram(kVemo.path, {"t3"}, dir.path, RunLimits{.fileSizeLimit = 12'000'000});
    EXPECT_EQ(run.out, summary(3, 3, 2, 0, 0) + createLine(kVemo, 3) + outputName(kVemo, 3) + " could not be written.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(readFile(dir.path / outputName(kVemo, 3)), older);
    EXPECT_EQ(listDir(dir.path), sortedNames({sourceName(kVemo, 3), outputName(kVemo, 3)}));
}

TEST(Failures, FolderUnderTheOutputsNameIsLeftAlone) {
    TempDir dir;
    standIns(kVemo, dir.path, {16});
    fs::create_directory(dir.path / outputName(kVemo, 16));
    writeFile(dir.path / outputName(kVemo, 16) / "keep", Bytes{1, 2, 3});
    const RunResult run = runProgram(kVemo.path, {"t16"}, dir.path);
    EXPECT_EQ(run.out, summary(16, 16, 2, 0, 0) + createLine(kVemo, 16) + outputName(kVemo, 16) + " could not be written.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(listDir(dir.path), sortedNames({sourceName(kVemo, 16), outputName(kVemo, 16)}));
    EXPECT_EQ(listDir(dir.path / outputName(kVemo, 16)), std::vector<std::string>{"keep"});
}

TEST(Failures, TruncatedSourceIsPaddedWithSilenceAndReported) {
    TempDir dir;
    std::vector<Bytes> sources = standIns(kVemo, dir.path, {3});
    const PublishedRow row = published(kVemo, 3);
    // Cut inside the loop body, off a chunk boundary and off a frame boundary.
    const std::size_t cut = static_cast<std::size_t>(44 + row.loopStart + 3 * 176400 + 1001);
    Bytes truncated(sources[3].begin(), sources[3].begin() + static_cast<std::ptrdiff_t>(cut));
    writeFile(dir.path / sourceName(kVemo, 3), truncated);
    truncated.resize(sources[3].size(), 0);

    const RunResult run = runProgram(kVemo.path, {"t3", "F2"}, dir.path);
    EXPECT_EQ(run.out, summary(3, 3, 2, -2, 0) + createLine(kVemo, 3) + sourceName(kVemo, 3) +
                           " is shorter than expected.\n");
    EXPECT_EQ(run.status, 1);
    expectOutput(kVemo, dir.path, 3, truncated, 2, -2, 0);
    EXPECT_EQ(listDir(dir.path), sortedNames({sourceName(kVemo, 3), outputName(kVemo, 3)}));
}

TEST(Failures, UnreadableSourceKeepsNoOutputAndGoesOn) {
    TempDir dir;
    const std::vector<Bytes> sources = standIns(kKalu, dir.path, {5});
    fs::create_directory(dir.path / sourceName(kKalu, 1));
    const RunResult run = runProgram(kKalu.path, {}, dir.path);
    std::string expected = summary(1, 7, 2, 0, 0) + createLine(kKalu, 1) + sourceName(kKalu, 1) + " could not be read.\n";
    for (int t = 2; t <= 7; ++t) expected += t == 5 ? createLine(kKalu, 5) : notFoundLine(kKalu, t);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(listDir(dir.path), sortedNames({sourceName(kKalu, 1), sourceName(kKalu, 5), outputName(kKalu, 5)}));
    expectOutput(kKalu, dir.path, 5, sources[5], 2, 0, 0);
}

}  // namespace
