#pragma once
// A cookie store for one HTTP client, following the storage and retrieval
// rules of RFC 6265 (host-only and domain cookies, default path, Path,
// Max-Age over Expires, Secure). Public suffixes are not consulted: the jar
// only ever talks to the one configured service.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/url.h"

namespace http {

class CookieJar {
public:
    using Clock = std::chrono::system_clock;

    // Takes one Set-Cookie value received in the reply to a request for url.
    void store(std::string_view set_cookie, const UrlParts& url);
    // The Cookie header value for a request to url ("a=1; b=2"), or none.
    std::optional<std::string> header_for(const UrlParts& url) const;

    std::size_t size() const;
    void clear();

private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;
        std::string path;
        std::optional<Clock::time_point> expiry;
        bool host_only = true;
        bool secure = false;
        std::uint64_t creation = 0;  // order of first storing
    };

    mutable std::mutex mutex_;
    std::vector<Cookie> cookies_;
    std::uint64_t next_creation_ = 0;
};

// The cookie-date of RFC 6265 section 5.1.1 ("Wed, 21 Oct 2015 07:28:00 GMT"
// and its many variants); none when it does not parse. Not curl_getdate:
// that one reads 31 February as 3 March and the year 70 as 2070.
std::optional<CookieJar::Clock::time_point> parse_cookie_date(std::string_view text);

}  // namespace http
