// The manual page, the curve picture and the install layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/programs.h"

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) { return join("'", path.string(), "'"); }

bool have(const char* tool) { return shell(join("command -v ", tool)).status == 0; }

const fs::path kSource = SOURCE_DIR;

TEST(Docs, ManualPageRendersWithoutWarnings) {
    ASSERT_TRUE(have("groff")) << "groff is needed (Debian: groff-base)";
    const Shell run = shell(join("groff -ww -man -Tutf8 -z ", quoted(kSource / "man/vemoloop.1")));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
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

TEST(Docs, InstallPutsProgramsAndManualPagesInPlace) {
    TempDir dir;
    const Shell run = shell(join(quoted(CMAKE_COMMAND), " --install ", quoted(BINARY_DIR), " --prefix ", quoted(dir.path)));
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* file : {"bin/vemoloop", "bin/kaluloop", "share/man/man1/vemoloop.1", "share/man/man1/kaluloop.1"}) {
        EXPECT_TRUE(fs::is_regular_file(dir.path / file)) << file;
    }
    EXPECT_EQ(readFile(dir.path / "share/man/man1/kaluloop.1"), readFile(kSource / "man/kaluloop.1"));
}

}  // namespace
