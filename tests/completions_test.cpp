// SPDX-License-Identifier: MIT
// The shell completions as the build makes them: what bash and fish offer for a word typed, and
// that the zsh and fish scripts parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "tests/support/fixtures.h"
#include "tests/support/programs.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCompletions = fs::path(BINARY_DIR) / "completions";

// text in single quotes for sh.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    return out;
}

std::vector<std::string> sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

// What bash offers for the last of words in dir: the function that `complete -p` names for the
// command is called as bash-completion calls it, and COMPREPLY printed, sorted.
std::vector<std::string> bashReplies(const std::vector<std::string>& words, const fs::path& dir) {
    const char* script =
        "source \"$1\" || exit 1; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; "
        "COMP_POINT=${#COMP_LINE}; registered=$(complete -p \"$1\") || exit 1; f=${registered#*-F }; f=${f%% *}; "
        "\"$f\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"; "
        "((${#COMPREPLY[@]})) && printf '%s\\n' \"${COMPREPLY[@]}\"; exit 0";
    // The folder is home too, for words that start with ~.
    std::string command = join("cd ", quoted(dir.string()), " && HOME=. bash --norc --noprofile -c ", quoted(script), " _ ",
                               quoted((kCompletions / words[0]).string()));
    for (const std::string& word : words) {
        command += ' ';
        command += quoted(word);
    }
    const Shell run = shell(command);
    EXPECT_EQ(run.status, 0) << run.output;
    return sorted(lines(run.output));
}

// The title of track t as --list shows it: the UTF-8 output name without "NN " and ".wav".
std::string title(const TrackCatalogue& catalogue, int t) {
    const std::string name = catalogue.rows[t - 1].outputNameUtf8;
    return name.substr(3, name.size() - 7);
}

const char* const kCurves[] = {"exponential", "linear", "mixed", "cosine"};

// A value with the note bash shows beside it while more than one reply is left.
std::string noted(const std::string& value, const std::string& note) { return join(value, " (", note, ")"); }

// The options the program's --help lists: each word that starts with "-" at the start of a
// line or after ", " in its option lines.
std::vector<std::string> helpOptions(const char* program) {
    std::vector<std::string> options;
    for (const std::string& line : lines(shell(join(quoted(program), " --help")).output)) {
        if (line.rfind("  -", 0) != 0) continue;
        std::string names = line.substr(2, line.find("  ", 2) - 2);
        for (std::size_t start = 0, end; start < names.size(); start = end + 2) {
            end = names.find(", ", start);
            if (end == std::string::npos) end = names.size();
            // An option's value is no part of its name: "-o DIR" is "-o", "--output-dir=DIR" "--output-dir=".
            std::string name = names.substr(start, end - start);
            name = name.substr(0, std::min(name.find(' '), name.find('=') == std::string::npos ? name.size() : name.find('=') + 1));
            options.push_back(name);
        }
    }
    return sorted(options);
}

TEST(Completions, BashRegistersAFunctionForEachProgramUnderEachName) {
    for (const char* name : {"vemoloop", "kaluloop", "wavloop"}) {
        SCOPED_TRACE(name);
        const Shell run = shell(join("bash --norc --noprofile -c ", quoted("source \"$1\" && complete -p vemoloop kaluloop wavloop"),
                                     " _ ", quoted((kCompletions / name).string())));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output,
                  "complete -F _vemoloop vemoloop\ncomplete -F _vemoloop kaluloop\ncomplete -F _wavloop wavloop\n");
    }
}

TEST(Completions, BashOffersTheValuesOfTheWordTyped) {
    TempDir dir;
    for (const char* file : {"a.wav", "B.WAV", "Boss battle.wav", "piano.wav", "theme.wav", "notes.txt", "a.wav.txt"}) {
        writeFile(dir.path / file, Bytes{});
    }
    fs::create_directory(dir.path / "sub");
    writeFile(dir.path / "sub/in.wav", Bytes{});

    std::vector<std::string> curves;
    for (int p = 0; p < 4; ++p) curves.push_back(noted(join("p", std::to_string(p)), kCurves[p]));
    std::vector<std::string> vemoTracks;
    for (int t = 1; t <= 17; ++t) vemoTracks.push_back(noted(join("t", std::to_string(t)), title(vemo, t)));
    std::vector<std::string> kaluTracks;
    for (int t = 1; t <= 7; ++t) kaluTracks.push_back(noted(join("T", std::to_string(t)), title(kalu, t)));
    std::vector<std::string> tracksAndCurves = vemoTracks;
    tracksAndCurves.insert(tracksAndCurves.end(), curves.begin(), curves.end());
    std::vector<std::string> tracksFrom1 = {vemoTracks[0]};
    tracksFrom1.insert(tracksFrom1.end(), vemoTracks.begin() + 9, vemoTracks.end());
    std::vector<std::string> fades = {"f2"};
    for (int s = 20; s <= 29; ++s) fades.push_back(join("f", std::to_string(s)));
    std::vector<std::string> curvesAndPiano = curves;
    curvesAndPiano.push_back("piano.wav");

    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> replies;
    };
    const std::vector<Case> cases = {
        {{"vemoloop", "p"}, curves},
        {{"vemoloop", "3", "P2"}, {"P2"}},  // one reply left: the value alone, to be inserted
        {{"vemoloop", ""}, tracksAndCurves},
        {{"vemoloop", "t1"}, tracksFrom1},
        {{"vemoloop", "t17"}, {"t17"}},
        {{"vemoloop", "t18"}, {}},
        {{"kaluloop", "T"}, kaluTracks},
        {{"vemoloop", "f2"}, fades},
        {{"vemoloop", "F30"}, {"F30"}},
        {{"vemoloop", "1"}, {"1", "10"}},
        {{"vemoloop", "x"}, {}},
        {{"vemoloop", "--"}, {"--help", "--list", "--version"}},
        {{"wavloop", "--"}, {"--help", "--list", "--loop=", "--output-dir=", "--version"}},
        {{"wavloop", "--l"}, {"--list", "--loop="}},
        {{"wavloop", ""}, {"B.WAV", "Boss battle.wav", "a.wav", "piano.wav", "sub", "theme.wav"}},
        {{"wavloop", "2", "p"}, curvesAndPiano},
        {{"wavloop", "t"}, {"theme.wav"}},  // no tracks in wavloop
        {{"wavloop", "a"}, {"a.wav"}},
        {{"wavloop", "p3"}, {"p3"}},
        // The word as typed, escaped or quoted, in a folder or from home.
        {{"wavloop", "Boss\\ b"}, {"Boss battle.wav"}},
        {{"wavloop", "'Boss b"}, {"Boss battle.wav"}},
        {{"wavloop", "\"Boss b"}, {"Boss battle.wav"}},
        {{"wavloop", "sub/"}, {"sub/in.wav"}},
        {{"wavloop", "~/s"}, {"~/sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.words.front(), " '", c.words.back(), "'"));
        EXPECT_EQ(bashReplies(c.words, dir.path), sorted(c.replies));
    }
}

TEST(Completions, BashOffersTheOptionsThatHelpLists) {
    TempDir dir;
    for (const auto& [name, path] : {std::pair{"vemoloop", VEMOLOOP_PATH}, std::pair{"kaluloop", KALULOOP_PATH},
                                     std::pair{"wavloop", WAVLOOP_PATH}}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> options = helpOptions(path);
        EXPECT_FALSE(options.empty());
        EXPECT_EQ(bashReplies({name, "-"}, dir.path), options);
    }
}

TEST(Completions, ZshAndFishScriptsParse) {
    // zsh finds a completion function by this first line only.
    EXPECT_EQ(lines(shell(join("head -1 ", quoted((kCompletions / "_vemoloop").string()))).output),
              std::vector<std::string>{"#compdef vemoloop kaluloop wavloop"});
    struct Check {
        const char* shell;
        const char* command;
        std::vector<const char*> files;
    };
    const std::vector<Check> checks = {
        {"zsh", "zsh -n ", {"_vemoloop"}},
        {"fish", "fish --no-execute ", {"vemoloop.fish", "kaluloop.fish", "wavloop.fish"}},
    };
    std::string missing;
    for (const Check& check : checks) {
        if (!have(check.shell)) {
            missing += join(missing.empty() ? "" : ", ", check.shell);
            continue;
        }
        for (const char* file : check.files) {
            const Shell run = shell(join(check.command, quoted((kCompletions / file).string())));
            EXPECT_EQ(run.status, 0) << file;
            EXPECT_EQ(run.output, "") << file;
        }
    }
    if (!missing.empty()) GTEST_SKIP() << "not installed, so not checked: " << missing << " (Debian: zsh fish)";
}

TEST(Completions, FishOffersTracksCurvesOptionsAndWavFiles) {
    if (!have("fish")) GTEST_SKIP() << "fish is not installed (Debian: fish)";
    TempDir dir;
    fs::create_directory(dir.path / "sub");
    for (const char* file : {"a.wav", "B.WAV", "Boss battle.wav", "notes.txt", "sub/in.wav", "sub/in.txt"}) {
        writeFile(dir.path / file, Bytes{});
    }
    // fish prints each candidate, a tab and its description; it sorts them itself.
    const auto replies = [&](const char* program, const char* line) {
        const std::string script = join("source ", quoted((kCompletions / join(program, ".fish")).string()),
                                        "; complete -C ", quoted(line));
        const Shell run = shell(join("cd ", quoted(dir.path.string()), " && fish --no-config -c ", quoted(script)));
        EXPECT_EQ(run.status, 0) << run.output;
        return sorted(lines(run.output));
    };
    std::vector<std::string> kaluTracks;
    for (int t = 1; t <= 7; ++t) kaluTracks.push_back(join("t", std::to_string(t), "\t", title(kalu, t)));
    EXPECT_EQ(replies("kaluloop", "kaluloop t"), sorted(kaluTracks));
    EXPECT_EQ(replies("vemoloop", "vemoloop 3 t17"), (std::vector<std::string>{join("t17\t", title(vemo, 17))}));
    std::vector<std::string> curves;
    for (int p = 0; p < 4; ++p) curves.push_back(join("p", std::to_string(p), "\t", kCurves[p], " fade"));
    EXPECT_EQ(replies("vemoloop", "vemoloop p"), curves);
    const std::vector<std::string> options = replies("wavloop", "wavloop --");
    std::vector<std::string> names;
    for (const std::string& option : options) names.push_back(option.substr(0, option.find('\t')));
    std::vector<std::string> longOptions;
    for (const std::string& option : helpOptions(WAVLOOP_PATH)) {
        // fish takes a long option's value after "=" by itself.
        if (option.rfind("--", 0) == 0) longOptions.push_back(option.back() == '=' ? option.substr(0, option.size() - 1) : option);
    }
    EXPECT_EQ(names, longOptions);
    std::vector<std::string> filesAndCurves = {"B.WAV", "Boss battle.wav", "a.wav", "sub/"};
    filesAndCurves.insert(filesAndCurves.end(), curves.begin(), curves.end());
    EXPECT_EQ(replies("wavloop", "wavloop 2 "), sorted(filesAndCurves));
    // The word as typed, quoted or escaped, and in a folder.
    for (const char* line : {"wavloop Boss\\ b", "wavloop 'Boss b", "wavloop \"Boss b"}) {
        EXPECT_EQ(replies("wavloop", line), std::vector<std::string>{"Boss battle.wav"}) << line;
    }
    EXPECT_EQ(replies("wavloop", "wavloop sub/"), std::vector<std::string>{"sub/in.wav"});
    EXPECT_EQ(replies("wavloop", "wavloop --loop="), std::vector<std::string>{}) << "frame numbers are typed, no file";
}

}  // namespace
