// The duplicate check against the fake service: what it finds, how it reads
// trouble, the renewal of a refused bearer token, and the request it sends.
#include <gtest/gtest.h>

#include "service_fixture.h"
#include "upload/duplicate_check.h"

namespace {

using test_support::Fault;
using test_support::FakeMedia;
using test_support::FakeProject;

// Each test starts with a fresh fake service and its one user, plus project "p1". refreshed
// collects every token handed to the renewal callback, so its size counts renewals.
struct DuplicateCheck : ::testing::Test {
    test_support::ServiceFixture fx;
    std::vector<std::string> refreshed;

    void SetUp() override { fx.service.add_project(FakeProject{.id = "p1", .name = "Show"}); }
    void add_media(std::string id, std::string filename, std::string project = "p1") {
        fx.service.add_media(FakeMedia{.id = std::move(id), .project_id = std::move(project), .filename = std::move(filename)});
    }
    // Reads the current bearer token from the settings at call time, so a token changed after
    // sign-in is the one sent; the endpoint defaults to the service's own base URL.
    util::Result<std::optional<std::string>> check(std::string_view file, std::string project = "p1",
                                                   std::optional<std::string> endpoint = std::nullopt) {
        return upload::multipart::check_file_exists(fx.app.state->refresher, endpoint.value_or(fx.service.base_url()),
                                                    fx.api_key(), project, file,
                                                    [this](const std::string& token) { refreshed.push_back(token); });
    }
    // Only the media list requests, in arrival order, ignoring sign-in or renewal traffic.
    std::vector<test_support::RecordedRequest> searches() {
        std::vector<test_support::RecordedRequest> out;
        for (auto& r : fx.service.requests()) {
            if (r.method == "GET" && r.path.find("/media") != std::string::npos) out.push_back(r);
        }
        return out;
    }
};

// clip.mxf finds clip.mov by its stem, and interview.mov finds interview_proxy.mp4 once "_proxy"
// is dropped. m3 would match clip.take2.mov, but it lives in p2 and the search goes to p1, so that
// case finds nothing.
TEST_F(DuplicateCheck, FindsTheSameFileButNotAnotherTakeOfIt) {
    fx.sign_in_directly();
    add_media("m1", "clip.mov");
    add_media("m2", "interview_proxy.mp4");
    add_media("m3", "clip.take2_proxy.mp4", "p2");  // another project

    struct Case {
        const char* file;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases{
        {"clip.mov", "clip.mov"},
        {"clip.mxf", "clip.mov"},
        {"interview.mov", "interview_proxy.mp4"},
        // Its name less the extension is clip.take2: the clip.mov of the
        // service is another file, not a duplicate.
        {"clip.take2.mov", std::nullopt},
        {"other.mov", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = check(c.file);
        ASSERT_TRUE(found) << c.file << ": " << found.error().message;
        EXPECT_EQ(*found, c.found) << c.file;
    }
    // One search per case means no retries. Case 3 still searches for "clip" (the text before the
    // first dot), so the service offers clip.mov, and the client's stem rule rejects it.
    auto sent = searches();
    ASSERT_EQ(sent.size(), cases.size());
    EXPECT_EQ(sent[3].target, "/api/project/p1/media?search=clip");
    EXPECT_EQ(sent[3].header("Authorization"), "Bearer " + fx.api_key());
    EXPECT_TRUE(refreshed.empty());
}

// Error statuses and bodies that are not a media list all read as "no duplicate", so the job goes
// on. A connection that yields no answer at all is the one case returned as an error.
TEST_F(DuplicateCheck, TroubleCountsAsNoDuplicateExceptASendFailure) {
    fx.sign_in_directly();
    add_media("m1", "clip.mov");
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    const std::vector<Case> cases{
        {"server error", 500, R"({"message":"boom"})"},
        {"not a media list", 200, R"({"data":"nope"})"},
        {"not JSON", 200, "<html>"},
        {"not found", 404, R"({"message":"Project not found"})"},
    };
    for (const auto& c : cases) {
        fx.service.reply_once("GET", "/api/project/p1/media", c.status, c.body);
        auto found = check("clip.mov");
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(*found, std::nullopt) << c.name;
    }
    // The drop is set for two requests, so a check that sends the request a second time meets it
    // too.
    fx.service.inject(Fault{.kind = Fault::Kind::Drop, .method = "GET", .path = "/api/project/p1/media", .times = 2});
    auto dropped = check("clip.mov");
    ASSERT_FALSE(dropped);
    EXPECT_TRUE(dropped.error().message.starts_with("Request failed: ")) << dropped.error().message;
}

TEST_F(DuplicateCheck, AfterARenewalAnErrorStatusLetsTheJobGoOn) {
    // The bearer token expired ten seconds ago. The 401 is injected twice, so the request sent
    // after the single renewal is refused as well, and that second refusal is read as no
    // duplicate.
    fx.sign_in_directly(std::chrono::seconds(-10));
    add_media("m1", "clip.mov");
    fx.service.inject(Fault{.method = "GET", .path = "/api/project/p1/media", .status = 401, .times = 2});
    auto found = check("clip.mov");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, std::nullopt);
    EXPECT_EQ(refreshed.size(), 1u);
}

TEST_F(DuplicateCheck, ARefusedTokenWithoutRenewalIsASignInError) {
    // No refresh token is stored, because there is no sign_in_directly, so the refused bearer
    // cannot be renewed and the callback is never called.
    fx.app.state->settings->lock()->api_key = fx.service.issue_bearer_token(test_support::kUserEmail,
                                                                            std::chrono::seconds(-10));
    auto found = check("clip.mov");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, "Authentication expired. Please sign in again from Settings.");
    EXPECT_TRUE(refreshed.empty());
}

TEST_F(DuplicateCheck, TheProjectIdIsEncodedAndTheEndpointUsedAsStored) {
    fx.sign_in_directly();
    // Spaces, slashes and "?" in the project id are percent-encoded, while dots stay literal. The
    // trailing slash of the endpoint is kept, giving the leading "//". The search term "my clip"
    // comes from the file name less its extension.
    auto found = check("my clip.mov", "p 1/../x?y", fx.service.base_url() + "/");
    ASSERT_TRUE(found);
    auto sent = fx.service.requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().target, "//api/project/p%201%2F..%2Fx%3Fy/media?search=my%20clip");
}

}  // namespace
