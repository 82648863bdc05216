/*
 * Writes nanosecond UTC instants as RFC 3339 text and reads such text back. format splits an
 * instant into a calendar date and a time of day and picks the shortest exact fraction.
 * parse_rfc3339 checks each fixed position with the digits helper, reads an optional fraction and
 * a required zone, then validates the calendar fields and shifts by the offset into UTC.
 */
#include "util/time.h"

#include <charconv>
#include <fmt/format.h>

namespace util::time {
namespace {

std::string format(Timestamp t, std::string_view suffix) {
    using namespace std::chrono;
    // floor rather than a cast, so an instant before 1970 still lands on its own day and the time
    // of day stays non-negative.
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{floor<nanoseconds>(t - day)};
    long long nanos = hms.subseconds().count();
    std::string fraction;
    if (nanos != 0) {
        // 123456000 ns is not whole milliseconds but is whole microseconds, so it prints as
        // .123456.
        if (nanos % 1'000'000 == 0) fraction = fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0) fraction = fmt::format(".{:06}", nanos / 1'000);
        else fraction = fmt::format(".{:09}", nanos);
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count(), fraction, suffix);
}

// On a short text or a non-digit it returns false, and out may then hold a partial value.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

Timestamp now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string to_json_text(Timestamp t) { return format(t, "Z"); }
std::string to_db_text(Timestamp t) { return format(t, "+00:00"); }

std::int64_t unix_seconds(Timestamp t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    int y, mo, d, h, mi, s;
    // size is checked before text[4] is read; after that check, every position up to 18 exists.
    if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d)) {
        return std::nullopt;
    }
    char sep = text[10];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    if (!digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' ||
        !digits(text, 17, 2, s)) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    long long nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        long long scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Each digit is worth a tenth of the one before it; after the ninth digit scale is
            // zero, so any further digits add nothing.
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    // A zone is required, so text that ends after the seconds or the fraction is refused.
    if (pos >= text.size()) return std::nullopt;
    int offset_minutes = 0;
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        int oh, om;
        if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // +05:30 gives 330, so 12:00+05:30 becomes 06:30 UTC below.
        offset_minutes = (oh * 60 + om) * (text[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses days such as February 30; a seconds field of 60 is let through for the leap
    // second.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    // A leap second is read as the last second of its minute.
    if (s == 60) {
        s = 59;
        nanos = 999'999'999;
    }
    Timestamp t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{nanos};
    return t - minutes{offset_minutes};
}

}  // namespace util::time
