#pragma once
// Turns ffmpeg's output during a proxy encode into a completion percentage:
// the source's length comes from the "Duration:" banner line on standard
// error, the position from the "out_time=" lines of the progress report on
// standard output.
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include <re2/re2.h>

namespace ffmpeg::progress {

class ProgressParser {
public:
    // Both patterns are compiled here, once per parser, never per line.
    ProgressParser();

    // One line without its line end. A duration line sets the total (and the
    // same line is still searched for a position); an "out_time=" line gives
    // a percentage from 0 to 100 once a non-zero total is known.
    std::optional<double> parse_line(std::string_view line);

    std::optional<std::chrono::milliseconds> total_duration() const { return total_duration_; }
    void set_total_duration(std::optional<std::chrono::milliseconds> total) { total_duration_ = total; }

    // The position of the last "out_time=" line: at the end of an encode,
    // how long the output is.
    std::optional<std::chrono::milliseconds> position() const { return position_; }

private:
    std::unique_ptr<RE2> duration_pattern_;
    std::unique_ptr<RE2> time_pattern_;
    std::optional<std::chrono::milliseconds> total_duration_;
    std::optional<std::chrono::milliseconds> position_;
};

}  // namespace ffmpeg::progress
