// SPDX-License-Identifier: MIT
// The catalogues: their rows against the published numbers, their layout and the names.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "tests/support/fixtures.h"

namespace {

// One catalogue with the table it is checked against. It owns neither, so both must outlive the
// tests; name is also the prefix of the source file names.
struct CatalogueCase {
    const char* name;
    const TrackCatalogue* catalogue;
    const std::vector<PublishedRow>* published;
};

// GoogleTest finds this overload by its argument's type and prints the name in place of the
// struct's raw bytes.
void PrintTo(const CatalogueCase& c, std::ostream* os) { *os << c.name; }

class Catalogues : public ::testing::TestWithParam<CatalogueCase> {};

TEST_P(Catalogues, RowsMatchThePublishedTable) {
    const CatalogueCase& c = GetParam();
    // Fatal on purpose: the loop indexes both tables by the same track number, so unequal lengths
    // would read past one of them.
    ASSERT_EQ(c.catalogue->trackCount, static_cast<std::int32_t>(c.published->size()));
    for (std::int32_t t = 1; t <= c.catalogue->trackCount; ++t) {
        const TrackEntry& row = c.catalogue->rows[t - 1];
        const PublishedRow& expected = (*c.published)[static_cast<std::size_t>(t - 1)];
        char source[32];
        std::snprintf(source, sizeof source, "%s_%02d.wav", c.name, t);
        EXPECT_STREQ(row.sourceName, source);
        EXPECT_EQ(row.dataStart, 44) << source;
        EXPECT_EQ(row.loopStart, expected.loopStart) << source;
        EXPECT_EQ(row.loopEnd, expected.loopEnd) << source;
        // Frame-aligned, and the loop body outlasts the longest fade.
        EXPECT_EQ(row.loopStart % 4, 0) << source;
        EXPECT_EQ(row.loopEnd % 4, 0) << source;
        // In bytes: 30 s at 176400 bytes per second is 5292000, and the body must be strictly
        // longer.
        EXPECT_GT(row.loopEnd - row.loopStart, 30 * 176400) << source;
    }
}

TEST_P(Catalogues, AbsoluteLayoutAddsTheDataStartAndLeavesTheTableAsStored) {
    const CatalogueCase& c = GetParam();
    for (std::int32_t t = 1; t <= c.catalogue->trackCount; ++t) {
        const TrackEntry& row = c.catalogue->rows[t - 1];
        const PublishedRow& expected = (*c.published)[static_cast<std::size_t>(t - 1)];
        // The second call would expose a conversion that wrote its result back into the row: the
        // offsets would then be 88 too high, not 44.
        for (int call = 0; call < 2; ++call) {
            const TrackLayout layout = absoluteLayout(row);
            EXPECT_EQ(layout.dataStart, 44);
            EXPECT_EQ(layout.loopStart, expected.loopStart + 44);
            EXPECT_EQ(layout.loopEnd, expected.loopEnd + 44);
        }
        EXPECT_EQ(row.loopStart, expected.loopStart);
    }
}

// Decodes Shift-JIS (CP932) to UTF-8; false when the bytes are not valid CP932.
bool decodeCp932(const std::string& in, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string input = in;
    // Four output bytes per input byte, plus four, leave room for the conversion; the unused tail
    // is cut off below.
    out.assign(in.size() * 4 + 4, '\0');
    char* src = input.data();
    char* dst = out.data();
    std::size_t srcLeft = input.size();
    std::size_t dstLeft = out.size();
    const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    // iconv returns -1 for an invalid or truncated sequence; input left over also counts as
    // failure.
    return rc != static_cast<std::size_t>(-1) && srcLeft == 0;
}

TEST_P(Catalogues, OutputNamesAreNumberedShiftJisTitles) {
    const CatalogueCase& c = GetParam();
    int withAscii = 0;
    for (std::int32_t t = 1; t <= c.catalogue->trackCount; ++t) {
        const std::string raw = c.catalogue->rows[t - 1].outputName;
        std::string text;
        ASSERT_TRUE(decodeCp932(raw, text)) << "not CP932: track " << t;
        EXPECT_EQ(text, c.catalogue->rows[t - 1].outputNameUtf8) << "the two forms of the name drifted apart";
        char number[16];
        std::snprintf(number, sizeof number, "%02d ", t);
        EXPECT_EQ(text.substr(0, 3), number) << text;
        // The number takes 3 bytes and the extension 4, so more than 7 means a title that isn't
        // empty. Stopping here also keeps the subtractions below from wrapping around.
        ASSERT_GT(text.size(), 7u) << text;
        EXPECT_EQ(text.substr(text.size() - 4), ".wav") << text;
        const std::string title = text.substr(3, text.size() - 7);
        bool japanese = false;
        bool ascii = false;
        for (const char ch : title) {
            const auto b = static_cast<unsigned char>(ch);
            // In UTF-8 each byte of a character outside ASCII is 0x80 or more, so this accepts any
            // such character. The unsigned copy matters where char is signed.
            if (b >= 0x80) japanese = true;
            if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) ascii = true;
        }
        EXPECT_TRUE(japanese) << text;
        withAscii += ascii ? 1 : 0;
        // The name must stay a single path component, without separators or control characters.
        for (const char ch : text) {
            const auto b = static_cast<unsigned char>(ch);
            EXPECT_NE(b, '/') << text;
            EXPECT_FALSE(b < 0x20 || b == 0x7f) << text;
        }
    }
    // Counted over one catalogue, so each must have two such titles of its own.
    EXPECT_GE(withAscii, 2) << "several titles mix in ASCII words";
}

// The lambda ends each test's name with the catalogue's, as in
// Both/Catalogues.RowsMatchThePublishedTable/vemo.
INSTANTIATE_TEST_SUITE_P(Both, Catalogues,
                         ::testing::Values(CatalogueCase{"vemo", &vemo, &kVemoPublished},
                                           CatalogueCase{"kalu", &kalu, &kKaluPublished}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
