// SPDX-License-Identifier: MIT
// What a user sees: names in the system's encoding, the questions the programs answer, the package.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "tests/support/fixtures.h"
#include "tests/support/programs.h"

namespace fs = std::filesystem;

namespace {

// Each program runs once per locale on a source made with the same arguments, in a fresh folder.
// The name must therefore differ in its bytes while the audio stays identical. Track numbers count
// from 1 and catalogue rows from 0, so t4 is rows[3].
TEST(Names, ShiftJisUnderCAndUtf8UnderAUtf8LocaleWithTheSameAudio) {
    for (const auto& [program, track] : {std::pair{kVemo, 4}, std::pair{kKalu, 6}}) {
        const TrackEntry& row = program.catalogue->rows[track - 1];
        // Declared outside the locale loop: the run under C fills it, and the run under C.UTF-8 is
        // compared with it.
        Bytes first;
        for (const auto& [locale, name] : {std::pair{"C", row.outputName}, std::pair{"C.UTF-8", row.outputNameUtf8}}) {
            SCOPED_TRACE(locale);
            TempDir dir;
            const Bytes source = writeStandIn(dir.path / row.sourceName, published(program, track), 3);
            RunLimits limits;
            limits.locale = locale;
            const std::string t = join("t", std::to_string(track));
            const RunResult run = runProgram(program.path, {t, "F3", "p2"}, dir.path, limits);
            EXPECT_EQ(run.status, 0);
            EXPECT_NE(run.out.find(join("Create ", name, " ...\n")), std::string::npos) << run.out;
            // The comparison depends on order. The output name begins with its two-digit number,
            // so it sorts before the source name, which begins with a letter.
            EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{name, row.sourceName}));
            const Bytes audio = readFile(dir.path / name);
            if (first.empty()) {
                first = audio;
            } else {
                EXPECT_TRUE(audio == first) << "the audio must not depend on the locale";
            }
        }
    }
}

// The title as --list prints it: the output name without "NN " and ".wav".
std::string title(const char* outputName) {
    // Sizes here are bytes, not characters. That works in both encodings because the parts cut off
    // are plain ASCII: 3 bytes in front and 4 behind, hence 7. For "01 ab.wav", 9 bytes, this
    // gives substr(3, 2), "ab". The name must have at least 7 bytes, or the subtraction wraps
    // round.
    const std::string name = outputName;
    return name.substr(3, name.size() - 7);
}

TEST(Names, AUtf8LocaleThatIsNotInstalledStillGivesUtf8Names) {
    // No system has xx_YY; minimal ones (containers, CI) lack en_US.UTF-8, and where it is
    // installed it gives UTF-8 all the same.
    using Environment = std::vector<std::pair<const char*, const char*>>;
    // A null value means the variable is unset for the run, and the bool says whether UTF-8 names
    // are expected. The rows follow the usual precedence: LC_ALL, then LC_CTYPE, then LANG. The
    // spellings utf8 and Utf-8 must count like UTF-8.
    const std::vector<std::pair<Environment, bool>> cases = {
        {{{"LC_ALL", "xx_YY.UTF-8"}}, true},
        {{{"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}, {"LANG", "en_US.UTF-8"}}, true},
        {{{"LC_ALL", nullptr}, {"LC_CTYPE", "xx_YY.utf8"}, {"LANG", "xx_YY"}}, true},
        {{{"LC_ALL", "xx_YY.Utf-8"}}, true},
        {{{"LC_ALL", ""}, {"LC_CTYPE", nullptr}, {"LANG", "xx_YY.UTF-8"}}, true},  // empty counts as unset
        // The first one set decides, as it would for an installed locale.
        {{{"LC_ALL", "xx_YY.ISO-8859-1"}, {"LANG", "en_US.UTF-8"}}, false},
        {{{"LC_ALL", nullptr}, {"LC_CTYPE", "xx_YY"}, {"LANG", "xx_YY.UTF-8"}}, false},
        {{{"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}, {"LANG", nullptr}}, false},
        // An installed locale answers for itself, whatever the other variables say.
        {{{"LC_ALL", "C"}, {"LANG", "xx_YY.UTF-8"}}, false},
        {{{"LC_ALL", nullptr}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "xx_YY"}}, true},
    };
    for (const auto& [environment, utf8] : cases) {
        std::string shown;
        // A null value is shown as "(unset)", since it cannot be printed as a string. The trace
        // then identifies the failing row by its whole environment.
        for (const auto& [name, value] : environment) shown += join(name, "=", value ? value : "(unset)", " ");
        SCOPED_TRACE(shown);
        TempDir dir;
        RunLimits limits;
        limits.environment = environment;
        const RunResult run = runProgram(VEMOLOOP_PATH, {"--list"}, dir.path, limits);
        const TrackEntry& row = vemo.rows[0];
        // Track 1's line is enough to tell the encoding: number, source, introduction, loop length
        // and title. Only the title differs between the two expectations.
        const std::string line = join(" 1  vemo_01.wav  0:06.000  0:53.214  ",
                                      title(utf8 ? row.outputNameUtf8 : row.outputName), "\n");
        // Compares just the first line, as the other tracks follow it. An answer shorter than the
        // line fails the comparison without throwing, because substr clips the length.
        EXPECT_EQ(run.out.substr(0, line.size()), line);
        EXPECT_EQ(run.status, 0);
    }

    // And the file itself gets the UTF-8 name.
    TempDir dir;
    // Index 2 is track 3, which the run below asks for as t3. The source must be built from the
    // published row of the same index.
    const TrackEntry& row = kalu.rows[2];
    writeStandIn(dir.path / row.sourceName, kKaluPublished[2], 5);
    RunLimits limits;
    limits.environment = {{"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}, {"LANG", "en_US.UTF-8"}};
    const RunResult run = runProgram(KALULOOP_PATH, {"t3"}, dir.path, limits);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{row.outputNameUtf8, row.sourceName}));
}

// Standard output carries the rule that was broken, standard error the argument to blame and the
// hint. The argument is named when the pass count came from something that is not a number; an
// out-of-range number, or a bad fade, pattern or track, gets the hint alone.
TEST(Messages, SettingsErrorsNameTheArgumentReadAsThePassCount) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const std::string help = "Try 'vemoloop --help'.\n";
    const std::string repeat = "repeat must be 1-10\n";
    // The last argument read as the pass count decides. In "-V f3 -q p1" both -V and -q are read
    // so, and -q is named. In "-v 11" the number 11 replaces the stray word, so nothing is named.
    // In "-v 2 p4" the 2 makes the pass count valid again, and the pattern becomes the error.
    const std::vector<Case> cases = {
        {VEMOLOOP_PATH, {"-v"}, repeat, "vemoloop: '-v' was read as the pass count\n" + help},
        {VEMOLOOP_PATH, {"t3", "--hel"}, repeat, "vemoloop: '--hel' was read as the pass count\n" + help},
        {VEMOLOOP_PATH, {"-t3"}, repeat, "vemoloop: '-t3' was read as the pass count\n" + help},
        {VEMOLOOP_PATH, {"-V", "f3", "-q", "p1"}, repeat, "vemoloop: '-q' was read as the pass count\n" + help},
        {VEMOLOOP_PATH, {"12abc"}, repeat, "vemoloop: '12abc' was read as the pass count\n" + help},
        {VEMOLOOP_PATH, {""}, repeat, "vemoloop: '' was read as the pass count\n" + help},
        // A number is its own cause, even after a stray word.
        {VEMOLOOP_PATH, {"-v", "11"}, repeat, help},
        {VEMOLOOP_PATH, {" -3"}, repeat, help},
        {VEMOLOOP_PATH, {"3", "f-31"}, "fade must be 0-30\n", help},
        {VEMOLOOP_PATH, {"-v", "2", "p4"}, "fade pattern must be 0-3\n", help},
        {KALULOOP_PATH, {"-f10", "t8"}, repeat, "kaluloop: '-f10' was read as the pass count\nTry 'kaluloop --help'.\n"},
        {KALULOOP_PATH, {"t8"}, "track number must be 1-7\n", "Try 'kaluloop --help'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.args[0], " ..."));
        TempDir dir;
        const RunResult run = runProgram(c.program, c.args, dir.path);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        // Bad settings exit with 2, which sets them apart from the 1 a run returns when an output
        // cannot be written.
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(listDir(dir.path).empty());
    }
}

// A question is answered wherever it stands among the arguments, and before the others are
// checked: f99 and kaluloop's t9 are out of range, yet those runs must exit with 0.
TEST(Questions, HelpVersionAndListAnswerAndTouchNothing) {
    struct Question {
        const char* program;
        std::vector<std::string> args;
        std::string begins;   // the answer starts so
        std::string holds;    // and holds this
    };
    const std::vector<Question> questions = {
        {VEMOLOOP_PATH, {"--help"}, "Usage: vemoloop ", "See man vemoloop"},
        {VEMOLOOP_PATH, {"3", "-h", "f99"}, "Usage: vemoloop ", "tTRACK      render track TRACK only (also T), 1-17 "},
        {KALULOOP_PATH, {"-h"}, "Usage: kaluloop ", "1-7 (default: every track)"},
        {VEMOLOOP_PATH, {"--version"}, join("vemoloop ", PROJECT_VERSION, "\n", kVersionRest), ""},
        {KALULOOP_PATH, {"t9", "--version"}, join("kaluloop ", PROJECT_VERSION, "\n", kVersionRest), ""},
        {KALULOOP_PATH, {"--list"}, " 1  kalu_01.wav  ", " 7  kalu_07.wav  "},
    };
    for (const Question& q : questions) {
        SCOPED_TRACE(q.args[0]);
        TempDir dir;
        const RunResult run = runProgram(q.program, q.args, dir.path);
        EXPECT_EQ(run.status, 0);
        // The start is compared at a fixed position, while the second text may stand anywhere in
        // the answer. Printing the whole output on failure shows which part moved.
        EXPECT_EQ(run.out.substr(0, q.begins.size()), q.begins) << run.out;
        EXPECT_NE(run.out.find(q.holds), std::string::npos) << run.out;
        EXPECT_TRUE(listDir(dir.path).empty());
    }
    // Anything merely resembling a question parses as before: a stray word is a pass count of 0.
    TempDir dir;
    EXPECT_EQ(runProgram(VEMOLOOP_PATH, {"--helpme"}, dir.path).out, "repeat must be 1-10\n");
}

// m:ss.mmm of a byte count, to the nearest millisecond, by exact integer arithmetic.
std::string minutes(std::int64_t bytes) {
    // A frame is 4 bytes, and there are 44100 frames a second. Doubling both sides and adding
    // 44100 rounds to nearest where plain division would round down. For 92 bytes, 23 frames or
    // about 0.52 ms, it gives (46000 + 44100) / 88200 = 1. The byte count must not be negative.
    const std::int64_t ms = (bytes / 4 * 1000 * 2 + 44100) / (2 * 44100);
    char text[32];
    // Minutes are not wrapped into hours. For 59214 ms the three parts are 0, 59 and 214. The
    // casts make the arguments match %lld whatever type std::int64_t is on the platform.
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

// The lengths are computed from the published table, not from the program's catalogue, so a wrong
// loop point in the catalogue shows up here. Only the titles come from the catalogue.
TEST(Questions, ListShowsEveryTrackWithItsLengthsAndTitle) {
    TempDir dir;
    RunLimits limits;
    limits.locale = "C.UTF-8";
    const RunResult run = runProgram(VEMOLOOP_PATH, {"--list"}, dir.path, limits);
    std::string expected;
    for (int t = 1; t <= 17; ++t) {
        const PublishedRow& row = kVemoPublished[static_cast<std::size_t>(t - 1)];
        const std::string name = vemo.rows[t - 1].outputNameUtf8;
        char line[256];
        // loopStart and loopEnd are byte positions in the audio data. The first length is the
        // introduction up to the loop, the second a single pass of the loop.
        std::snprintf(line, sizeof line, "%2d  vemo_%02d.wav  %s  %s  %s\n", t, t, minutes(row.loopStart).c_str(),
                      minutes(row.loopEnd - row.loopStart).c_str(), name.substr(3, name.size() - 7).c_str());
        expected += line;
    }
    // Equality of the whole output also rules out a heading, an extra line or another order of
    // tracks.
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 0);
    // Checks the helper itself against a fixed value: 264615 frames are about 6000.34 ms, which
    // rounds to 6000.
    EXPECT_EQ(minutes(1058460), "0:06.000");  // track 1's introduction: 264615 frames
}

// Makes one package with cpack into dir from the given configuration; returns its path.
std::string makePackage(const char* generator, const char* config, const fs::path& dir) {
    const Shell run = shell(join(CPACK_COMMAND, " -G ", generator, " --config '", BINARY_DIR, "/", config, "' -B '",
                                 dir.string(), "'"));
    // A function that returns a value cannot use ASSERT_, so a failed cpack is recorded here and
    // the search below still runs.
    EXPECT_EQ(run.status, 0) << run.output;
    // The order of a directory walk is unspecified, so dir must hold no other regular file when
    // this is called. cpack's own working folder there is passed over because it is a directory.
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) return entry.path().string();
    }
    // With no package found, the empty path makes a caller's check of the file name fail.
    return "";
}

TEST(Package, DebianPackageHoldsProgramsPagesAndDocuments) {
    TempDir dir;
    const std::string deb = makePackage("DEB", "CPackConfig.cmake", dir.path);
    const std::string arch = shell("dpkg --print-architecture 2> /dev/null").output;
    // dpkg ends its answer with a newline, which is cut off here. This must be an ASSERT, since
    // everything below reads the package at that path.
    ASSERT_EQ(fs::path(deb).filename(), join("vemoloop_", PROJECT_VERSION, "_", arch.substr(0, arch.size() - 1), ".deb"));
    const Shell list = shell(join("dpkg-deb -c '", deb, "'"));
    EXPECT_EQ(list.status, 0);
    // The leading space and the newline tie each entry to a whole path in the listing. For links
    // the arrow and target are part of the text, so a plain copy in place of a link would not
    // match.
    for (const char* file : {" ./usr/bin/vemoloop\n", " ./usr/bin/kaluloop\n", " ./usr/bin/wavloop\n",
                             " ./usr/share/man/man1/vemoloop.1.gz\n", " ./usr/share/man/man1/wavloop.1.gz\n",
                             " ./usr/share/man/man1/kaluloop.1.gz -> vemoloop.1.gz\n",
                             " ./usr/share/doc/vemoloop/copyright\n", " ./usr/share/doc/vemoloop/changelog.gz\n",
                             " ./usr/share/bash-completion/completions/vemoloop\n",
                             " ./usr/share/bash-completion/completions/kaluloop -> vemoloop\n",
                             " ./usr/share/bash-completion/completions/wavloop -> vemoloop\n",
                             " ./usr/share/zsh/vendor-completions/_vemoloop\n",
                             " ./usr/share/fish/vendor_completions.d/vemoloop.fish\n",
                             " ./usr/share/fish/vendor_completions.d/kaluloop.fish\n",
                             " ./usr/share/fish/vendor_completions.d/wavloop.fish\n"}) {
        EXPECT_NE(list.output.find(file), std::string::npos) << file << " missing from\n" << list.output;
    }
    // The dependencies are those the programs link: the C library only, at whatever version its
    // symbols ask for. The whole field: a C++ library linked too would be listed after it. Not
    // in a sanitizer build, never packaged for release, which links the sanitizers' libraries.
#if !defined(__SANITIZE_ADDRESS__)
    const std::string depends = shell(join("dpkg-deb -f '", deb, "' Depends")).output;
    // regex_match must cover the whole text, newline included. "libc6 (>= 2.34)\n" passes, while
    // the same field with ", libstdc++6 (>= 11)" added does not.
    EXPECT_TRUE(std::regex_match(depends, std::regex("libc6 \\(>= [0-9]+\\.[0-9]+\\)\n"))) << depends;
#endif

    // What the package holds names this version.
    const Shell extract = shell(join("dpkg-deb -x '", deb, "' '", (dir.path / "root").string(), "'"));
    // The package is unpacked below the temporary folder and not installed, so no root rights are
    // needed and the system stays as it was.
    ASSERT_EQ(extract.status, 0);
    const fs::path doc = dir.path / "root/usr/share/doc/vemoloop";
    EXPECT_EQ(shell(join("zcat '", (doc / "changelog.gz").string(), "' | head -1")).output,
              join("vemoloop (", PROJECT_VERSION, ") unstable; urgency=medium\n"));
    const fs::path page = dir.path / "root/usr/share/man/man1/vemoloop.1.gz";
    EXPECT_NE(shell(join("zcat '", page.string(), "' | head -2")).output.find(join("\"vemoloop ", PROJECT_VERSION, "\"")),
              std::string::npos);
    // gzip -n: no file name and no time stamp in the header, so a rebuild gives the same bytes.
    const Bytes gz = readFile(page);
    // A gzip header takes 10 bytes: byte 3 holds the flags, where 0x08 marks a stored file name,
    // and bytes 4 to 7 the time. The size must be checked before they are indexed.
    ASSERT_GT(gz.size(), 10u);
    EXPECT_EQ(gz[3] & 0x08, 0) << "file name stored";
    EXPECT_TRUE(gz[4] == 0 && gz[5] == 0 && gz[6] == 0 && gz[7] == 0) << "time stamp stored";
}

TEST(Package, LintianFindsNothingToReport) {
    if (!have("lintian")) GTEST_SKIP() << "lintian is not installed";
    TempDir dir;
    // The package is made before lintian writes its advice file into the same folder; the other
    // way round, makePackage could return the advice file.
    const std::string deb = makePackage("DEB", "CPackConfig.cmake", dir.path);
    // Errors and warnings; root gets one advice line on standard error, which is left out.
    const Shell run = shell(join("(lintian '", deb, "' 2> '", (dir.path / "advice").string(), "')"));
    // The status alone would not do, because by default lintian exits with 0 when it has only
    // warnings.
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.status, 0);
}

TEST(Package, SourceArchiveHoldsTheTrackedFilesUnderOneFolder) {
    // Testing for existence also accepts a linked worktree, where .git is a file and not a folder.
    if (!have("git") || !fs::exists(fs::path(SOURCE_DIR) / ".git")) GTEST_SKIP() << "not a git checkout";
    TempDir dir;
    const std::string archive = makePackage("TGZ", "CPackSourceConfig.cmake", dir.path);
    ASSERT_EQ(fs::path(archive).filename(), join("vemoloop-", PROJECT_VERSION, ".tar.gz"));
    const std::string top = join("vemoloop-", PROJECT_VERSION, "/");
    // Entries ending in a slash are folders. They are dropped because git lists files only.
    const Shell listed = shell(join("tar -tzf '", archive, "' | grep -v '/$' | sort"));
    // The version's folder is put before each tracked path so that both lists have the same form.
    // sed uses | as its delimiter since the prefix contains a slash.
    const Shell tracked = shell(join("git -C '", SOURCE_DIR, "' ls-files | sed 's|^|", top, "|' | sort"));
    // Equality works both ways: a tracked file left out of the archive fails, and so does an
    // untracked one that got in.
    EXPECT_EQ(listed.output, tracked.output);
    // Two empty lists would be equal as well, so one known file must be present.
    EXPECT_NE(listed.output.find(join(top, "LICENSE\n")), std::string::npos);
}

}  // namespace
