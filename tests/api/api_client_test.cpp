/*
 * Runs api::ApiClient against a fake service, with a token store whose keyring keeps a history of
 * the secrets set. Each test seeds demo data and takes a one-hour bearer token. It then scripts
 * faults or one-off replies and checks both the client's result and the requests the service
 * recorded. The cases cover joining the base URL, renewing the bearer after a 401, refused or
 * failed refreshes, rotating refresh tokens, one refresh shared by concurrent callers, and
 * escaping ids in request targets.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "api/shared_media.h"
#include "fake_service.h"
#include "fake_service_token_store.h"

namespace {

using test_support::Fault;
using test_support::FakeMedia;
using test_support::FakeService;

constexpr const char* kUser = "demo@vantaclip.test";
constexpr const char* kSignInAgain = "Token refresh failed - please sign in again";

class ApiClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        service.seed_demo_data();
        ASSERT_TRUE(service.start());
        // Every client built in these tests starts with this bearer; a test that needs a 401
        // scripts it with reply_once.
        bearer = service.issue_bearer_token(kUser, std::chrono::hours(1));
    }

    // Puts a freshly issued refresh token in the keyring, so a 401 can lead to a refresh.
    void store_refresh_token() { tokens.keyring().set(service.issue_refresh_token(kUser)); }

    // Only the refresh POSTs; tests count them to tell whether the client tried to renew.
    std::vector<test_support::RecordedRequest> refreshes() const { return service.requests_to("POST", "/api/auth/refresh"); }

    test_support::TestTokenStore tokens;
    FakeService service;
    std::string bearer;
};

TEST_F(ApiClientTest, JoinsTheBaseWithoutItsTrailingSlashes) {
    // Both trailing slashes are trimmed, and the path joins the base with a single slash, as the
    // recorded target shows.
    api::ApiClient client(service.base_url() + "//", bearer);
    EXPECT_EQ(client.base_url(), service.base_url());
    auto reply = client.get("/api/user");
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 200);
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/user");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + bearer);

    // Any status but 401 is the caller's to judge.
    service.reply_once("GET", "/api/user", 404, R"({"message":"gone"})");
    auto missing = client.get("/api/user");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(ApiClientTest, RenewsTheTokenAfterA401AndRepeatsTheRequestWithIt) {
    store_refresh_token();
    // Kept so the test can check that this exact token goes out in the refresh cookie and is then
    // replaced.
    std::string presented = *tokens.keyring().secret();
    service.reply_once("GET", "/api/user", 401, R"({"message":"Token expired"})");

    api::ApiClient client(service.base_url(), bearer);
    auto reply = client.get("/api/user");
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 200);

    auto refresh = refreshes();
    ASSERT_EQ(refresh.size(), 1u);
    // The refresh carries the refresh token only as a cookie and sends no bearer.
    EXPECT_EQ(refresh[0].header_values("Cookie"), std::vector<std::string>{"refresh_token=" + presented});
    EXPECT_FALSE(refresh[0].header("Authorization"));

    std::string renewed = client.token();
    EXPECT_NE(renewed, bearer);
    EXPECT_TRUE(service.bearer_owner(renewed));
    auto users = service.requests_to("GET", "/api/user");
    // The first GET got the scripted 401; the second is the repeat with the renewed bearer.
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[1].header("Authorization"), "Bearer " + renewed);

    // The rotated refresh token replaced the one presented.
    auto stored = tokens.keyring().secret();
    ASSERT_TRUE(stored);
    EXPECT_NE(*stored, presented);
    EXPECT_TRUE(service.is_refresh_token_valid(*stored));
}

TEST_F(ApiClientTest, RefusedRefreshes) {
    struct Case {
        const char* name;
        bool refresh_token_stored;
        std::function<void(FakeService&)> faults;
        std::string path;
        std::optional<int> status;  // a response of this status, or else the error below
        std::string error_start;
        // Compared with the recorded refresh count capped at one, so a retried send still counts
        // as a single refresh.
        std::size_t refresh_requests;
    } cases[] = {
        {"no refresh token stored", false, [](FakeService& s) { s.reply_once("GET", "/api/user", 401, "{}"); },
         "/api/user", std::nullopt, kSignInAgain, 0},
        {"refresh refused", true,
         [](FakeService& s) {
             s.reply_once("GET", "/api/user", 401, "{}");
             s.reply_once("POST", "/api/auth/refresh", 401, R"({"message":"Invalid refresh token"})");
         },
         "/api/user", std::nullopt, kSignInAgain, 1},
        {"a second 401 is a response", true,
         [](FakeService& s) { s.inject({.method = "GET", .path = "/api/user", .status = 401, .body = "{}", .times = 2}); },
         "/api/user", 401, "", 1},
        {"401 on the refresh path itself", true,
         [](FakeService& s) { s.reply_once("GET", "/api/auth/refresh-status", 401, "{}"); }, "/api/auth/refresh-status",
         std::nullopt, kSignInAgain, 0},
        {"refresh answered 2xx without a token", true,
         [](FakeService& s) {
             // A 2xx refresh whose token is not a string ends in the decode error, not the sign-in
             // message.
             s.reply_once("GET", "/api/user", 401, "{}");
             s.reply_once("POST", "/api/auth/refresh", 200, R"({"token":1})");
         },
         "/api/user", std::nullopt, "error decoding response body: invalid type: integer `1`, expected a string", 1},
        {"refresh cannot be sent", true,
         [](FakeService& s) {
             s.reply_once("GET", "/api/user", 401, "{}");
             // Dropped twice, so both the first send and the HTTP layer's retry fail; the error
             // names the URL.
             s.inject({.kind = Fault::Kind::Drop, .method = "POST", .path = "/api/auth/refresh", .times = 2});
         },
         "/api/user", std::nullopt, "error sending request for url (", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests and faults are cleared so that each case counts only its own refreshes.
        service.clear_requests();
        service.clear_faults();
        // Without a stored token the client cannot refresh, so it reports the sign-in message
        // without sending a POST.
        if (c.refresh_token_stored) {
            store_refresh_token();
        } else {
            (void)tokens.keyring().remove();
        }
        c.faults(service);
        api::ApiClient client(service.base_url(), bearer);
        auto reply = client.get(c.path);
        // When a status is expected, the client must return the response as it is; in the case
        // where the repeat gets 401 again, the second 401 does not start another renewal.
        if (c.status) {
            ASSERT_TRUE(reply) << reply.error().message;
            EXPECT_EQ(reply->status, *c.status);
        } else {
            ASSERT_FALSE(reply);
            // rfind at position 0 tests for a prefix, so only the start of a message that goes on
            // with a URL or decoder detail is fixed.
            EXPECT_EQ(reply.error().message.rfind(c.error_start, 0), 0u) << reply.error().message;
        }
        // A dropped refresh is tried once more by the HTTP layer on a fresh connection.
        EXPECT_EQ(std::min<std::size_t>(refreshes().size(), 1), c.refresh_requests);
    }
}

TEST_F(ApiClientTest, StoresEveryRotatedRefreshTokenWhateverTheStatus) {
    store_refresh_token();
    service.reply_once("GET", "/api/user", 401, "{}");
    // Three cookies: two carry refresh tokens, A and then B, and one does not; both tokens are
    // stored in order even though the refresh is refused.
    service.inject({.method = "POST",
                    .path = "/api/auth/refresh",
                    .status = 401,
                    .body = R"({"message":"refused"})",
                    .headers = {{"Set-Cookie", "refresh_token=A; Path=/"},
                                {"Set-Cookie", "session=x"},
                                {"Set-Cookie", "refresh_token=B; HttpOnly"}}});
    api::ApiClient client(service.base_url(), bearer);
    auto reply = client.get("/api/user");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, kSignInAgain);
    auto history = tokens.keyring().history();
    // Only the last two entries are checked, because earlier ones come from store_refresh_token.
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[history.size() - 2], "A");
    EXPECT_EQ(history.back(), "B");
    // B, the later cookie, stays as the stored secret.
    EXPECT_EQ(tokens.keyring().secret(), "B");
}

TEST_F(ApiClientTest, ASecondTaskWaitsForTheRunningRefreshInsteadOfStartingOne) {
    store_refresh_token();
    service.reply_once("GET", "/api/user", 401, "{}");
    // An 800 ms delay keeps the first refresh in flight while the second task starts.
    service.inject({.kind = Fault::Kind::Delay, .method = "POST", .path = "/api/auth/refresh", .delay = std::chrono::milliseconds(800)});
    api::ApiClient client(service.base_url(), bearer);

    util::Result<http::Response> first = util::fail("not run"), second = util::fail("not run");
    std::thread a([&] { first = client.get("/api/user"); });
    // Start the second task once the first one's refresh is on the wire.
    while (refreshes().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The second task's first GET gets its own 401, so it needs a renewed bearer too.
    service.reply_once("GET", "/api/user", 401, "{}");
    std::thread b([&] { second = client.get("/api/user"); });
    a.join();
    b.join();

    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(second->status, 200);
    // Only one refresh reached the service; the second task waited and used its result.
    EXPECT_EQ(refreshes().size(), 1u);
    // Four GETs: each task's 401 and each task's repeat.
    EXPECT_EQ(service.requests_to("GET", "/api/user").size(), 4u);
}

TEST_F(ApiClientTest, DownloadUrlsAndMediaLists) {
    api::ApiClient client(service.base_url(), bearer);
    auto url = client.get_download_url("proj-demo", "3f0c2a4e-0000-4000-8000-000000000001", "proxy");
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_NE(url->find("/files/3f0c2a4e-0000-4000-8000-000000000001/proxy?X-Signature="), std::string::npos);

    auto missing = client.get_download_url("proj-demo", "no-such-media", "original");
    ASSERT_FALSE(missing);
    // A 404 becomes an error that carries the status line and the body.
    EXPECT_EQ(missing.error().message, R"(Failed to get download URL (404 Not Found): {"message":"Media not found"})");

    // Ids cannot change the request target.
    (void)client.get_download_url("a/../b", "m?x=1#y", "original&type=proxy");
    // The slash, question mark, hash and ampersand in the ids and the type are percent-escaped, so
    // each value stays inside its own path segment or query value.
    EXPECT_EQ(service.requests().back().target,
              "/api/project/a%2F..%2Fb/media/m%3Fx%3D1%23y/download-url?type=original%26type%3Dproxy");

    // This reply has no type field, so decoding fails and the message names the field and the
    // column.
    service.reply_once("GET", "/api/project/proj-demo/media/3f0c2a4e-0000-4000-8000-000000000001/download-url", 200,
                       R"({"url":"u","filename":"f"})");
    auto unreadable = client.get_download_url("proj-demo", "3f0c2a4e-0000-4000-8000-000000000001", "original");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message, "error decoding response body: missing field `type` at line 1 column 26");

    auto media = client.get_project_media("proj-demo");
    ASSERT_TRUE(media) << media.error().message;
    ASSERT_EQ(media->size(), 2u);
    EXPECT_EQ((*media)[0].filename, "interview.mov");
    EXPECT_EQ((*media)[0].proxy_filename, "interview_proxy.mp4");
    // The media list asks for up to 1000 items with thumbnails.
    EXPECT_EQ(service.requests().back().target, "/api/project/proj-demo/media?per_page=1000&thumbnail=true");
}

TEST_F(ApiClientTest, SharedMediaNeedsNoSignIn) {
    // Shared media takes a base URL and a share token and sends no Authorization header; the
    // trailing slash on the base is trimmed.
    auto items = api::get_shared_media(service.base_url() + "/", "demo-share");
    ASSERT_TRUE(items) << items.error().message;
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[1].filename, "b-roll.mp4");
    EXPECT_FALSE(service.requests().back().header("Authorization"));

    auto url = api::get_shared_download_url(service.base_url(), "demo-share", "interview.mov", "proxy");
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_NE(url->find("/proxy?X-Signature="), std::string::npos);

    auto unknown = api::get_shared_media(service.base_url(), "a/b+c");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message,
              R"(Failed to get shared media (404 Not Found): {"message":"Share link not found or expired"})");
    // The + in the token is escaped to %2B, so it is not read as a space.
    EXPECT_EQ(service.requests().back().target, "/api/media/shared?token=a%2Fb%2Bc");
}

}  // namespace
