/*
 * Checks the time helpers' text forms and RFC 3339 parsing, the random version-4 identifier, and
 * the file-name and case helpers, each test calling them directly on fixed inputs.
 */
#include <gtest/gtest.h>

#include "util/text.h"
#include "util/time.h"
#include "util/uuid.h"

using namespace std::chrono;
using util::time::Timestamp;

TEST(Time, TextFormsUseFewestFractionDigits) {
    Timestamp base = sys_days{2025y / March / 1} + 9h + 30min + 15s;
    struct Case {
        nanoseconds fraction;
        const char* json;
    };
    // Fractions keep whole groups of three digits. 100ms gives ".100", not ".1", and a zero
    // fraction drops the dot entirely.
    const Case cases[] = {
        {0ns, "2025-03-01T09:30:15Z"},
        {123ms, "2025-03-01T09:30:15.123Z"},
        {123456us, "2025-03-01T09:30:15.123456Z"},
        {123456789ns, "2025-03-01T09:30:15.123456789Z"},
        {100ms, "2025-03-01T09:30:15.100Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::time::to_json_text(base + c.fraction), c.json);
        // The database form ends in "+00:00" where the JSON form has "Z", and parsing it back must
        // give the same instant to the nanosecond.
        auto db = util::time::to_db_text(base + c.fraction);
        EXPECT_TRUE(db.ends_with("+00:00")) << db;
        EXPECT_EQ(util::time::parse_rfc3339(db), base + c.fraction);
    }
}

TEST(Time, ParsesAnyOffsetAndRefusesNonsense) {
    Timestamp expected = sys_days{2025y / March / 1} + 9h + 30min;
    // 11:30 at +02:00 and 04:00 at -05:30 are both 09:30 UTC, and a lowercase "t" or "z" is
    // accepted.
    EXPECT_EQ(util::time::parse_rfc3339("2025-03-01T11:30:00+02:00"), expected);
    EXPECT_EQ(util::time::parse_rfc3339("2025-03-01t04:00:00-05:30"), expected);
    EXPECT_EQ(util::time::parse_rfc3339("2025-03-01T09:30:00z"), expected);
    // These are refused: a missing time or offset, February 30, an offset without a colon, and a
    // dot with no digits.
    for (const char* bad : {"", "yesterday", "2025-03-01", "2025-03-01T09:30:00", "2025-02-30T00:00:00Z",
                            "2025-03-01T09:30:00+0200", "2025-03-01T09:30:00.Z"}) {
        EXPECT_FALSE(util::time::parse_rfc3339(bad)) << bad;
    }
}

TEST(Uuid, IsVersion4LowercaseHyphenated) {
    auto a = util::new_uuid_v4();
    auto b = util::new_uuid_v4();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[14], '4');
    // Index 19 holds the variant, so it must be one of 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    for (char c : a) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

TEST(Text, FileNamesAndLowerCase) {
    EXPECT_EQ(util::text::file_name("/media/clip.mov"), "clip.mov");
    // The root and names that are not UTF-8 give nullopt, while a trailing slash is ignored.
    EXPECT_EQ(util::text::file_name("/"), std::nullopt);
    EXPECT_EQ(util::text::file_name("/media/dir/"), "dir");
    EXPECT_EQ(util::text::file_name("/media/\xff.mov"), std::nullopt);
    EXPECT_EQ(util::text::file_stem("a.tar.gz"), "a.tar");
    EXPECT_EQ(util::text::file_stem(".bashrc"), ".bashrc");
    EXPECT_EQ(util::text::file_stem("name"), "name");
    EXPECT_EQ(util::text::to_lower("ÉCOLE Straße"), "école straße");
    EXPECT_EQ(util::text::to_utf8_lossy("a\xffz"), "a\xEF\xBF\xBDz");
}
