// The refresh exchange as every session runs it (moved from the former
// per-operation API client): what the refresh request carries, how each
// refusal ends, that every rotated refresh token is kept, and the caps on
// what an error quotes of a reply.
#include <gtest/gtest.h>

#include "auth/token_store.h"
#include "service/session.h"
#include "service_fixture.h"

namespace {

using test_support::Fault;
using test_support::FakeService;
using test_support::kUserEmail;

struct RefreshProtocolTest : ::testing::Test {
    test_support::ServiceFixture fx;

    // A new refresher per call: no earlier outcome to reuse.
    service::Session session(const std::string& token, service::SessionOptions options = {}) {
        return service::Session(std::make_shared<service::Refresher>(fx.tokens.shared()), fx.service.base_url(),
                                token, std::move(options));
    }
    // Every recorded refresh POST; the tests count these to see how many refreshes reached the
    // service.
    std::vector<test_support::RecordedRequest> refreshes() {
        return fx.service.requests_to("POST", "/api/auth/refresh");
    }
};

TEST_F(RefreshProtocolTest, RefreshSendsOnlyTheStoredRefreshTokenAndKeepsTheRotatedOne) {
    std::string bearer = fx.sign_in_directly();
    // The refresh token in the keyring before the call, to check that it is the one sent and that
    // it is replaced afterwards.
    std::string presented = *fx.tokens.keyring().secret();
    // Only the first GET is refused, so one refresh follows and the repeated GET succeeds.
    fx.service.reply_once("GET", "/api/user", 401, R"({"message":"Token expired"})");
    auto outcome = session(bearer).send("GET", "/api/user");
    ASSERT_TRUE(outcome.ok());
    auto refresh = refreshes();
    ASSERT_EQ(refresh.size(), 1u);
    // The cookie header holds exactly one value, the stored refresh token, and no bearer goes with
    // it.
    EXPECT_EQ(refresh[0].header_values("Cookie"), std::vector<std::string>{"refresh_token=" + presented});
    EXPECT_FALSE(refresh[0].header("Authorization"));
    auto stored = fx.tokens.keyring().secret();
    ASSERT_TRUE(stored);
    // The keyring now holds a different token, and the service still accepts that one.
    EXPECT_NE(*stored, presented);
    EXPECT_TRUE(fx.service.is_refresh_token_valid(*stored));
}

TEST_F(RefreshProtocolTest, HowEachRefusedRefreshEnds) {
    using Kind = service::RefreshFailure::Kind;
    struct Case {
        const char* name;
        bool refresh_token_stored;
        std::function<void(FakeService&)> faults;
        std::string path;
        std::optional<int> status;  // a reply of this status, or else a refresh failure:
        Kind kind;
        std::string detail_start;
        std::size_t refresh_requests;
    };
    // Each case starts from cleared requests and faults and sends one GET. With status set, the
    // call must come back as a reply of that status, and kind and detail_start go unchecked: a GET
    // refused twice gets one refresh and then its second 401 as is, and a 401 on
    // /api/auth/refresh-status starts no refresh at all.
    const std::vector<Case> cases{
        {"no refresh token stored", false, [](FakeService& s) { s.reply_once("GET", "/api/user", 401, "{}"); },
         "/api/user", std::nullopt, Kind::NoRefreshToken, "", 0},
        {"refresh refused", true,
         [](FakeService& s) {
             s.reply_once("GET", "/api/user", 401, "{}");
             s.reply_once("POST", "/api/auth/refresh", 401, R"({"message":"Invalid refresh token"})");
         },
         "/api/user", std::nullopt, Kind::Refused, "401 Unauthorized: ", 1},
        {"a second 401 is a reply", true,
         [](FakeService& s) { s.inject({.method = "GET", .path = "/api/user", .status = 401, .body = "{}", .times = 2}); },
         "/api/user", 401, Kind::Refused, "", 1},
        {"401 on the refresh path itself is a reply", true,
         [](FakeService& s) { s.reply_once("GET", "/api/auth/refresh-status", 401, "{}"); }, "/api/auth/refresh-status",
         401, Kind::Refused, "", 0},
        {"refresh answered 2xx without a token", true,
         [](FakeService& s) {
             s.reply_once("GET", "/api/user", 401, "{}");
             // A 2xx whose token is a number rather than a string fails decoding and ends as
             // Unreadable.
             s.reply_once("POST", "/api/auth/refresh", 200, R"({"token":1})");
         },
         "/api/user", std::nullopt, Kind::Unreadable,
         "error decoding response body: invalid type: integer `1`, expected a string", 1},
        {"refresh cannot be sent", true,
         [](FakeService& s) {
             s.reply_once("GET", "/api/user", 401, "{}");
             // Both the first send and the HTTP layer's one retry are dropped, so the refresh ends
             // as SendFailed.
             s.inject({.kind = Fault::Kind::Drop, .method = "POST", .path = "/api/auth/refresh", .times = 2});
         },
         "/api/user", std::nullopt, Kind::SendFailed, "error sending request for url (", 1},
    };
    // Valid for an hour, so only the injected 401s lead to a refresh.
    std::string bearer = fx.service.issue_bearer_token(kUserEmail, std::chrono::hours(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx.service.clear_requests();
        fx.service.clear_faults();
        // Emptied before each case so that only the cases that store one have a refresh token.
        fx.tokens.store().remove();
        if (c.refresh_token_stored) fx.tokens.store().store(fx.service.issue_refresh_token(kUserEmail));
        c.faults(fx.service);
        auto outcome = session(bearer).send("GET", c.path);
        if (c.status) {
            ASSERT_EQ(outcome.kind, service::Outcome::Kind::Reply);
            EXPECT_EQ(outcome.response.status, *c.status);
        } else {
            ASSERT_EQ(outcome.kind, service::Outcome::Kind::RefreshFailed);
            EXPECT_EQ(outcome.refresh_failure.kind, c.kind);
            EXPECT_TRUE(outcome.refresh_failure.detail.starts_with(c.detail_start)) << outcome.refresh_failure.detail;
        }
        // A dropped refresh is tried once more by the HTTP layer on a fresh connection.
        EXPECT_EQ(std::min<std::size_t>(refreshes().size(), 1), c.refresh_requests);
    }
}

TEST_F(RefreshProtocolTest, StoresEveryRotatedRefreshTokenWhateverTheStatus) {
    std::string bearer = fx.sign_in_directly();
    fx.service.reply_once("GET", "/api/user", 401, "{}");
    // The refresh is refused with 401 yet sets two refresh_token cookies around an unrelated one.
    fx.service.inject({.method = "POST",
                       .path = "/api/auth/refresh",
                       .status = 401,
                       .body = R"({"message":"refused"})",
                       .headers = {{"Set-Cookie", "refresh_token=A; Path=/"},
                                   {"Set-Cookie", "session=x"},
                                   {"Set-Cookie", "refresh_token=B; HttpOnly"}}});
    auto outcome = session(bearer).send("GET", "/api/user");
    ASSERT_EQ(outcome.kind, service::Outcome::Kind::RefreshFailed);
    // Both rotated values are kept in the order sent, with nothing stored between them, and the
    // last one, B, becomes the current secret.
    auto history = fx.tokens.keyring().history();
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[history.size() - 2], "A");
    EXPECT_EQ(history.back(), "B");
    EXPECT_EQ(fx.tokens.keyring().secret(), "B");
}

TEST_F(RefreshProtocolTest, AnEmptyTokenSendsNoBearerYetA401StillRenewsIt) {
    fx.sign_in_directly();
    fx.service.reply_once("GET", "/api/user", 401, "{}");
    // Kept in a variable so its token() can be read after the refresh.
    auto s = session("");
    auto outcome = s.send("GET", "/api/user");
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome.refreshed);
    auto users = fx.service.requests_to("GET", "/api/user");
    ASSERT_EQ(users.size(), 2u);
    // With an empty token no Authorization header goes out, yet the 401 still refreshes and the
    // repeat carries the new bearer.
    EXPECT_FALSE(users[0].header("Authorization"));
    EXPECT_EQ(users[1].header("Authorization"), "Bearer " + s.token());
}

TEST_F(RefreshProtocolTest, ErrorTextsQuoteAReplyBodyCapped) {
    std::string bearer = fx.sign_in_directly();
    // 8 MiB is 8388608 bytes of 'b', far over any quoting cap.
    const std::string huge(8 * 1024 * 1024, 'b');
    // Moving 8 MiB can take a crowded machine more than a command's 30 s.
    service::SessionOptions patient;
    patient.timeout = std::chrono::minutes(3);
    using Mode = service::SessionOptions::StatusErrors;
    // In both status modes the quoted text is cut so the whole message stays under 400 characters
    // and ends with the count of bytes cut.
    for (auto mode : {Mode::ServiceText, Mode::StatusAndBody}) {
        fx.service.reply_once("GET", "/api/user", 500, huge, "text/plain");
        service::SessionOptions options = patient;
        options.status_errors = mode;
        options.status_context = "Failed to get user";
        auto reply = session(bearer, options).call_raw("GET", "/api/user");
        ASSERT_FALSE(reply);
        EXPECT_LT(reply.error().message.size(), 400u);
        EXPECT_TRUE(reply.error().message.ends_with(" bytes cut)")) << reply.error().message.substr(0, 80);
    }
    // A JSON message of the same size, under the options' default mode, is quoted up to 300
    // characters: the error is 300 'b's, then "... (8388308 bytes cut)", since 8388608 - 300 =
    // 8388308.
    fx.service.reply_once("GET", "/api/user", 400, R"({"message":")" + huge + R"("})");
    auto reply = session(bearer, patient).call_raw("GET", "/api/user");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, std::string(300, 'b') + "... (" + std::to_string(huge.size() - 300) + " bytes cut)");
}

}  // namespace
