// What a user sees: names in the system's encoding, the questions the programs answer, the package.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "tests/support/fixtures.h"
#include "tests/support/programs.h"

namespace fs = std::filesystem;

namespace {

TEST(Names, ShiftJisUnderCAndUtf8UnderAUtf8LocaleWithTheSameAudio) {
    for (const auto& [program, track] : {std::pair{kVemo, 4}, std::pair{kKalu, 6}}) {
        const TrackEntry& row = program.catalogue->rows[track - 1];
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

TEST(Questions, HelpVersionAndListAnswerAndTouchNothing) {
    struct Question {
        const char* program;
        std::vector<std::string> args;
        std::string begins;   // the answer starts so
        std::string holds;    // and holds this
    };
    const std::vector<Question> questions = {
        {VEMOLOOP_PATH, {"--help"}, "Usage: vemoloop ", "See man vemoloop"},
        {VEMOLOOP_PATH, {"3", "-h", "f99"}, "Usage: vemoloop ", "tTRACK     render track TRACK only, 1-17"},
        {KALULOOP_PATH, {"-h"}, "Usage: kaluloop ", "1-7 (default: every track)"},
        {VEMOLOOP_PATH, {"--version"}, join("vemoloop ", PROJECT_VERSION, "\n"), ""},
        {KALULOOP_PATH, {"t9", "--version"}, join("kaluloop ", PROJECT_VERSION, "\n"), ""},
        {KALULOOP_PATH, {"--list"}, " 1  kalu_01.wav  ", " 7  kalu_07.wav  "},
    };
    for (const Question& q : questions) {
        SCOPED_TRACE(q.args[0]);
        TempDir dir;
        const RunResult run = runProgram(q.program, q.args, dir.path);
        EXPECT_EQ(run.status, 0);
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
    const std::int64_t ms = (bytes / 4 * 1000 * 2 + 44100) / (2 * 44100);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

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
        std::snprintf(line, sizeof line, "%2d  vemo_%02d.wav  %s  %s  %s\n", t, t, minutes(row.loopStart).c_str(),
                      minutes(row.loopEnd - row.loopStart).c_str(), name.substr(3, name.size() - 7).c_str());
        expected += line;
    }
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(minutes(1058460), "0:06.000");  // track 1's introduction: 264615 frames
}

TEST(Package, DebianPackageHoldsBothProgramsAndManualPages) {
    TempDir dir;
    const std::string cpack = join(CPACK_COMMAND, " -G DEB --config '", BINARY_DIR, "/CPackConfig.cmake' -B '",
                                   dir.path.string(), "' > /dev/null 2>&1");
    ASSERT_EQ(std::system(cpack.c_str()), 0) << cpack;
    std::string deb;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        if (entry.path().extension() == ".deb") deb = entry.path().string();
    }
    ASSERT_FALSE(deb.empty());
    const Shell list = shell(join("dpkg-deb -c '", deb, "'"));
    EXPECT_EQ(list.status, 0);
    const std::string& contents = list.output;
    for (const char* file : {"./usr/bin/vemoloop", "./usr/bin/kaluloop", "./usr/share/man/man1/vemoloop.1",
                             "./usr/share/man/man1/kaluloop.1"}) {
        EXPECT_NE(contents.find(file), std::string::npos) << file << " missing from\n" << contents;
    }
}

}  // namespace
