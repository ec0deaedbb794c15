// SPDX-License-Identifier: MIT
// The manual page, the curve picture and the install layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/programs.h"

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) { return join("'", path.string(), "'"); }

const fs::path kSource = SOURCE_DIR;

std::string readText(const fs::path& file) {
    const Bytes bytes = readFile(file);
    return std::string(bytes.begin(), bytes.end());
}

TEST(Docs, ManualPagesRenderWithoutWarnings) {
    ASSERT_TRUE(have("groff")) << "groff is needed (Debian: groff-base)";
    for (const char* page : {"man/vemoloop.1", "man/wavloop.1"}) {
        const Shell run = shell(join("groff -ww -man -Tutf8 -z ", quoted(kSource / page)));
        EXPECT_EQ(run.status, 0) << page;
        EXPECT_EQ(run.output, "") << page;
    }
}

TEST(Docs, CurvePictureIsWellFormedAndCurrent) {
    ASSERT_TRUE(have("xmllint")) << "xmllint is needed (Debian: libxml2-utils)";
    const fs::path committed = kSource / "docs/fade-curves.svg";
    const Shell lint = shell(join("xmllint --noout ", quoted(committed)));
    EXPECT_EQ(lint.status, 0) << lint.output;

    TempDir dir;
    ASSERT_EQ(shell(join(quoted(DRAW_FADE_CURVES_PATH), " ", quoted(dir.path / "now.svg"))).status, 0);
    EXPECT_TRUE(readFile(dir.path / "now.svg") == readFile(committed))
        << "docs/fade-curves.svg is out of date: build the fade-curves-svg target";
}

TEST(Docs, KaluloopPageIsTheManualPageAndLintsClean) {
    ASSERT_TRUE(fs::is_symlink(kSource / "man/kaluloop.1"));
    EXPECT_EQ(fs::read_symlink(kSource / "man/kaluloop.1"), "vemoloop.1");
    if (!have("mandoc")) GTEST_SKIP() << "mandoc is not installed";
    for (const char* page : {"man/vemoloop.1", "man/kaluloop.1", "man/wavloop.1"}) {
        const Shell run = shell(join("mandoc -Tlint ", quoted(kSource / page)));
        EXPECT_EQ(run.status, 0) << page;
        EXPECT_EQ(run.output, "") << page;
    }
}

TEST(Docs, InstallPutsProgramsPagesAndDocumentsInPlace) {
    TempDir dir;
    const Shell run = shell(join(quoted(CMAKE_COMMAND), " --install ", quoted(BINARY_DIR), " --prefix ", quoted(dir.path)));
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* file : {"bin/vemoloop", "bin/kaluloop", "bin/wavloop", "share/man/man1/vemoloop.1.gz",
                             "share/man/man1/wavloop.1.gz",
                             "share/doc/vemoloop/copyright", "share/doc/vemoloop/changelog.gz",
                             "share/bash-completion/completions/vemoloop", "share/zsh/vendor-completions/_vemoloop",
                             "share/fish/vendor_completions.d/vemoloop.fish",
                             "share/fish/vendor_completions.d/kaluloop.fish",
                             "share/fish/vendor_completions.d/wavloop.fish"}) {
        EXPECT_TRUE(fs::is_regular_file(dir.path / file)) << file;
    }
    EXPECT_EQ(fs::read_symlink(dir.path / "share/man/man1/kaluloop.1.gz"), "vemoloop.1.gz");
    // bash-completion loads a command's completion by the command's name.
    for (const char* name : {"kaluloop", "wavloop"}) {
        EXPECT_EQ(fs::read_symlink(dir.path / "share/bash-completion/completions" / name), "vemoloop") << name;
    }
    // The installed page is the source's with the version after the source's name on .TH.
    for (const char* page : {"vemoloop", "wavloop"}) {
        SCOPED_TRACE(page);
        const Shell installed = shell(join("zcat ", quoted(dir.path / join("share/man/man1/", page, ".1.gz"))));
        std::string expected = readText(kSource / join("man/", page, ".1"));
        const std::size_t th = expected.find("\n.TH ");
        const std::size_t name = expected.find(" \"vemoloop\" ", th);
        ASSERT_NE(th, std::string::npos);
        ASSERT_LT(name, expected.find('\n', th + 1));
        expected.insert(name + 10, join(" ", PROJECT_VERSION));
        EXPECT_EQ(installed.output, expected);
    }
}

TEST(Docs, SourceTreePagesCarryNoTemplateText) {
    // man -l man/vemoloop.1 shows the page as it is in the tree: nothing in it is left for the
    // build to fill in (no @NAME@), and it names no version that could fall behind.
    for (const char* page : {"man/vemoloop.1", "man/wavloop.1"}) {
        SCOPED_TRACE(page);
        const std::string text = readText(kSource / page);
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
            const std::size_t end = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_", at + 1);
            EXPECT_FALSE(end != at + 1 && end != std::string::npos && text[end] == '@') << text.substr(at, end - at + 1);
        }
        const std::size_t th = text.find("\n.TH ");
        ASSERT_NE(th, std::string::npos);
        const std::string line = text.substr(th + 1, text.find('\n', th + 1) - th - 1);
        EXPECT_EQ(line.find(PROJECT_VERSION), std::string::npos) << line;
    }
}

TEST(Docs, ManualPagesQuoteNoTimings) {
    // Measured figures live in one place, the README's Performance section; a page refers to it.
    for (const char* page : {"man/vemoloop.1", "man/wavloop.1"}) {
        const Shell timings = shell(join("grep -nE '[0-9](\\\\~| )?ms\\b' ", quoted(kSource / page)));
        EXPECT_EQ(timings.output, "") << page;
    }
}

// The fenced command under the README heading heading.
std::string readmeCommand(const std::string& heading) {
    const std::string readme = readText(kSource / "README.md");
    const std::size_t at = readme.find(join("\n", heading, "\n"));
    if (at == std::string::npos) return "";
    const std::size_t open = readme.find("```sh\n", at);
    if (open == std::string::npos) return "";
    const std::size_t start = open + 6;
    return readme.substr(start, readme.find("\n```", start) - start);
}

TEST(Docs, TheTestCommandInstallsEveryToolTheSuiteRuns) {
    if (!have("dpkg")) GTEST_SKIP() << "not a Debian system";
    const std::string command = readmeCommand("### Run every test");
    ASSERT_NE(command.find("apt-get install"), std::string::npos) << command;
    // Each tool found here comes from a package the command names, so a fresh system gets it
    // too (mkfs.ext4 and mount: the power-loss test, which is skipped without them; bc: the
    // reference for the curves' functions).
    for (const char* tool : {"mkfs.ext4", "mount", "groff", "xmllint", "dpkg-shlibdeps", "file", "bc"}) {
        SCOPED_TRACE(tool);
        const Shell path = shell(join("readlink -f \"$(command -v ", tool, ")\""));
        if (path.status != 0 || path.output.size() < 2) continue;
        const std::string file = path.output.substr(0, path.output.size() - 1);
        // With /usr merged, dpkg may know the file by its name outside /usr.
        const Shell owner = shell(join("dpkg -S ", quoted(fs::path(file)), " 2> /dev/null || dpkg -S ",
                                       quoted(fs::path(file.rfind("/usr/", 0) == 0 ? file.substr(4) : file))));
        ASSERT_EQ(owner.status, 0) << owner.output;
        const std::string package = owner.output.substr(0, owner.output.find(':'));
        EXPECT_NE(join(" ", command, " ").find(join(" ", package, " ")), std::string::npos) << package;
    }
    // Builds are bounded: a bare --parallel runs as many jobs as make likes.
    EXPECT_EQ(command.find("--parallel &&"), std::string::npos) << command;
}

TEST(Docs, EverySourceFileCarriesTheLicenceLine) {
    if (!have("git") || !fs::exists(kSource / ".git")) GTEST_SKIP() << "not a git checkout";
    // Code, build files, scripts (the completions' templates too) and manual pages; data, documents and symbolic links carry none.
    const Shell tracked = shell(join("git -C ", quoted(kSource), " ls-files"));
    ASSERT_EQ(tracked.status, 0);
    std::size_t checked = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = tracked.output.find('\n', start)) != std::string::npos; start = end + 1) {
        const fs::path file = tracked.output.substr(start, end - start);
        const std::string ext = file.extension().string();
        const bool source = ext == ".cpp" || ext == ".h" || ext == ".cmake" || ext == ".awk" || ext == ".sh" ||
                            ext == ".js" || ext == ".mjs" || ext == ".html" || ext == ".css" || ext == ".1" ||
                            ext == ".bash" || ext == ".zsh" ||
                            file.filename() == "CMakeLists.txt" || file.parent_path() == ".ci";
        if (!source || fs::is_symlink(kSource / file)) continue;
        const std::string text = readText(kSource / file);
        std::size_t lineEnd = 0;
        for (int line = 0; line < 3 && lineEnd != std::string::npos; ++line) lineEnd = text.find('\n', lineEnd + 1);
        EXPECT_NE(text.substr(0, lineEnd).find("SPDX-License-Identifier: MIT"), std::string::npos) << file;
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

TEST(Docs, TheChangelogLeadsWithThisVersionAndTheReadmeNamesNone) {
    // "## VERSION — YYYY-MM-DD", newest first: the Debian changelog is made from it.
    const std::string changelog = readText(kSource / "CHANGELOG.md");
    const std::string heading = join("\n## ", PROJECT_VERSION, " \u2014 ");
    EXPECT_EQ(changelog.find("\n## "), changelog.find(heading)) << "CHANGELOG.md must start with " << PROJECT_VERSION;
    EXPECT_EQ(readText(kSource / "README.md").find(PROJECT_VERSION), std::string::npos);
}

}  // namespace
