/*
 * Keeps the cookies a client receives and builds the Cookie header it sends back. store parses one
 * Set-Cookie value, settles its domain, path and expiry against the request URL, and then, under
 * mutex_, replaces, deletes or appends the entry keyed by name, domain and path. header_for
 * filters the stored entries against a request URL and joins the survivors, longest path first.
 * The helpers before the class methods do the matching and the date parsing, and parse_cookie_date
 * also serves the Expires attribute.
 */
#include "http/cookie_jar.h"

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <charconv>
#include <ctime>

#include "http/headers.h"
#include "util/text.h"

namespace http {

namespace {

std::string to_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_ip_address(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool domain_match(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    if (is_ip_address(host)) return false;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// The cookie path must be a prefix that ends at a segment boundary. Cookie path "/docs" matches
// "/docs" and "/docs/a" but not "/docsx", and "/docs/" matches "/docs/a" through its own trailing
// slash.
bool path_match(const std::string& request_path, const std::string& cookie_path) {
    if (request_path == cookie_path) return true;
    if (!request_path.starts_with(cookie_path)) return false;
    return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

// Gives the directory of the request path for cookies without a usable Path: "/a/b/c" gives
// "/a/b", "/a" and "/" give "/", and an empty or relative path gives "/".
std::string default_path(const std::string& request_path) {
    if (request_path.empty() || request_path.front() != '/') return "/";
    auto last = request_path.rfind('/');
    if (last == 0) return "/";
    return request_path.substr(0, last);
}

// Delimiters are tab, space and the ASCII punctuation ranges. Digits, letters, ':' and bytes from
// 0x7F up stay inside tokens, so a time such as "07:28:00" is read as one token.
bool is_delimiter(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

// Leading digits of token, between min and max of them; none otherwise.
std::optional<int> leading_number(std::string_view token, std::size_t min_digits, std::size_t max_digits,
                                  std::size_t* used = nullptr) {
    // Counts the run of leading digits. used is written only on success, so parse_time steps past
    // exactly that run, and "21st" still yields 21.
    std::size_t n = 0;
    while (n < token.size() && token[n] >= '0' && token[n] <= '9') ++n;
    if (n < min_digits || n > max_digits) return std::nullopt;
    int value = 0;
    std::from_chars(token.data(), token.data() + n, value);
    if (used) *used = n;
    return value;
}

// Reads h:m:s with one or two digits per field, so "7:05:3" gives {7, 5, 3}. Text after the
// seconds is ignored, while a missing colon or a three-digit field rejects the token.
std::optional<std::array<int, 3>> parse_time(std::string_view token) {
    std::array<int, 3> hms{};
    for (int i = 0; i < 3; ++i) {
        std::size_t used = 0;
        auto v = leading_number(token, 1, 2, &used);
        if (!v) return std::nullopt;
        hms[static_cast<std::size_t>(i)] = *v;
        token.remove_prefix(used);
        if (i < 2) {
            if (token.empty() || token.front() != ':') return std::nullopt;
            token.remove_prefix(1);
        }
    }
    return hms;
}

}  // namespace

// Each token fills the first still-empty field it fits, tried as time, day, month and then year,
// and a token that fits no empty field is skipped. For "Wed, 21 Oct 2015 07:28:00 GMT", "Wed" and
// "GMT" fit nothing, "21" is the day, "Oct" is month 10, "2015" is the year (four digits are too
// many for a day) and "07:28:00" is the time.
std::optional<CookieJar::Clock::time_point> parse_cookie_date(std::string_view text) {
    static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    std::optional<std::array<int, 3>> time;
    std::optional<int> day, month, year;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_delimiter(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_delimiter(text[i])) ++i;
        std::string_view token = text.substr(start, i - start);
        if (token.empty()) continue;
        if (!time) {
            if (auto t = parse_time(token)) {
                time = t;
                continue;
            }
        }
        if (!day) {
            if (auto d = leading_number(token, 1, 2)) {
                day = d;
                continue;
            }
        }
        // Only the first three letters are compared, so "October" and "OCT" both give 10.
        if (!month && token.size() >= 3) {
            auto prefix = to_lower(token.substr(0, 3));
            auto it = std::find(std::begin(kMonths), std::end(kMonths), prefix);
            if (it != std::end(kMonths)) {
                month = static_cast<int>(it - std::begin(kMonths)) + 1;
                continue;
            }
        }
        if (!year) {
            if (auto y = leading_number(token, 2, 4)) {
                year = y;
                continue;
            }
        }
    }
    if (!time || !day || !month || !year) return std::nullopt;
    int y = *year;
    // Two-digit years map as 70–99 to 19xx and 0–69 to 20xx, so "70" is 1970 and "15" is 2015. A
    // three-digit year such as 100 stays as it is and then fails the 1601 floor.
    if (y >= 70 && y <= 99) y += 1900;
    if (y >= 0 && y <= 69) y += 2000;
    auto [h, m, s] = *time;
    // The month needs no check because it only comes from the twelve-entry table. The day is
    // limited to 1–31 here and to the month's real length after timegm.
    if (*day < 1 || *day > 31 || y < 1601 || h > 23 || m > 59 || s > 59) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    std::time_t t = timegm(&tm);
    // timegm normalises 31 February into March: such a date does not exist.
    if (tm.tm_mday != *day) return std::nullopt;
    return CookieJar::Clock::from_time_t(t);
}

// Parsing runs before the lock is taken, and only the lookup and update hold mutex_. A value
// without '=' or with an empty name is dropped. When an attribute repeats, its last valid
// occurrence wins.
void CookieJar::store(std::string_view set_cookie, const UrlParts& url) {
    auto now = Clock::now();
    auto semi = set_cookie.find(';');
    std::string_view pair = set_cookie.substr(0, semi);
    // attributes keeps its leading ';', which each loop pass strips before cutting off the next
    // attribute at the following ';'.
    std::string_view attributes = semi == std::string_view::npos ? std::string_view{} : set_cookie.substr(semi);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) return;
    Cookie cookie;
    cookie.name = std::string(util::text::trim(pair.substr(0, eq)));
    cookie.value = std::string(util::text::trim(pair.substr(eq + 1)));
    if (cookie.name.empty()) return;

    std::optional<Clock::time_point> expires, max_age;
    std::optional<std::string> domain_attribute, path_attribute;
    while (!attributes.empty()) {
        attributes.remove_prefix(1);  // the ';'
        auto next = attributes.find(';');
        std::string_view av = attributes.substr(0, next);
        attributes = next == std::string_view::npos ? std::string_view{} : attributes.substr(next);
        auto av_eq = av.find('=');
        std::string name = to_lower(util::text::trim(av.substr(0, av_eq)));
        std::string_view value = av_eq == std::string_view::npos ? std::string_view{} : util::text::trim(av.substr(av_eq + 1));
        if (name == "expires") {
            if (auto date = parse_cookie_date(value)) expires = date;
        } else if (name == "max-age") {
            if (value.empty()) continue;
            bool negative = value.front() == '-';
            std::string_view digits = negative ? value.substr(1) : value;
            // Max-Age must be all digits after an optional '-'. Values such as "12s", "+5" or "-"
            // are ignored and leave any earlier Max-Age in place.
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            long long seconds = 0;
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
            // A value too large for long long counts as far future, and every positive value is
            // capped at 400 days (34,560,000 seconds). Zero or a negative value gives the earliest
            // time point, so the cookie is expired at once, which deletes a stored cookie with the
            // same key.
            if (ec == std::errc::result_out_of_range) seconds = 400LL * 24 * 3600;  // far future
            if (negative || seconds <= 0) {
                max_age = Clock::time_point::min();
            } else {
                seconds = std::min(seconds, 400LL * 24 * 3600);
                max_age = now + std::chrono::seconds(seconds);
            }
        } else if (name == "domain") {
            if (value.empty()) continue;
            if (value.front() == '.') value.remove_prefix(1);
            domain_attribute = to_lower(value);
        } else if (name == "path") {
            // A Path without a leading '/' clears any earlier Path, so the default path applies.
            if (value.empty() || value.front() != '/') {
                path_attribute.reset();
            } else {
                path_attribute = std::string(value);
            }
        } else if (name == "secure") {
            cookie.secure = true;
        }
    }

    // Max-Age wins over Expires whatever their order. With neither, expiry stays empty and the
    // cookie never expires by time.
    cookie.expiry = max_age ? max_age : expires;
    if (domain_attribute && !domain_attribute->empty()) {
        // A Domain that the request host does not domain-match rejects the whole cookie. A
        // matching Domain makes the cookie valid for that domain and its subdomains, while no
        // Domain ties it to exactly this host.
        if (!domain_match(url.host, *domain_attribute)) return;
        cookie.host_only = false;
        cookie.domain = *domain_attribute;
    } else {
        cookie.host_only = true;
        cookie.domain = url.host;
    }
    cookie.path = path_attribute ? *path_attribute : default_path(url.path);

    std::lock_guard guard(mutex_);
    // host_only and secure are not part of the key, so a domain cookie replaces a host-only one
    // with the same name, domain and path.
    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    bool expired = cookie.expiry && *cookie.expiry <= now;
    // A replacement keeps the old creation number, so header_for still orders the cookie by its
    // first storing. An already expired replacement deletes the entry instead.
    if (same != cookies_.end()) {
        cookie.creation = same->creation;
        if (expired) {
            cookies_.erase(same);
        } else {
            *same = std::move(cookie);
        }
        return;
    }
    if (expired) return;
    cookie.creation = next_creation_++;
    cookies_.push_back(std::move(cookie));
}

// Expired entries are skipped but left in cookies_. They leave only through clear or through store
// with an expired cookie of the same key. The order is longer path first and then earlier first
// storing, so a "/a/b" cookie precedes a "/a" one. When nothing matches, the result is none rather
// than an empty string.
std::optional<std::string> CookieJar::header_for(const UrlParts& url) const {
    auto now = Clock::now();
    std::vector<const Cookie*> matching;
    std::lock_guard guard(mutex_);
    for (const auto& c : cookies_) {
        if (c.expiry && *c.expiry <= now) continue;
        if (c.host_only ? url.host != c.domain : !domain_match(url.host, c.domain)) continue;
        if (!path_match(url.path, c.path)) continue;
        // Secure cookies go only to requests whose scheme is exactly "https".
        if (c.secure && url.scheme != "https") continue;
        matching.push_back(&c);
    }
    if (matching.empty()) return std::nullopt;
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->creation < b->creation;
    });
    std::string header;
    for (const auto* c : matching) {
        if (!header.empty()) header += "; ";
        header += c->name;
        header += '=';
        header += c->value;
    }
    return header;
}

std::size_t CookieJar::size() const {
    std::lock_guard guard(mutex_);
    return cookies_.size();
}

void CookieJar::clear() {
    std::lock_guard guard(mutex_);
    cookies_.clear();
}

}  // namespace http
