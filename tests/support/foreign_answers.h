#pragma once
// Answers of status 200 that are not the service's answer to a media list:
// readable bodies of another shape, and the service's own shape reached
// through a redirect to another origin. A caller must take each as a
// failure, never as a list without items.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_service.h"

namespace test_support {

struct ForeignAnswer {
    std::string body;
    std::string content_type = "application/json";
};

inline std::vector<ForeignAnswer> foreign_list_answers() {
    return {
        {"{}"},
        {R"({"message":"ok"})"},
        {R"({"items":[]})"},
        {R"({"data":null})"},
        {R"({"data":{"id":"m1","filename":"clip.mov"}})"},
        {R"({"data":"none"})"},
        {"[]"},
        {R"([{"id":"m1","filename":"clip.mov"}])"},
        {"null"},
        {""},
        {"<html><body>Please sign in</body></html>", "text/html"},
    };
}

// The next GET of `path` at `service` is redirected to the same target at
// `elsewhere`, which would answer it in the service's own shape with an
// empty list. Answers the target's URL at `elsewhere`.
inline std::string redirect_next_list_elsewhere(FakeService& service, FakeService& elsewhere, const std::string& path,
                                                const std::string& target) {
    elsewhere.reply_once("GET", path, 200, R"({"data":[]})");
    std::string location = elsewhere.base_url() + target;
    service.inject(Fault{.kind = Fault::Kind::Reply,
                         .method = "GET",
                         .path = path,
                         .status = 302,
                         .body = "",
                         .headers = {{"Location", location}}});
    return location;
}

// Gives each foreign answer in turn to the next GET of `path` (the request
// target `target`), then the redirect elsewhere: `call` (the error text, or
// none when it answered) must fail each time, a foreign body with an error
// starting with `decoding_prefix`, the redirect with one that names it and
// without a word to the other origin.
inline void expect_foreign_answers_refused(FakeService& service, const std::string& path, const std::string& target,
                                           const std::function<std::optional<std::string>()>& call,
                                           const std::string& decoding_prefix) {
    for (const auto& foreign : foreign_list_answers()) {
        SCOPED_TRACE(foreign.body);
        service.reply_once("GET", path, 200, foreign.body, foreign.content_type);
        auto error = call();
        ASSERT_TRUE(error) << "answered as if the service had";
        EXPECT_TRUE(error->starts_with(decoding_prefix)) << *error;
    }
    SCOPED_TRACE("redirect to another origin");
    FakeService elsewhere;
    ASSERT_TRUE(elsewhere.start());
    redirect_next_list_elsewhere(service, elsewhere, path, target);
    auto error = call();
    ASSERT_TRUE(error) << "answered as if the service had";
    EXPECT_NE(error->find("redirected the request to another address"), std::string::npos) << *error;
    EXPECT_TRUE(elsewhere.requests().empty());
    elsewhere.stop();
}

}  // namespace test_support
