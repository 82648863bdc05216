#pragma once
// Building and taking apart the URLs of service requests.
#include <optional>
#include <string>
#include <string_view>

namespace http {

// Every byte outside A-Z a-z 0-9 - . _ ~ becomes "%" and two upper-case hex
// digits, so an id, name or token can never change the request target.
std::string percent_encode(std::string_view text);

// The endpoint without any trailing "/" ("https://x//" gives "https://x").
std::string trim_trailing_slashes(std::string_view endpoint);

// The endpoint without trailing "/" followed directly by the path, which
// starts with "/api/...": "https://x/" + "/api/user" gives "https://x/api/user".
std::string api_url(std::string_view endpoint, std::string_view path);

// The URL without user info, query and fragment, for log lines and error
// texts: presigned and share URLs carry their access in the query.
std::string redact_url(std::string_view url);

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, IPv6 without brackets
    int port = 0;        // the scheme's default when the URL names none
    std::string path;    // "/" at least
};

// Parses an absolute http or https URL; none for anything else.
std::optional<UrlParts> parse_url(std::string_view url);

// Same scheme, host and port (default ports already filled in by parse_url,
// so "http://h/" and "http://h:80/" are one origin).
bool same_origin(const UrlParts& a, const UrlParts& b);
// "scheme://host:port", the host in brackets when it is an IPv6 address.
std::string origin_text(const UrlParts& url);

}  // namespace http
