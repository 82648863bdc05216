// The one cap on how much outside input an error text or log line quotes.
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

}  // namespace
