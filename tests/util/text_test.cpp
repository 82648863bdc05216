// The one cap on how much outside input an error text or log line quotes,
// and the one trim.
#include <gtest/gtest.h>

#include "util/text.h"

namespace {

TEST(Capped, ShortTextsStayWholeLongOnesAreCutAndMarked) {
    struct Case {
        std::string input;
        std::size_t limit;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"", 5, ""},
        {"abcde", 5, "abcde"},
        {"abcdef", 5, "abcde... (1 bytes cut)"},
        // "é" is two bytes: a cut inside it keeps the character out whole.
        {"abcdé", 5, "abcd... (2 bytes cut)"},
        {"ab\xE2\x82\xAC" "cd", 4, "ab... (5 bytes cut)"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::text::capped(c.input, c.limit), c.expected) << c.input;

    std::string ten_megabytes(10 * 1024 * 1024, 'x');
    auto cut = util::text::capped(ten_megabytes);
    EXPECT_LT(cut.size(), util::text::kQuoteLimit + 40);
    EXPECT_TRUE(cut.starts_with(std::string(util::text::kQuoteLimit, 'x') + "... ("));
}

TEST(CappedLine, StaysWithinTheLineLimitAndCappingTwiceChangesNothing) {
    using util::text::kLineLimit;
    const std::string euro = "\xE2\x82\xAC";
    std::string euros;
    while (euros.size() < 3 * kLineLimit) euros += euro;
    for (const std::string& text : {std::string(kLineLimit, 'x'), std::string(kLineLimit + 1, 'x'),
                                    std::string(20 * 1024 * 1024, 'x'), euros}) {
        auto line = util::text::capped_line(text);
        EXPECT_LE(line.size(), kLineLimit);
        EXPECT_TRUE(util::text::is_valid_utf8(line));
        EXPECT_EQ(util::text::capped_line(line), line);
        if (text.size() <= kLineLimit) {
            EXPECT_EQ(line, text);
        } else {
            EXPECT_TRUE(line.ends_with(" bytes cut)")) << line.substr(line.size() - 40);
        }
    }
}

TEST(Trim, DropsOnlyTheGivenCharactersAtBothEnds) {
    using util::text::trim;
    EXPECT_EQ(trim(" \t a b \t "), "a b");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim(""), "");
    // Space and tab unless told otherwise: line ends stay.
    EXPECT_EQ(trim(" a\r\n"), "a\r\n");
    EXPECT_EQ(trim("\r\n\f\v a\tb \n", util::text::kWhiteSpace), "a\tb");
    EXPECT_EQ(trim("\r\n", util::text::kWhiteSpace), "");
}

TEST(EscapeControls, ShowsWhatWouldBreakOrRecolourALineAndKeepsTheRest) {
    using util::text::escape_controls;
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text, with \\ and \"quotes\"", "plain text, with \\ and \"quotes\""},
        {"\x1b[31m\r\nFORGED", R"(\x1b[31m\r\nFORGED)"},
        {std::string("a\0b", 3), R"(a\x00b)"},
        {"tab\there\x7f\x01", R"(tab\there\x7f\x01)"},
        // C1 controls, line and paragraph separators, bidirectional overrides.
        {"next\u0085line\u2028and\u2029more\u202eevil\u2066", R"(next\u0085line\u2028and\u2029more\u202eevil\u2066)"},
        // Bidirectional marks.
        {"l\u200er\u200fa\u061c", R"(l\u200er\u200fa\u061c)"},
        // Other non-ASCII text stays as it is.
        {"caf\u00e9 \u20ac \U0001F600 \u00a0", "caf\u00e9 \u20ac \U0001F600 \u00a0"},
        // Bytes that are not UTF-8: a lone continuation, a cut sequence, an overlong NUL.
        {"a\x85z \xe2\x82 \xc0\x80", R"(a\x85z \xe2\x82 \xc0\x80)"},
    };
    for (const auto& c : cases) {
        auto shown = escape_controls(c.text);
        EXPECT_EQ(shown, c.shown) << c.shown;
        EXPECT_TRUE(util::text::is_valid_utf8(shown));
        EXPECT_EQ(escape_controls(shown), shown) << "escaping twice changes nothing";
    }
}

// The characters escaped in log lines are those replaced in saved file
// names: one rule for what makes a text read otherwise than written.
TEST(ReplaceControls, ReplacesWhatEscapeControlsEscapesAndKeepsTheRest) {
    using util::text::replace_controls;
    struct Case {
        std::string text;
        std::string replaced;
    };
    const Case cases[] = {
        {"plain name.mov", "plain name.mov"},
        {std::string("c0\0\x01\x1f\x7f", 6), "c0____"},
        {"c1\u0080\u0085\u009f", "c1___"},
        {"\u202a\u202b\u202c\u202d\u202e", "_____"},
        {"\u2066\u2067\u2068\u2069", "____"},
        {"\u200e\u200f\u061c\u2028\u2029", "_____"},
        // Next to them, in and out of the ranges: kept.
        {"\u00a0\u00e9\u200d\u2027\u202f\u2065\u206a\u061b\U0001F600",
         "\u00a0\u00e9\u200d\u2027\u202f\u2065\u206a\u061b\U0001F600"},
        // Bytes that are not UTF-8, one "_" each.
        {"a\x85z \xe2\x82 \xc0\x80", "a_z __ __"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replace_controls(c.text), c.replaced) << util::text::escape_controls(c.text);
        // Every character replaced is one a log line escapes.
        const std::string escaped = util::text::escape_controls(c.text);
        EXPECT_EQ(escaped == c.text, c.replaced == c.text) << escaped;
    }
    EXPECT_EQ(replace_controls("a\u202eb", '-'), "a-b");
}

}  // namespace

TEST(TaggedFileName, KeepsTheExtensionAndFitsTheNameLimit) {
    const std::string stem(300, 's');
    std::string wide;
    for (int i = 0; i < 150; ++i) wide += "\xC3\xA9";
    struct Case {
        std::string name;
        std::string tag;
        std::string tagged;
    } cases[] = {
        {"clip.mov", "", "clip.mov"},
        {"clip.mov", " (2)", "clip (2).mov"},
        {"archive.tar.gz", " (2)", "archive.tar (2).gz"},
        {".bashrc", " (2)", ".bashrc (2)"},
        {"name", "_proxy", "name_proxy"},
        {stem + ".mov", "", stem.substr(0, 251) + ".mov"},
        {stem + ".mov", " (12)", stem.substr(0, 246) + " (12).mov"},
        {wide + ".mov", "", wide.substr(0, 250) + ".mov"},
        // An "extension" too long to keep is cut with the rest of the name.
        {"x." + stem, "", ("x." + stem).substr(0, 255)},
    };
    for (const auto& c : cases) {
        auto tagged = util::text::tagged_file_name(c.name, c.tag);
        EXPECT_EQ(tagged, c.tagged) << c.name << " + " << c.tag;
        EXPECT_LE(tagged.size(), util::text::kFileNameMax);
        EXPECT_TRUE(util::text::is_valid_utf8(tagged));
    }
}
