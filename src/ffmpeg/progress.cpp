/*
 * Turns ffmpeg output lines into a progress percentage. A duration banner stores the total in
 * milliseconds, and each out_time line stores the position. Once a non-zero total is known, the
 * position over the total gives a percentage, capped at 100.
 */
#include "ffmpeg/progress.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

namespace ffmpeg::progress {
namespace {

// A group that does not fit in 64 bits counts as 0.
std::uint64_t number(std::string_view digits) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

}  // namespace

ProgressParser::ProgressParser()
    : duration_pattern_(std::make_unique<RE2>(R"(Duration: (\d{2}):(\d{2}):(\d{2})\.(\d{2}))")),
      time_pattern_(std::make_unique<RE2>(R"(out_time=(\d{2}):(\d{2}):(\d{2})\.(\d+))")) {}

std::optional<double> ProgressParser::parse_line(std::string_view line) {
    re2::StringPiece h;
    re2::StringPiece m;
    re2::StringPiece s;
    re2::StringPiece f;
    if (RE2::PartialMatch(line, *duration_pattern_, &h, &m, &s, &f)) {
        std::uint64_t seconds = number(h) * 3600 + number(m) * 60 + number(s);
        // Two fraction digits are hundredths, so "Duration: 00:01:30.50" gives 90 * 1000 + 50 * 10
        // = 90500 ms.
        total_duration_ = std::chrono::milliseconds(seconds * 1000 + number(f) * 10);
    }
    if (!RE2::PartialMatch(line, *time_pattern_, &h, &m, &s, &f)) return std::nullopt;
    // The fraction is microseconds, whatever the number of its digits.
    std::uint64_t seconds = number(h) * 3600 + number(m) * 60 + number(s);
    // Dividing microseconds by 1000 gives milliseconds: "out_time=00:00:45.250000" gives 45000 +
    // 250 = 45250 ms, which is 50 percent of 90500.
    std::uint64_t current = seconds * 1000 + number(f) / 1000;
    position_ = std::chrono::milliseconds(current);
    if (!total_duration_ || total_duration_->count() == 0) return std::nullopt;
    double percent = static_cast<double>(current) / static_cast<double>(total_duration_->count()) * 100.0;
    return std::min(percent, 100.0);
}

}  // namespace ffmpeg::progress
