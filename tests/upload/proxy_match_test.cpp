// The hi-res proxy match against the fake service: which media item a
// full-resolution file belongs to, and how service failures are answered.
#include <gtest/gtest.h>

#include "auth/token_store.h"
#include "commands/queue.h"
#include "json/writer.h"
#include "foreign_answers.h"
#include "service_fixture.h"

using test_support::FakeMedia;
using test_support::FakeProject;
using test_support::ServiceFixture;

namespace {

constexpr const char* kNoMatch =
    R"({"has_match":false,"proxy_media_id":null,"proxy_filename":null,"offer_create_proxy":true})";

struct ProxyMatch : ::testing::Test {
    ServiceFixture fx;

    ProxyMatch() {
        fx.service.add_project(FakeProject{.id = "p1", .name = "Main"});
        fx.service.add_project(FakeProject{.id = "p 2", .name = "Odd id"});
    }
    void add_media(std::string id, std::string project, std::string filename) {
        fx.service.add_media(FakeMedia{.id = std::move(id), .project_id = std::move(project), .filename = std::move(filename)});
    }
    util::Result<std::string> check(const std::string& filename, const std::string& project = "p1") {
        auto result = commands::queue::check_hires_proxy_match(*fx.app.state, filename, project);
        if (!result) return std::unexpected(result.error());
        return json::dump(upload::multipart::to_json(*result));
    }
    std::vector<test_support::RecordedRequest> searches() {
        std::vector<test_support::RecordedRequest> out;
        for (auto& r : fx.service.requests()) {
            if (r.path.ends_with("/media")) out.push_back(r);
        }
        return out;
    }
};

}  // namespace

TEST_F(ProxyMatch, PicksTheProxyOfTheBaseNameOverOtherMedia) {
    fx.sign_in_directly();
    add_media("m1", "p1", "interview.mov");
    add_media("m2", "p1", "Interview_Proxy.mp4");
    add_media("m3", "p1", "interview_b.mov");
    add_media("m9", "p 2", "take 1.mov");

    // The proxy wins over an earlier item of the same base name.
    EXPECT_EQ(check("INTERVIEW.mxf").value(),
              R"({"has_match":true,"proxy_media_id":"m2","proxy_filename":"Interview_Proxy.mp4","offer_create_proxy":false})");
    // No proxy: any media of that base name.
    EXPECT_EQ(check("Interview_B.MOV").value(),
              R"({"has_match":true,"proxy_media_id":"m3","proxy_filename":"interview_b.mov","offer_create_proxy":false})");
    EXPECT_EQ(check("other.mov").value(), kNoMatch);

    // The term and the project id are percent-encoded: each stays one part
    // of the request.
    EXPECT_EQ(check("Take 1_PROXY.mov", "p 2").value(),
              R"({"has_match":true,"proxy_media_id":"m9","proxy_filename":"take 1.mov","offer_create_proxy":false})");
    auto sent = searches();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].target, "/api/project/p1/media?search=interview");
    EXPECT_EQ(sent[3].target, "/api/project/p%202/media?search=take%201");
    EXPECT_EQ(sent[3].header("Authorization"), "Bearer " + fx.api_key());
}

// A search that failed is an error, never "no match": that answer would
// offer a second proxy of a file that may already have one.
TEST_F(ProxyMatch, FailedSearchesAreErrorsAndOnlyReadableAnswersDecide) {
    fx.sign_in_directly();
    add_media("m1", "p1", "clip.mov");
    struct Case {
        int status;
        std::string body;
        std::string error;  // empty: the answer is read
    };
    const Case cases[] = {
        {500, "{}", "Failed to check proxy match: 500 Internal Server Error"},
        {429, "{}", "Failed to check proxy match: 429 Too Many Requests"},
        {404, R"({"message":"x"})", "Failed to check proxy match: 404 Not Found"},
        {200, R"({"data":[]})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        fx.service.reply_once("GET", "/api/project/p1/media", c.status, c.body);
        auto answer = check("clip.mov");
        if (c.error.empty()) {
            EXPECT_EQ(answer.value(), kNoMatch);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_TRUE(answer.error().message.starts_with(c.error)) << answer.error().message;
        }
    }
    EXPECT_EQ(check("clip.mov").value(),
              R"({"has_match":true,"proxy_media_id":"m1","proxy_filename":"clip.mov","offer_create_proxy":false})");
}

// A 200 that is not the service's answer says nothing about the project's
// media: an error, never "no match" with a new proxy offered.
TEST_F(ProxyMatch, AnswersThatAreNotTheServicesAreFailedSearches) {
    fx.sign_in_directly();
    add_media("m1", "p1", "clip.mov");
    test_support::expect_foreign_answers_refused(
        fx.service, "/api/project/p1/media", "/api/project/p1/media?search=clip",
        [&]() -> std::optional<std::string> {
            auto answer = check("clip.mov");
            if (answer) return std::nullopt;
            return answer.error().message;
        },
        "Failed to check proxy match: error decoding response body: ");

    // The service's own answer still decides.
    EXPECT_EQ(check("clip.mov").value(),
              R"({"has_match":true,"proxy_media_id":"m1","proxy_filename":"clip.mov","offer_create_proxy":false})");
}

// (Renewing a refused token is checked for every caller in
// commands/token_renewal_test.cpp.) Renewed, then refused again: an error.
TEST_F(ProxyMatch, ASearchRefusedAgainAfterTheRenewalIsAnError) {
    fx.sign_in_directly();
    add_media("m1", "p1", "clip_proxy.mp4");
    using test_support::Fault;
    fx.service.inject(Fault{.method = "GET", .path = "/api/project/p1/media", .status = 401, .body = "{}"});
    fx.service.inject(Fault{.method = "GET", .path = "/api/project/p1/media", .status = 403, .body = "{}"});
    EXPECT_EQ(check("clip.mov").error().message, "Failed to check proxy match: 403 Forbidden");
    EXPECT_EQ(fx.service.requests_to("POST", "/api/auth/refresh").size(), 1u);
    EXPECT_EQ(searches().size(), 2u);
}

TEST_F(ProxyMatch, ErrorsWhenSignedOutRefusedOrUnreachable) {
    // No bearer token: no request at all.
    EXPECT_EQ(check("clip.mov").error().message, "Not signed in. Please sign in from Settings.");
    EXPECT_TRUE(fx.service.requests().empty());

    // Refused and no way to renew.
    fx.sign_in_directly(std::chrono::seconds(-10));
    fx.app.state->refresher->tokens().remove();
    EXPECT_EQ(check("clip.mov").error().message, "Authentication expired. Please sign in again.");

    // Nobody answers: the HTTP client's own description.
    fx.sign_in_directly();
    fx.app.state->settings->lock()->api_endpoint = "http://127.0.0.1:1";
    auto unreachable = check("clip.mov");
    ASSERT_FALSE(unreachable);
    EXPECT_FALSE(unreachable.error().message.empty());
    EXPECT_FALSE(unreachable.error().message.starts_with("Request failed"));
}
