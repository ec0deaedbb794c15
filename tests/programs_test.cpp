// SPDX-License-Identifier: MIT
// End-to-end: the real programs run in a temporary folder on generated stand-in sources.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "tests/support/fixtures.h"
#include "tests/support/programs.h"
#include "tests/support/reference.h"
#include "wav/little_endian.h"

namespace fs = std::filesystem;

namespace {

// Writes stand-ins for the given tracks; returns their contents by track number.
std::vector<Bytes> standIns(const Program& p, const fs::path& dir, const std::vector<int>& tracks) {
    // Slot t holds track t, so the list is one longer than the track count; slot 0 and the slots
    // of tracks not asked for stay empty. With 17 tracks and {3, 12}, that is 18 slots, two of
    // them filled.
    std::vector<Bytes> sources(static_cast<std::size_t>(p.catalogue->trackCount + 1));
    for (int t : tracks) {
        // The contents are kept in memory as well as on disk, so a test can work out the expected
        // output without reading back a source the program has had access to.
        sources[static_cast<std::size_t>(t)] =
            writeStandIn(dir / sourceName(p, t), published(p, t), static_cast<std::uint32_t>(t));
    }
    return sources;
}

// Compares a track's output with the bytes the reference builds from the same source and settings.
// The fade is signed as in the summary line: negative seconds are appended after the last pass,
// positive ones lie over its end.
void expectOutput(const Program& p, const fs::path& dir, int t, const Bytes& source, int repeats, int fade,
                  int pattern) {
    const Bytes actual = readFile(dir / outputName(p, t));
    const Bytes expected = expectedOutput(source, published(p, t), repeats, fade, pattern);
    // The size goes first because the scan below is bounded by the actual size alone and would
    // otherwise run past a shorter expectation. A mismatch leaves only this helper, so a caller's
    // loop still checks its other tracks.
    ASSERT_EQ(actual.size(), expected.size()) << "track " << t;
    // Ends equal to the size when the files agree; otherwise it is the offset of the first wrong
    // byte, which says more than a plain "not equal" over megabytes of samples.
    std::size_t firstDiff = 0;
    while (firstDiff < actual.size() && actual[firstDiff] == expected[firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, actual.size()) << "track " << t << " differs first at byte " << firstDiff;
}

// Takes a copy, so callers can list names in whatever order they arise and still compare with the
// folder listing.
std::vector<std::string> sortedNames(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Default settings ----

TEST(DefaultRun, RendersPresentTracksAndReportsMissingOnes) {
    // Each program runs with some sources present and others absent, so a single run has to mix
    // rendered tracks with missing ones.
    for (const auto& [program, present] :
         {std::pair{kVemo, std::vector<int>{3, 12, 16}}, std::pair{kKalu, std::vector<int>{1, 5}}}) {
        TempDir dir;
        const std::vector<Bytes> sources = standIns(program, dir.path, present);
        const RunResult run = runProgram(program.path, {}, dir.path);

        const int count = program.catalogue->trackCount;
        // The arguments are first track, last track, repeats, fade and pattern: with no options a
        // run covers the whole catalogue with two passes, no fade and pattern 0.
        std::string expected = summary(1, count, 2, 0, 0);
        std::vector<std::string> files;
        for (int t = 1; t <= count; ++t) {
            const bool here = std::find(present.begin(), present.end(), t) != present.end();
            // One line per track in track order, whichever kind it is, so the comparison below
            // also fixes the order of the lines.
            expected += here ? createLine(program, t) : notFoundLine(program, t);
            if (here) {
                files.push_back(sourceName(program, t));
                files.push_back(outputName(program, t));
            }
        }
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 1) << "missing sources make the run incomplete";
        // The listing must match exactly: a leftover temporary file, or an output for a missing
        // track, fails here.
        EXPECT_EQ(listDir(dir.path), sortedNames(files));
        for (int t : present) expectOutput(program, dir.path, t, sources[static_cast<std::size_t>(t)], 2, 0, 0);
    }
}

// Naming the one track that has a source leaves nothing missing, which is what makes status 0
// possible; a run over the whole catalogue would end with 1.
TEST(DefaultRun, CompleteRunExitsZeroReplacesOldOutputAndRespectsUmask) {
    TempDir dir;
    const std::vector<Bytes> sources = standIns(kVemo, dir.path, {16});
    // Older output of another size and content: if the program kept it or wrote only part of the
    // new one, the byte comparison would show it.
    writeFile(dir.path / outputName(kVemo, 16), Bytes(100, 'x'));
    const RunResult run = runProgram(kVemo.path, {"t16"}, dir.path, RunLimits{.umask = 027});
    EXPECT_EQ(run.out, summary(16, 16, 2, 0, 0) + createLine(kVemo, 16));
    EXPECT_EQ(run.status, 0);
    expectOutput(kVemo, dir.path, 16, sources[16], 2, 0, 0);
    struct stat info {};
    ASSERT_EQ(stat((dir.path / outputName(kVemo, 16)).c_str(), &info), 0);
    // The usual creation mode 0666 less the mask 027 leaves 0640: the group loses write, others
    // lose everything. A temporary file's private mode carried over to the output would fail here.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Reads the output with an independent decoder, so a mistake shared by the program and the
// byte-for-byte reference would still be noticed.
TEST(DefaultRun, OutputReadsBackThroughLibsndfile) {
    TempDir dir;
    const std::vector<Bytes> sources = standIns(kKalu, dir.path, {5});
    // Stops here on failure, since the rest of the test needs a finished file.
    ASSERT_EQ(runProgram(kKalu.path, {"t5"}, dir.path).status, 0);

    SF_INFO info{};
    SNDFILE* file = sf_open((dir.path / outputName(kKalu, 5)).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    const PublishedRow row = published(kKalu, 5);
    // The first pass runs from the start of the data to loopEnd, the second adds the loop body; a
    // frame is 4 bytes, two channels of 16 bits. With loopStart 4000 and loopEnd 12000 that gives
    // (12000 + 8000) / 4 = 5000 frames.
    const sf_count_t frames = (row.loopEnd + (row.loopEnd - row.loopStart)) / 4;
    ASSERT_EQ(info.frames, frames);

    // libsndfile counts frames, while the buffer counts single samples, hence twice the number.
    std::vector<short> samples(static_cast<std::size_t>(frames * 2));
    ASSERT_EQ(sf_readf_short(file, samples.data(), frames), frames);
    sf_close(file);
    // Sample k of the second pass is sample k of the loop body in the source.
    const Bytes& source = sources[5];
    // The places where a wrong join would show: the first frame, the last of pass one, the first
    // of pass two and the very last.
    for (const sf_count_t frame : {sf_count_t{0}, sf_count_t{row.loopEnd / 4 - 1}, sf_count_t{row.loopEnd / 4},
                                   frames - 1}) {
        // Up to loopEnd the output mirrors the source behind its 44-byte header; after that, the
        // distance past loopEnd is counted from loopStart instead. With loopStart 4000 and loopEnd
        // 12000, frame 3000 is byte 12000 of the samples and maps to 44 + 4000 + 0 = 4044 in the
        // source.
        const sf_count_t offset = frame < row.loopEnd / 4 ? 44 + frame * 4 : 44 + row.loopStart + (frame * 4 - row.loopEnd);
        const auto at = static_cast<std::size_t>(offset);
        // Samples are interleaved: the left channel is at twice the frame number, the right one
        // follows it, 2 bytes further on in the source.
        EXPECT_EQ(samples[static_cast<std::size_t>(frame * 2)], getSample(source.data() + at));
        EXPECT_EQ(samples[static_cast<std::size_t>(frame * 2 + 1)], getSample(source.data() + at + 2));
    }
}

// ---- Failures: one message, the right status, nothing half-written, nothing lost ----

TEST(Failures, OutputCannotBeCreated) {
    TempDir dir;
    standIns(kVemo, dir.path, {3, 12});
    // stdin, stdout, stderr and the source, which takes two while it is opened (held, then opened
    // through that): no descriptor left for the output once the folder is open.
    const RunResult run = runProgram(kVemo.path, {}, dir.path, RunLimits{.openFileLimit = 5});
    // The summary is expected as in an ordinary run: the shortage touches single tracks, not the
    // settings.
    std::string expected = summary(1, 17, 2, 0, 0);
    for (int t = 1; t <= 17; ++t) {
        if (t == 3 || t == 12) {
            // The "Create" line comes first because the source has already opened by then; the
            // failure is reported right after it, before the next track's line.
            expected += createLine(kVemo, t) + outputName(kVemo, t) + " could not be created.\n";
        } else {
            expected += notFoundLine(kVemo, t);
        }
    }
    EXPECT_EQ(run.out, expected);
    // Standard output carries the plain sentence, standard error the system's reason. Both tracks
    // appear, so the first failure must not end the run.
    EXPECT_EQ(run.err, join("vemoloop: ", outputName(kVemo, 3), ": ", std::strerror(EMFILE), "\n", "vemoloop: ",
                            outputName(kVemo, 12), ": ", std::strerror(EMFILE), "\n"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(listDir(dir.path), sortedNames({sourceName(kVemo, 3), sourceName(kVemo, 12)}));
}

// A file-size limit met in the first pass, or only in the fade, which is written beside the passes:
// the one failure is reported with its cause either way, and the older output kept.
TEST(Failures, FileSizeLimitKeepsTheOlderOutput) {
    const PublishedRow& row = published(kVemo, 3);
    // Header, first pass and one more loop body: the size of a two-pass output before any appended
    // fade. The widening comes before the sum so that it is done in 64 bits.
    const std::int64_t unfaded = 44 + std::int64_t{row.loopEnd} + (row.loopEnd - row.loopStart);
    const struct {
        std::vector<std::string> args;
        // In the second case the limit lies 15 seconds, 15 * 176400 = 2,646,000 bytes, past the
        // unfaded part: all passes fit and the 30-second fade is cut off halfway.
        std::int64_t limit;
        std::string summaryLine;
    } cases[] = {
        {{"t3"}, 12'000'000, summary(3, 3, 2, 0, 0)},
        {{"t3", "F30"}, unfaded + 15 * 176400, summary(3, 3, 2, -30, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        TempDir dir;
        standIns(kVemo, dir.path, {3});
        // Recognisable content, so that the check after the run can tell an untouched older file
        // from a truncated or partly overwritten one.
        const Bytes older(1000, 'o');
        writeFile(dir.path / outputName(kVemo, 3), older);
        const RunResult run = runProgram(kVemo.path, c.args, dir.path, RunLimits{.fileSizeLimit = c.limit});
        EXPECT_EQ(run.out, c.summaryLine + createLine(kVemo, 3) + outputName(kVemo, 3) + " could not be written.\n");
        EXPECT_EQ(run.err, join("vemoloop: ", outputName(kVemo, 3), ": ", std::strerror(EFBIG), "\n"));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(readFile(dir.path / outputName(kVemo, 3)), older);
        // Only the source and the older output may be left; the unfinished new file has to be
        // gone.
        EXPECT_EQ(listDir(dir.path), sortedNames({sourceName(kVemo, 3), outputName(kVemo, 3)}));
    }
}

// A folder occupies the output's name, and a file cannot be renamed over a folder: the system
// answers EISDIR. The track is reported as not written, and the folder stays as it was.
TEST(Failures, FolderUnderTheOutputsNameIsLeftAlone) {
    TempDir dir;
    standIns(kVemo, dir.path, {16});
    fs::create_directory(dir.path / outputName(kVemo, 16));
    // A file inside makes the folder non-empty and shows that its contents survive too.
    writeFile(dir.path / outputName(kVemo, 16) / "keep", Bytes{1, 2, 3});
    const RunResult run = runProgram(kVemo.path, {"t16"}, dir.path);
    EXPECT_EQ(run.out, summary(16, 16, 2, 0, 0) + createLine(kVemo, 16) + outputName(kVemo, 16) + " could not be written.\n");
    EXPECT_EQ(run.err, join("vemoloop: ", outputName(kVemo, 16), ": ", std::strerror(EISDIR), "\n"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(listDir(dir.path), sortedNames({sourceName(kVemo, 16), outputName(kVemo, 16)}));
    EXPECT_EQ(listDir(dir.path / outputName(kVemo, 16)), std::vector<std::string>{"keep"});
}

// The last step of a track's output, its rename, fails (a folder holds its name) while the next
// track renders: its failure line still comes before the next track's "Create" line, as when one
// track followed the other; the tracks around it are whole and the status says one failed. The
// same with VEMOLOOP_THREADS=1, where each output is put in place before the next track starts.
TEST(Failures, AFailingPublicationIsReportedBeforeTheNextTrack) {
    const struct {
        const char* program;
        // Null in the first two cases, so the label below tests the pointer before adding its
        // text.
        const char* threads;
    } cases[] = {{kVemo.path, nullptr}, {VEMOLOOP_NAMED_PATH, nullptr}, {kVemo.path, "1"}};
    for (const auto& [program, threads] : cases) {
        SCOPED_TRACE(std::string(program) + (threads != nullptr ? " VEMOLOOP_THREADS=1" : ""));
        TempDir dir;
        const std::vector<Bytes> sources = standIns(kVemo, dir.path, {9, 10, 11});
        // Only the middle of three neighbouring tracks is blocked, which gives the failure a
        // successful track on either side.
        fs::create_directory(dir.path / outputName(kVemo, 10));
        writeFile(dir.path / outputName(kVemo, 10) / "keep", Bytes{1, 2, 3});
        const RunResult run = runProgram(program, {}, dir.path, RunLimits{.environment = {{"VEMOLOOP_THREADS", threads}}});
        std::string expected = summary(1, 17, 2, 0, 0);
        for (int t = 1; t <= 17; ++t) {
            if (t < 9 || t > 11) {
                expected += notFoundLine(kVemo, t);
            } else {
                expected += createLine(kVemo, t);
            }
            // Track 10's failure line belongs between its own "Create" line and that of track 11,
            // even if track 11 was already being rendered when the rename failed.
            if (t == 10) expected += outputName(kVemo, 10) + " could not be written.\n";
        }
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, join("vemoloop: ", outputName(kVemo, 10), ": ", std::strerror(EISDIR), "\n"));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(listDir(dir.path), sortedNames({sourceName(kVemo, 9), sourceName(kVemo, 10), sourceName(kVemo, 11),
                                                  outputName(kVemo, 9), outputName(kVemo, 10), outputName(kVemo, 11)}));
        EXPECT_EQ(listDir(dir.path / outputName(kVemo, 10)), std::vector<std::string>{"keep"});
        // The neighbours are compared byte for byte: a failed rename must not disturb outputs made
        // before or after it.
        for (int t : {9, 11}) expectOutput(kVemo, dir.path, t, sources[static_cast<std::size_t>(t)], 2, 0, 0);
    }
}

TEST(Failures, UnreadableSourceIsSkippedAndTheRunGoesOn) {
    TempDir dir;
    const std::vector<Bytes> sources = standIns(kKalu, dir.path, {5});
    // A folder under the source's name exists but is no regular file, so the track counts as
    // unreadable, not as missing.
    fs::create_directory(dir.path / sourceName(kKalu, 1));
    const RunResult run = runProgram(kKalu.path, {}, dir.path);
    // No "Create" line for track 1, since its source is turned down before any output is begun;
    // the loop below therefore starts at track 2.
    std::string expected = summary(1, 7, 2, 0, 0) + sourceName(kKalu, 1) + " could not be read.\n";
    for (int t = 2; t <= 7; ++t) expected += t == 5 ? createLine(kKalu, 5) : notFoundLine(kKalu, t);
    EXPECT_EQ(run.out, expected);
    // This reason is the program's own wording; elsewhere in these tests the text after the file
    // name comes from strerror.
    EXPECT_EQ(run.err, join("kaluloop: ", sourceName(kKalu, 1), ": Not a regular file\n"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(listDir(dir.path), sortedNames({sourceName(kKalu, 1), sourceName(kKalu, 5), outputName(kKalu, 5)}));
    expectOutput(kKalu, dir.path, 5, sources[5], 2, 0, 0);
}

}  // namespace

namespace {

// ---- Command-line settings ----

struct CommandCase {
    // Becomes the last part of the test's name, so it must be unique within the table and, by
    // GoogleTest's rule, made of letters, digits or underscores.
    const char* name;
    const Program* program;
    std::vector<std::string> args;
    // Its beginning also decides which outcome the test expects: "track=" means accepted settings,
    // anything else a refusal.
    std::string firstLine;  // the summary line, or the one message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; without it, failures would print the case as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

// Runs each command line in an empty folder, so settings are tested without rendering: accepted
// ones give the summary and a not-found line per selected track with status 1, refused ones give a
// single message with status 2.
TEST_P(CommandLine, GivesTheSettingsOrTheOneMessage) {
    const CommandCase& c = GetParam();
    TempDir dir;
    const RunResult run = runProgram(c.program->path, c.args, dir.path);
    EXPECT_TRUE(listDir(dir.path).empty());
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. The message "track number must be..." has a blank where the summary has "=", so
    // it goes to the refusal branch.
    if (c.firstLine.rfind("track=", 0) != 0) {
        EXPECT_EQ(run.out, c.firstLine);
        EXPECT_EQ(run.status, 2);
        return;
    }
    int first = 0;
    int last = 0;
    // The track range is taken from the expected summary itself, so a table row needs no separate
    // fields for it: "track=5-5" gives first 5 and last 5, and one not-found line.
    ASSERT_EQ(std::sscanf(c.firstLine.c_str(), "track=%d-%d", &first, &last), 2);
    std::string expected = c.firstLine;
    for (int t = first; t <= last; ++t) expected += notFoundLine(*c.program, t);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 1);
}

// Both ends of the ranges in these messages are allowed; the table tries values at the limits and
// just outside them.
const std::string kRepeat = "repeat must be 1-10\n";
const std::string kFade = "fade must be 0-30\n";
const std::string kPattern = "fade pattern must be 0-3\n";
const std::string kTrack17 = "track number must be 1-17\n";

// A bare number sets the repeats, f or F the fade, p the pattern, t the track. F negates its
// number: F5 gives -5 and F-5 gives 5. Later arguments replace earlier ones and ranges are checked
// only after the last, in the order repeat, fade, pattern, track: "x 4 f31 F2" passes because 4
// and F2 replace the bad values. An argument without digits counts as 0, which suits a fade but
// not repeats or a track. F-2147483648 must end in the fade message although its negation does not
// fit 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        CommandCase{"Defaults", &kVemo, {}, summary(1, 17, 2, 0, 0)},
        CommandCase{"KaluDefaults", &kKalu, {}, summary(1, 7, 2, 0, 0)},
        CommandCase{"RepeatOne", &kVemo, {"1"}, summary(1, 17, 1, 0, 0)},
        CommandCase{"RepeatTen", &kVemo, {"10"}, summary(1, 17, 10, 0, 0)},
        CommandCase{"RepeatZero", &kVemo, {"0"}, kRepeat},
        CommandCase{"RepeatEleven", &kVemo, {"11"}, kRepeat},
        CommandCase{"PlusSign", &kVemo, {"+4"}, summary(1, 17, 4, 0, 0)},
        CommandCase{"TrailingJunkIgnored", &kVemo, {"3x"}, summary(1, 17, 3, 0, 0)},
        CommandCase{"OtherLetter", &kVemo, {"x"}, kRepeat},
        CommandCase{"EmptyArgument", &kVemo, {""}, kRepeat},
        CommandCase{"TwoSigns", &kVemo, {"+-3"}, kRepeat},
        CommandCase{"BlankAfterSign", &kVemo, {"- 3"}, kRepeat},
        CommandCase{"SixWhiteSpaceBytes", &kVemo, {"f \t\n\v\f\r7"}, summary(1, 17, 2, 7, 0)},
        CommandCase{"LeadingBlankRepeat", &kVemo, {" 3"}, summary(1, 17, 3, 0, 0)},
        CommandCase{"HighByteIsNotWhiteSpace", &kVemo, {"f\xa0" "7"}, summary(1, 17, 2, 0, 0)},
        CommandCase{"FadeOverEnd", &kVemo, {"f30"}, summary(1, 17, 2, 30, 0)},
        CommandCase{"FadeAppended", &kVemo, {"F30"}, summary(1, 17, 2, -30, 0)},
        CommandCase{"FadeTooLong", &kVemo, {"f31"}, kFade},
        CommandCase{"AppendedTooLong", &kVemo, {"F31"}, kFade},
        CommandCase{"NegativeLowerFade", &kVemo, {"f-5"}, summary(1, 17, 2, -5, 0)},
        CommandCase{"UpperFade", &kVemo, {"F5"}, summary(1, 17, 2, -5, 0)},
        CommandCase{"NegatedUpperFade", &kVemo, {"F-5"}, summary(1, 17, 2, 5, 0)},
        CommandCase{"FadeWord", &kVemo, {"fast"}, summary(1, 17, 2, 0, 0)},
        CommandCase{"FadeAlone", &kVemo, {"f"}, summary(1, 17, 2, 0, 0)},
        CommandCase{"PatternThree", &kVemo, {"p3"}, summary(1, 17, 2, 0, 3)},
        CommandCase{"UpperPattern", &kVemo, {"P2"}, summary(1, 17, 2, 0, 2)},
        CommandCase{"PatternFour", &kVemo, {"p4"}, kPattern},
        CommandCase{"PatternNegative", &kVemo, {"p-1"}, kPattern},
        CommandCase{"LastTrack", &kVemo, {"t17"}, summary(17, 17, 2, 0, 0)},
        CommandCase{"UpperTrack", &kVemo, {"T3"}, summary(3, 3, 2, 0, 0)},
        CommandCase{"TrackZero", &kVemo, {"t0"}, kTrack17},
        CommandCase{"TrackEighteen", &kVemo, {"t18"}, kTrack17},
        CommandCase{"TrackAlone", &kVemo, {"t"}, kTrack17},
        CommandCase{"KaluTrackEight", &kKalu, {"t8"}, "track number must be 1-7\n"},
        CommandCase{"LaterTrackWins", &kVemo, {"t3", "t5"}, summary(5, 5, 2, 0, 0)},
        CommandCase{"LaterRepeatWins", &kVemo, {"2", "5"}, summary(1, 17, 5, 0, 0)},
        CommandCase{"LaterFixesEarlier", &kVemo, {"x", "4", "f31", "F2"}, summary(1, 17, 4, -2, 0)},
        CommandCase{"RepeatCheckedFirst", &kVemo, {"0", "f99", "p9"}, kRepeat},
        CommandCase{"FadeCheckedBeforePattern", &kVemo, {"p9", "f99", "t99"}, kFade},
        CommandCase{"PatternCheckedBeforeTrack", &kVemo, {"t99", "p9"}, kPattern},
        CommandCase{"AllTogether", &kKalu, {"T7", "10", "F30", "p1"}, summary(7, 7, 10, -30, 1)},
        // Values beyond 32 bits saturate: wrapping would turn these into 2, 5, 0 and 3.
        CommandCase{"HugeRepeat", &kVemo, {"4294967298"}, kRepeat},
        CommandCase{"HugeFade", &kVemo, {"f4294967301"}, kFade},
        CommandCase{"HugePattern", &kVemo, {"p4294967296"}, kPattern},
        CommandCase{"HugeTrack", &kVemo, {"t4294967299"}, kTrack17},
        CommandCase{"HugeNegativeRepeat", &kVemo, {"-4294967294"}, kRepeat},
        CommandCase{"ManyDigits", &kVemo, {"f000000000000000000000000000012"}, summary(1, 17, 2, 12, 0)},
        CommandCase{"NegatingTheLowestBound", &kVemo, {"F-2147483648"}, kFade},
        CommandCase{"NegatingBeyondTheLowestBound", &kVemo, {"F-99999999999"}, kFade},
        CommandCase{"NegatingTheHighestBound", &kVemo, {"F2147483647"}, kFade}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- Fades, end to end ----

struct FadeCase {
    const char* name;
    const Program* program;
    // Has to be a track of the chosen program's catalogue, since it picks both the published row
    // and the slot in the list of sources.
    int track;
    int repeats;
    int fadeSeconds;  // negative: appended
    // As the case names tell: 0 is exponential, 1 linear, 2 mixed and 3 cosine.
    int pattern;
};

void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.name; }

class Fade : public ::testing::TestWithParam<FadeCase> {};

// Compares the whole file with the reference, faded samples included, so a rounding difference of
// one step in a single sample fails the test.
TEST_P(Fade, UnfadedBytesAreExactAndFadedSamplesFollowTheCurve) {
    const FadeCase& c = GetParam();
    TempDir dir;
    const std::vector<Bytes> sources = standIns(*c.program, dir.path, {c.track});
    // All four settings are passed explicitly, so no case leans on the defaults.
    const RunResult run = runProgram(c.program->path,
                                     {option('t', c.track), std::to_string(c.repeats),
                                      fadeOption(c.fadeSeconds),
                                      option('p', c.pattern)},
                                     dir.path);
    EXPECT_EQ(run.out, summary(c.track, c.track, c.repeats, c.fadeSeconds, c.pattern) + createLine(*c.program, c.track));
    EXPECT_EQ(run.status, 0);
    expectOutput(*c.program, dir.path, c.track, sources[static_cast<std::size_t>(c.track)], c.repeats, c.fadeSeconds,
                 c.pattern);
}

// Covers both placements with fades of 1 and 30 seconds, the ends of the range for an actual fade,
// with one, two and ten passes, the four patterns and both programs.
INSTANTIATE_TEST_SUITE_P(Placements, Fade,
                         ::testing::Values(FadeCase{"OverEndOnePassOneSecondLinear", &kVemo, 3, 1, 1, 1},
                                           FadeCase{"AppendedTenPassesThirtySecondsExponential", &kVemo, 3, 10, -30, 0},
                                           FadeCase{"AppendedOnePassOneSecondMixed", &kKalu, 5, 1, -1, 2},
                                           FadeCase{"OverEndTenPassesThirtySecondsCosine", &kKalu, 5, 10, 30, 3},
                                           FadeCase{"OverEndThirtySecondsLinear", &kVemo, 16, 2, 30, 1},
                                           FadeCase{"AppendedThirtySecondsLinear", &kVemo, 16, 1, -30, 1}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace

namespace {

// ---- Faults across a whole run, and the sources' safety ----

TEST(WholeRun, FileSizeLimitStrikingPartWay) {
    TempDir dir;
    std::vector<int> all;
    // Sources for the full catalogue, so that a track can fail only through the size limit.
    for (int t = 1; t <= 17; ++t) all.push_back(t);
    const std::vector<Bytes> sources = standIns(kVemo, dir.path, all);
    // One pass: each output is the source's data; the limit admits only the shorter tracks.
    const long long limit = 20'000'000;
    const Bytes older(4096, 'o');
    // These two tracks must be too long for the limit, as the end of the test expects their older
    // bytes unchanged.
    writeFile(dir.path / outputName(kVemo, 6), older);
    writeFile(dir.path / outputName(kVemo, 10), older);

    const RunResult run = runProgram(kVemo.path, {"1"}, dir.path, RunLimits{.fileSizeLimit = limit});

    std::string expected = summary(1, 17, 1, 0, 0);
    std::vector<std::string> files;
    int failed = 0;
    for (int t = 1; t <= 17; ++t) {
        // An output exactly as large as the limit still fits: with 20,000,000 bytes allowed,
        // loopEnd may be up to 19,999,956.
        const bool fits = 44 + published(kVemo, t).loopEnd <= limit;
        expected += createLine(kVemo, t);
        if (!fits) {
            expected += outputName(kVemo, t) + " could not be written.\n";
            ++failed;
        }
        files.push_back(sourceName(kVemo, t));
        // A failed track leaves no output behind, except for 6 and 10, whose older files stay in
        // place.
        if (fits || t == 6 || t == 10) files.push_back(outputName(kVemo, t));
    }
    // Guards the test itself: if the limit let everything through or nothing, one of the two
    // outcomes would go unchecked.
    ASSERT_GT(failed, 0);
    ASSERT_LT(failed, 17);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(listDir(dir.path), sortedNames(files)) << "no temporary file may remain";
    EXPECT_EQ(readFile(dir.path / outputName(kVemo, 6)), older);
    EXPECT_EQ(readFile(dir.path / outputName(kVemo, 10)), older);
    for (int t = 1; t <= 17; ++t) {
        if (44 + published(kVemo, t).loopEnd <= limit) {
            expectOutput(kVemo, dir.path, t, sources[static_cast<std::size_t>(t)], 1, 0, 0);
        }
    }
}

TEST(WholeRun, NoRunChangesASource) {
    TempDir dir;
    const std::vector<Bytes> sources = standIns(kVemo, dir.path, {3, 16});
    // An old, exact modification time: any write would move it.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    // Set after both sources are written, because writing them would move the time again.
    for (int t : {3, 16}) fs::last_write_time(dir.path / sourceName(kVemo, t), stamp);

    // Ordinary renders, a refused setting, a size limit that strikes while writing and too few
    // descriptors: sources must survive failing runs as well as successful ones.
    const std::vector<std::pair<std::vector<std::string>, RunLimits>> runs = {
        {{}, {}},
        {{"F30", "p3", "10"}, {}},
        {{"f5", "1", "p1"}, {}},
        {{"t3", "f99"}, {}},
        {{"t16", "F1"}, RunLimits{.fileSizeLimit = 1'000'000}},
        {{"p2"}, RunLimits{.openFileLimit = 4}},
    };
    for (const auto& [args, limits] : runs) {
        // The result is ignored, as other tests cover output and status. The folder is shared by
        // the runs, so later ones also meet the outputs of earlier ones.
        runProgram(kVemo.path, args, dir.path, limits);
        for (int t : {3, 16}) {
            EXPECT_EQ(fs::last_write_time(dir.path / sourceName(kVemo, t)), stamp) << args.size();
            // The contents are checked besides the time: rewriting the same bytes would move only
            // the time, and a change whose time was put back would show only here.
            EXPECT_TRUE(readFile(dir.path / sourceName(kVemo, t)) == sources[static_cast<std::size_t>(t)]);
        }
    }
}

}  // namespace
