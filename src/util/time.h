#pragma once
// UTC instants and their two text forms: the JSON form ends in "Z", the
// database form in "+00:00"; the fraction of a second is left out when zero,
// else written with 3, 6 or 9 digits, the fewest that carry it exactly.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace util::time {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

Timestamp now();
std::string to_json_text(Timestamp t);
std::string to_db_text(Timestamp t);
// Any RFC 3339 date-time ("Z", "z" or a numeric offset; "T", "t" or a blank
// between date and time), converted to UTC.
std::optional<Timestamp> parse_rfc3339(std::string_view text);
// Seconds since the Unix epoch.
std::int64_t unix_seconds(Timestamp t);

}  // namespace util::time
