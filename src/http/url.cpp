/*
 * Builds request URLs, strips them for logs and splits absolute http(s) URLs into the normalised
 * parts that the cookie jar and origin checks compare. Parsing goes through libcurl's URL API.
 * Each CURLU handle is held by a unique_ptr, so it is released on every return path, and each
 * string libcurl hands out is copied and then released with curl_free.
 */
#include "http/url.h"

#include <curl/curl.h>

#include <memory>
#include <new>

namespace http {

std::string percent_encode(std::string_view text) {
    // libcurl keeps exactly the unreserved set and writes upper-case hex.
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    // A null result from curl_easy_escape is reported as bad_alloc.
    if (escaped == nullptr) throw std::bad_alloc();
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

std::string trim_trailing_slashes(std::string_view endpoint) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
    return std::string(endpoint);
}

std::string api_url(std::string_view endpoint, std::string_view path) {
    return trim_trailing_slashes(endpoint) + std::string(path);
}

std::string redact_url(std::string_view url) {
    std::string_view rest = url;
    auto cut = rest.find_first_of("?#");
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    // Drop "user:password@" from the authority.
    auto scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos) return std::string(rest);
    auto authority_start = scheme_end + 3;
    auto authority_end = rest.find('/', authority_start);
    auto authority = rest.substr(authority_start, authority_end == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : authority_end - authority_start);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(rest);
    std::string out(rest.substr(0, authority_start));
    out += rest.substr(authority_start + at + 1);
    return out;
}

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

std::string to_lower(std::string s) {
    for (auto& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return std::nullopt;
    std::string text(url);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    UrlParts parts;
    auto scheme = url_part(u.get(), CURLUPART_SCHEME);
    auto host = url_part(u.get(), CURLUPART_HOST);
    // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so same_origin treats
    // "h" and "h:80" alike.
    auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    parts.scheme = to_lower(*scheme);
    if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
    parts.host = to_lower(*host);
    // Brackets around an IPv6 host are removed, so the host compares equal to cookie domains and
    // inet_pton can read it. origin_text puts them back.
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    try {
        parts.port = std::stoi(*port);
    } catch (...) {
        return std::nullopt;
    }
    parts.path = url_part(u.get(), CURLUPART_PATH).value_or("/");
    // An empty path becomes "/", so path matching and default_path always see a leading slash.
    if (parts.path.empty()) parts.path = "/";
    return parts;
}

bool same_origin(const UrlParts& a, const UrlParts& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::string origin_text(const UrlParts& url) {
    // With the port held separately, only an IPv6 host contains ':', so a colon decides the
    // brackets.
    bool ipv6 = url.host.find(':') != std::string::npos;
    return url.scheme + "://" + (ipv6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}

}  // namespace http
