// The service session against the fake service: the refresh protocol (one
// refresh in flight for the whole process, one repeat per call), the wording
// of errors per caller, and credentials only where they belong.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "service/refresh.h"
#include "auth/token_store.h"
#include "service/session.h"
#include "eventually.h"
#include "service_fixture.h"

namespace {

using test_support::Fault;
using test_support::kUserEmail;

struct SessionTest : ::testing::Test {
    test_support::ServiceFixture fx;
    std::shared_ptr<service::Refresher> refresher = fx.app.state->refresher;

    service::Session session(const std::string& token, service::SessionOptions options = {}) {
        return service::Session(refresher, fx.service.base_url() + "//", token, std::move(options));
    }
    std::size_t refresh_requests() { return fx.service.requests_to("POST", "/api/auth/refresh").size(); }
};

// Many callers, one expired bearer token, a service that rotates refresh
// tokens and refuses a used one: exactly one refresh, and every caller gets
// its answer with the new token.
TEST_F(SessionTest, ConcurrentCallersWithAnExpiredTokenShareOneRefresh) {
    fx.sign_in_directly(std::chrono::seconds(-10));
    std::string expired = fx.api_key();
    constexpr int kCallers = 24;
    std::atomic<int> ok{0};
    std::atomic<int> refreshed_callbacks{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i) {
        threads.emplace_back([&] {
            service::SessionOptions options;
            options.on_token_refreshed = [&](const std::string&) { ++refreshed_callbacks; };
            auto s = session(expired, options);
            auto reply = s.call_raw("GET", "/api/project");
            if (reply) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kCallers);
    EXPECT_EQ(refresh_requests(), 1u);
    EXPECT_EQ(refresher->refresh_requests_sent(), 1u);
    EXPECT_EQ(refreshed_callbacks.load(), kCallers);
    // The rotated refresh token is the one kept, and it is still valid.
    auto kept = fx.app.state->refresher->tokens().get();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(fx.service.is_refresh_token_valid(*kept));
}

TEST_F(SessionTest, A401RefreshesOnceAndRepeatsWithTheNewToken) {
    std::string bearer = fx.sign_in_directly();
    fx.service.reply_once("GET", "/api/user", 401, R"({"message":"expired"})");
    std::vector<std::string> handed_back;
    service::SessionOptions options;
    options.on_token_refreshed = [&](const std::string& t) { handed_back.push_back(t); };
    auto s = session(bearer, options);
    auto outcome = s.send("GET", "/api/user");
    ASSERT_EQ(outcome.kind, service::Outcome::Kind::Reply);
    EXPECT_EQ(outcome.response.status, 200);
    EXPECT_TRUE(outcome.refreshed);
    ASSERT_EQ(handed_back.size(), 1u);
    EXPECT_EQ(s.token(), handed_back[0]);
    auto users = fx.service.requests_to("GET", "/api/user");
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[1].header("Authorization"), "Bearer " + handed_back[0]);
    // The URL has exactly one "/" at the joint although the endpoint had two.
    EXPECT_EQ(users[1].target, "/api/user");
}

TEST_F(SessionTest, ASecond401AfterTheRefreshIsAnsweredAsIsWithoutAnotherRefresh) {
    std::string bearer = fx.sign_in_directly();
    fx.service.inject(Fault{.kind = Fault::Kind::Reply, .method = "GET", .path = "/api/user", .status = 401,
                            .body = R"({"message":"Project is read-only"})", .times = 2});
    auto s = session(bearer);
    auto reply = s.call_raw("GET", "/api/user");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "Project is read-only");
    EXPECT_EQ(refresh_requests(), 1u);
}

TEST_F(SessionTest, RefreshFailuresGiveTheCallersWording) {
    struct Case {
        const char* name;
        bool store_refresh_token;
        int refresh_status;  // 0: the real endpoint
        service::RefreshFailure::Kind kind;
    };
    const Case cases[] = {
        {"no refresh token", false, 0, service::RefreshFailure::Kind::NoRefreshToken},
        {"refused", true, 401, service::RefreshFailure::Kind::Refused},
        {"unreadable", true, 200, service::RefreshFailure::Kind::Unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx.app.state->refresher->tokens().remove();
        std::string bearer = fx.service.issue_bearer_token(kUserEmail, std::chrono::seconds(-5));
        if (c.store_refresh_token) fx.app.state->refresher->tokens().store(fx.service.issue_refresh_token(kUserEmail));
        if (c.refresh_status == 401) {
            fx.service.inject(Fault{.kind = Fault::Kind::Reply, .method = "POST", .path = "/api/auth/refresh",
                                    .status = 401, .body = "expired",
                                    .headers = {{"Set-Cookie", "refresh_token=rotated-anyway; Path=/"}}});
        } else if (c.refresh_status == 200) {
            fx.service.reply_once("POST", "/api/auth/refresh", 200, R"({"token": 5})");
        }
        service::SessionOptions options;
        options.refresh_failed_message = "Authentication expired. Please sign in again from Settings.";
        bool called = false;
        options.on_token_refreshed = [&](const std::string&) { called = true; };
        // A new refresher per case: no earlier outcome to reuse.
        service::Session s(std::make_shared<service::Refresher>(fx.app.state->refresher->token_store()),
                           fx.service.base_url(), bearer, options);
        auto outcome = s.send("GET", "/api/user");
        ASSERT_EQ(outcome.kind, service::Outcome::Kind::RefreshFailed);
        EXPECT_EQ(outcome.refresh_failure.kind, c.kind);
        EXPECT_EQ(s.error_for(outcome).message, "Authentication expired. Please sign in again from Settings.");
        EXPECT_EQ(s.error_for(outcome).kind, util::ErrorKind::auth_expired);
        EXPECT_FALSE(called);
        if (c.refresh_status == 401) {
            // A rotated refresh token is stored whatever the status.
            EXPECT_EQ(fx.app.state->refresher->tokens().get(), "rotated-anyway");
        }
    }
}

TEST_F(SessionTest, ErrorTextsFollowTheCallersOptions) {
    struct Case {
        int status;
        const char* body;
        service::SessionOptions::StatusErrors mode;
        const char* expected;
    };
    using Mode = service::SessionOptions::StatusErrors;
    const Case cases[] = {
        {403, R"({"message":"Project is read-only"})", Mode::ServiceText, "Project is read-only"},
        {400, R"({"message":5,"error":"bad"})", Mode::ServiceText, R"({"message":5,"error":"bad"})"},
        {400, R"({"error":"bad chunk"})", Mode::ServiceText, "bad chunk"},
        {500, "<html>oops</html>", Mode::ServiceText, "<html>oops</html>"},
        {500, "", Mode::ServiceText, ""},
        {404, "gone", Mode::StatusAndBody, "Failed to get download URL (404 Not Found): gone"},
    };
    std::string bearer = fx.sign_in_directly();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        fx.service.reply_once("GET", "/api/user", c.status, c.body);
        service::SessionOptions options;
        options.status_errors = c.mode;
        options.status_context = "Failed to get download URL";
        auto reply = session(bearer, options).call_raw("GET", "/api/user");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, c.expected);
        // Callers tell a missing thing from any other refusal by the kind.
        EXPECT_EQ(reply.error().kind, c.status == 404 ? util::ErrorKind::not_found : util::ErrorKind::service_status);
        EXPECT_EQ(reply.error().status, c.status);
    }
}

TEST_F(SessionTest, DecodesRepliesAndWordsSendFailures) {
    std::string bearer = fx.sign_in_directly();
    fx.service.reply_once("GET", "/api/user", 200, R"({"id":"u1","id":"u2"})");
    auto duplicate = session(bearer).call<service::RefreshResponse>("GET", "/api/user");
    ASSERT_FALSE(duplicate);
    EXPECT_NE(duplicate.error().message.find("error decoding response body"), std::string::npos);

    service::Session nowhere(refresher, "http://127.0.0.1:1", bearer);
    auto failed = nowhere.call_raw("GET", "/api/user");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("Request failed: ")) << failed.error().message;
    EXPECT_EQ(failed.error().kind, util::ErrorKind::connect);
}

TEST_F(SessionTest, CredentialFreeSessionsSendNoBearerAndNeverRefresh) {
    fx.sign_in_directly();
    fx.service.reply_once("GET", "/api/media/shared", 401, R"({"message":"Invalid share token"})");
    service::SessionOptions options;
    options.send_bearer = false;
    options.refresh_on_401 = false;
    service::Session s(nullptr, fx.service.base_url(), "", options);
    auto outcome = s.send("GET", "/api/media/shared?token=abc");
    ASSERT_EQ(outcome.kind, service::Outcome::Kind::Reply);
    EXPECT_EQ(outcome.response.status, 401);
    auto sent = fx.service.requests_to("GET", "/api/media/shared");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].header("Authorization"));
    EXPECT_EQ(refresh_requests(), 0u);
}

// A refresh may spend longer than its request limit in the keyring: a locked
// keyring waits on its prompt, up to its own limit, to hand out the refresh
// token or to take the rotated one. A caller that joined that refresh waits
// for its outcome (it may yet succeed) instead of giving up on a fixed
// allowance and reporting the session expired.
TEST_F(SessionTest, AJoinedRefreshIsAwaitedForAsLongAsItMayTake) {
    using namespace std::chrono_literals;
    using Held = test_support::MemorySecretStore::Held;
    // The starter's request limit (as the connection test sets one), and the
    // wait a joiner was once given: that limit and five seconds.
    constexpr auto kRequestLimit = 5s;
    constexpr auto kFormerJoinLimit = kRequestLimit + 5s;
    struct Case {
        const char* name;
        Held held;
    };
    const Case cases[] = {{"reading the refresh token", Held::Reads}, {"storing the rotated refresh token", Held::Writes}};
    auto& keyring = fx.tokens.keyring();
    keyring.set_call_limit(120s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expired = fx.sign_in_directly(-10s);
        fx.service.clear_requests();
        // A refresher of its own: no earlier outcome to reuse.
        auto shared = std::make_shared<service::Refresher>(fx.tokens.shared());
        keyring.hold(c.held);
        auto started = std::chrono::steady_clock::now();
        std::optional<std::expected<std::string, service::RefreshFailure>> first;
        std::thread starter([&] { first = shared->refresh(fx.service.base_url(), expired, kRequestLimit); });
        bool starter_held = test_support::eventually([&] { return keyring.calls_held() == 1; });

        std::atomic<bool> joining{false};
        std::atomic<bool> answered{false};
        service::SessionOptions options;
        options.on_refresh_started = [&] { joining = true; };
        service::Session joiner(shared, fx.service.base_url(), expired, options);
        std::optional<util::Result<http::Response>> reply;
        std::thread second([&] {
            reply = joiner.call_raw("GET", "/api/user");
            answered = true;
        });
        bool joined = test_support::eventually([&] { return joining.load(); });
        // The refresh is still held in the keyring past the former allowance.
        std::this_thread::sleep_until(started + kFormerJoinLimit + 1s);
        bool answered_while_held = answered.load();
        keyring.release_held();
        starter.join();
        second.join();

        EXPECT_TRUE(starter_held);
        EXPECT_TRUE(joined);
        EXPECT_FALSE(answered_while_held);
        ASSERT_TRUE(first && *first) << (first ? first->error().detail : "no outcome");
        ASSERT_TRUE(reply && *reply) << (reply ? reply->error().message : "no answer");
        EXPECT_EQ(joiner.token(), **first);
        // The joiner waited for the starter's refresh instead of sending its own.
        EXPECT_EQ(refresh_requests(), 1u);
        EXPECT_EQ(shared->refresh_requests_sent(), 1u);
    }
}

// The application's stop gives up a call in flight at once, while the
// service still holds it: the call itself, or the refresh its 401 started.
// Given up, it reads as a call given up (kind cancelled), never as an
// expired sign-in, and the stored refresh token stays. A call made after
// the stop sends nothing; a session of another application (its own
// refresher) is not stopped.
TEST_F(SessionTest, TheApplicationsStopGivesUpACallInFlightAndNeverTakesItForAnExpiredSignIn) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        const char* held_method;
        const char* held_path;
        bool expired_token;
    };
    const Case cases[] = {
        {"the call held", "GET", "/api/project", false},
        {"the refresh its 401 started held", "POST", "/api/auth/refresh", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bearer = fx.sign_in_directly(c.expired_token ? -10s : 3600s);
        const auto stored_refresh_token = fx.tokens.store().get();
        ASSERT_TRUE(stored_refresh_token);
        // Each case stops an application of its own.
        auto application = std::make_shared<service::Refresher>(fx.tokens.shared());
        fx.service.inject(Fault{.kind = Fault::Kind::Hold, .method = c.held_method, .path = c.held_path});
        std::atomic<int> refreshed{0};
        service::SessionOptions options = service::SessionOptions::refreshing(
            300s, [&](const std::string&) { ++refreshed; });
        service::Session held_session(application, fx.service.base_url(), bearer, options);
        auto call = std::async(std::launch::async, [&] { return held_session.send("GET", "/api/project"); });
        ASSERT_TRUE(test_support::eventually([&] { return fx.service.held() == 1; }));

        application->stop_signal()->raise();
        const bool given_up = call.wait_for(60s) == std::future_status::ready;
        const std::size_t still_held = fx.service.held();
        fx.service.release_held();
        ASSERT_TRUE(given_up) << "the call waited for the service";
        EXPECT_EQ(still_held, 1u);

        auto outcome = call.get();
        ASSERT_EQ(outcome.kind, service::Outcome::Kind::SendFailed);
        EXPECT_EQ(outcome.send_error.kind, http::SendError::Kind::Aborted);
        auto error = held_session.error_for(outcome);
        EXPECT_TRUE(error.is(util::ErrorKind::cancelled)) << error.message;
        EXPECT_EQ(refreshed.load(), 0);
        EXPECT_EQ(fx.tokens.store().get(), stored_refresh_token);

        // After the stop nothing more is sent, not even a refresh.
        fx.service.clear_requests();
        service::Session later(application, fx.service.base_url(), bearer, options);
        EXPECT_EQ(later.send("GET", "/api/project").kind, service::Outcome::Kind::SendFailed);
        EXPECT_TRUE(fx.service.requests().empty());

        // Another application's sessions go on.
        fx.sign_in_directly();
        service::Session other(refresher, fx.service.base_url(), fx.api_key(), options);
        EXPECT_TRUE(other.send("GET", "/api/project").ok());
    }
}

}  // namespace
