/*
 * Drives ProgressParser through a table of line sequences, checking after each line both the
 * percentage it returns and the total it then holds. The total comes from a "Duration:" field and
 * the position from an "out_time=" field, found anywhere in a line. Each case starts from a fresh
 * parser, so state carries only between the steps of one case. A second test shows that a total
 * read by one parser can be given to another parser that sees only progress lines.
 */
#include "ffmpeg/progress.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

// One line fed to the parser, the value parse_line must return for it, and the total_duration
// expected right after it.
struct Step {
    std::string line;
    std::optional<double> percent;
    std::optional<milliseconds> total_after;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

// Hours, minutes, seconds and hundredths: 1 min 2.03 s gives the 62030 ms total the cases expect,
// and the fields after it must not disturb parsing.
const std::string kBanner = "  Duration: 00:01:02.03, start: 0.000000, bitrate: 5000 kb/s";

TEST(ProgressParser, FollowsTheBannerAndTheProgressReport) {
    // Worked numbers: 31.015 s of 62.030 s gives 50; 70 s passes the total and is held at 100; 1.5
    // s of 10 s gives 10; a fraction too long to fit is read as 0, so 5 s of 10 s gives 50; a zero
    // total never yields a percentage.
    const std::vector<Case> cases{
        {"banner sets the total and answers nothing", {{kBanner, std::nullopt, milliseconds(62030)}}},
        {"half way", {{kBanner, std::nullopt, milliseconds(62030)}, {"out_time=00:00:31.015000", 50.0, milliseconds(62030)}}},
        {"capped at 100", {{kBanner, std::nullopt, milliseconds(62030)}, {"out_time=00:01:10.000000", 100.0, milliseconds(62030)}}},
        {"fraction digits are microseconds",
         {{"Duration: 00:00:10.00", std::nullopt, milliseconds(10000)}, {"out_time=00:00:01.5", 10.0, milliseconds(10000)}}},
        {"position before any total", {{"out_time=00:00:01.000000", std::nullopt, std::nullopt}}},
        {"N/A leaves the total alone",
         {{kBanner, std::nullopt, milliseconds(62030)}, {"Duration: N/A, bitrate: N/A", std::nullopt, milliseconds(62030)}}},
        {"zero total never answers",
         {{"Duration: 00:00:00.00", std::nullopt, milliseconds(0)}, {"out_time=00:00:01.000000", std::nullopt, milliseconds(0)}}},
        {"a later banner replaces the total",
         {{kBanner, std::nullopt, milliseconds(62030)}, {"Duration: 00:00:20.00", std::nullopt, milliseconds(20000)},
          {"out_time=00:00:05.000000", 25.0, milliseconds(20000)}}},
        {"other progress keys do not count",
         {{kBanner, std::nullopt, milliseconds(62030)}, {"out_time_us=31015000", std::nullopt, milliseconds(62030)},
          {"out_time_ms=31015000", std::nullopt, milliseconds(62030)},
          {"out_time=-00:00:00.023220", std::nullopt, milliseconds(62030)}}},
        {"duration and position on one line use the new total",
         {{"Duration: 00:00:10.00 out_time=00:00:05.000000", 50.0, milliseconds(10000)}}},
        {"found anywhere in the line", {{"[x] Duration: 00:00:04.00", std::nullopt, milliseconds(4000)},
                                        {"progress: out_time=00:00:01.000000 speed=1x", 25.0, milliseconds(4000)}}},
        {"a fraction too long for 64 bits counts as 0",
         {{"Duration: 00:00:10.00", std::nullopt, milliseconds(10000)},
          {"out_time=00:00:05.99999999999999999999999", 50.0, milliseconds(10000)}}},
    };
    for (const Case& c : cases) {
        // A fresh parser per case, so a total set in one case never leaks into the next.
        ffmpeg::progress::ProgressParser parser;
        for (const Step& step : c.steps) {
            EXPECT_EQ(parser.parse_line(step.line), step.percent) << c.name << ": " << step.line;
            EXPECT_EQ(parser.total_duration(), step.total_after) << c.name << ": " << step.line;
        }
    }
}

TEST(ProgressParser, TotalCanBeHandedToAnotherParser) {
    ffmpeg::progress::ProgressParser banner_reader;
    ffmpeg::progress::ProgressParser report_reader;
    banner_reader.parse_line("Duration: 00:00:08.00");
    // With no total yet the report reader answers nothing; once the total is handed over, 2 s of 8
    // s gives 25.
    EXPECT_EQ(report_reader.parse_line("out_time=00:00:02.000000"), std::nullopt);
    report_reader.set_total_duration(banner_reader.total_duration());
    EXPECT_EQ(report_reader.parse_line("out_time=00:00:02.000000"), 25.0);
}

}  // namespace
