/*
 * Checks CookieJar's storage and matching rules and the cookie date parser. Each table case stores
 * one or more Set-Cookie values, each paired with the URL of the reply that carried it, into a new
 * jar, then asks for the Cookie header a request to another URL would get; nullopt means no header
 * at all. The date test expects three textual forms of one moment to give the same time and
 * rejects an impossible date and plain words.
 */
#include "http/cookie_jar.h"

#include <gtest/gtest.h>

namespace {

// Dereferences the parsed result without a check, so every URL in these tables must parse.
http::UrlParts url(const char* text) { return *http::parse_url(text); }

TEST(CookieJar, StorageAndRetrievalRules) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> stored;  // Set-Cookie, URL of the reply
        const char* request;
        std::optional<std::string> header;
    } cases[] = {
        {"host-only cookie goes back to its host", {{"a=1", "http://api.test/x"}}, "http://api.test/y", "a=1"},
        {"host-only cookie stays off a subdomain", {{"a=1", "http://api.test/"}}, "http://sub.api.test/", std::nullopt},
        {"domain cookie reaches subdomains", {{"a=1; Domain=.api.test", "http://api.test/"}}, "http://sub.api.test/", "a=1"},
        {"domain not matching the host is refused", {{"a=1; Domain=other.test", "http://api.test/"}}, "http://other.test/", std::nullopt},
        {"default path is the folder of the request", {{"a=1", "http://h.test/api/auth/refresh"}}, "http://h.test/api/user", std::nullopt},
        {"default path matches below it", {{"a=1", "http://h.test/api/auth/refresh"}}, "http://h.test/api/auth/otp", "a=1"},
        {"path attribute", {{"a=1; Path=/api", "http://h.test/"}}, "http://h.test/api/user", "a=1"},
        {"path is matched by segment", {{"a=1; Path=/api", "http://h.test/"}}, "http://h.test/apix", std::nullopt},
        {"longer paths come first", {{"a=1; Path=/", "http://h.test/"}, {"b=2; Path=/api", "http://h.test/"}}, "http://h.test/api/x", "b=2; a=1"},
        {"same name, domain and path replaces", {{"a=1", "http://h.test/"}, {"a=2", "http://h.test/"}}, "http://h.test/", "a=2"},
        {"max-age 0 deletes", {{"a=1", "http://h.test/"}, {"a=1; Max-Age=0", "http://h.test/"}}, "http://h.test/", std::nullopt},
        {"max-age wins over expires", {{"a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "http://h.test/"}}, "http://h.test/", "a=1"},
        {"past expires deletes", {{"a=1", "http://h.test/"}, {"a=x; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "http://h.test/"}}, "http://h.test/", std::nullopt},
        {"secure cookie only over https", {{"a=1; Secure", "https://h.test/"}}, "http://h.test/", std::nullopt},
        {"secure cookie over https", {{"a=1; Secure", "https://h.test/"}}, "https://h.test/", "a=1"},
        {"no equals sign is ignored", {{"novalue", "http://h.test/"}}, "http://h.test/", std::nullopt},
        {"empty value is kept", {{"refresh_token=; HttpOnly", "http://h.test/"}}, "http://h.test/", "refresh_token="},
        {"ip hosts are host-only", {{"a=1; Domain=0.0.1", "http://127.0.0.1/"}}, "http://127.0.0.1/", std::nullopt},
    };
    // Worked cases: a reply from /api/auth/refresh gives the default path /api/auth, which
    // /api/auth/otp lies under and /api/user does not; Path=/api does not match /apix because
    // matching is by whole segment; a Domain attribute on an IP host leaves nothing stored.
    for (const auto& c : cases) {
        // A new jar per case, so earlier cases cannot supply cookies.
        http::CookieJar jar;
        for (const auto& [set_cookie, from] : c.stored) jar.store(set_cookie, url(from));
        EXPECT_EQ(jar.header_for(url(c.request)), c.header) << c.name;
    }
}

TEST(CookieJar, ReadsTheCommonDateForms) {
    auto expected = std::chrono::system_clock::from_time_t(1445412480);  // 2015-10-21 07:28:00 UTC
    for (const char* text : {"Wed, 21 Oct 2015 07:28:00 GMT", "Wednesday, 21-Oct-15 07:28:00 GMT",
                             "Wed Oct 21 07:28:00 2015"}) {
        // The three layouts, with a four-digit year after a short day name, with dashes and a
        // two-digit year, and with the year last, must all give the same time point.
        EXPECT_EQ(http::parse_cookie_date(text), expected) << text;
    }
    // A day that does not exist in its month and a word with no date fields both give an empty
    // result.
    EXPECT_FALSE(http::parse_cookie_date("31 Feb 2015 00:00:00"));
    EXPECT_FALSE(http::parse_cookie_date("yesterday"));
}

}  // namespace
