/*
 * Runs the sign-in, second-factor, account-switch, sign-out and user-info commands against the
 * local test service from ServiceFixture. Each test checks the command's result and also what ends
 * up in the stored settings, the token store and the service's request log. reply_once and inject
 * override the service's normal answer for the matching requests, which lets a test pick the
 * failure it needs. Every test builds its own fixture, so no stored state, token or pending
 * override carries into another test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "auth/token_store.h"
#include "eventually.h"
#include "commands/session.h"
#include "json/writer.h"
#include "service_fixture.h"

using namespace commands::session;
using test_support::Fault;
using test_support::ServiceFixture;

// How the error text is chosen. A JSON message is used as is. An HTML page becomes a generic
// server error. Plain text is used as is. A non-string message returns the raw body. An empty body
// gives the status code and reason. A huge body is cut to 300 characters and the rest counted:
// 10485760 bytes minus the 300 kept is 10485460.
TEST(SignIn, OutcomesOfThePasswordStep) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string content_type;
        std::string error;
    };
    const Case cases[] = {
        {"json message", 401, R"({"message":"Invalid email or password"})", "application/json",
         "Invalid email or password"},
        {"html page", 500, "<!DOCTYPE html><html><body>oops</body></html>", "text/html",
         "Server error (500): Check API logs for details"},
        {"plain text", 403, "Account locked", "text/plain", "Account locked"},
        {"numeric message", 400, R"({"message":5})", "application/json", R"({"message":5})"},
        {"empty body", 401, "", "text/plain", "Sign in refused by the service: 401 Unauthorized without a message"},
        {"empty 500", 500, "", "text/plain",
         "Sign in refused by the service: 500 Internal Server Error without a message"},
        {"huge plain text", 403, std::string(10 * 1024 * 1024, 'x'), "text/plain",
         std::string(300, 'x') + "... (10485460 bytes cut)"},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so a reply_once that went unused cannot leak into the next
        // case.
        ServiceFixture f;
        f.service.reply_once("POST", "/api/auth", c.status, c.body, c.content_type);
        auto result = sign_in(*f.app.state, test_support::kUserEmail, test_support::kUserPassword);
        EXPECT_FALSE(result.success) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_FALSE(result.requires_2fa);
        // No failure stores a session key.
        EXPECT_EQ(f.api_key(), "") << c.name;
    }
}

// The result fields come from the service's default user, and the stored api_key is the very token
// the result returned.
TEST(SignIn, StoresTheSessionAndTheRefreshToken) {
    ServiceFixture f;
    auto result = sign_in(*f.app.state, test_support::kUserEmail, test_support::kUserPassword);
    ASSERT_TRUE(result.success) << result.error.value_or("");
    ASSERT_TRUE(result.token);
    EXPECT_EQ(result.user_name, "Ann");
    EXPECT_EQ(result.account_id, "acc-1");
    EXPECT_EQ(result.account_name, "Studio");
    EXPECT_FALSE(result.error);

    auto stored = f.app.stored_settings();
    EXPECT_EQ(stored.api_key, *result.token);
    EXPECT_EQ(stored.user_email, test_support::kUserEmail);
    EXPECT_EQ(stored.user_avatar, "https://cdn.example.com/ann.png");
    EXPECT_EQ(stored.default_project_id, "acc-1");  // was empty
    auto refresh = f.tokens.store().get();
    ASSERT_TRUE(refresh);
    // The stored refresh token must be one the service still accepts, not just any string.
    EXPECT_TRUE(f.service.is_refresh_token_valid(*refresh));

    auto json = to_json(result);
    // Nine keys, and the serialised text begins with success and then token, so the key order is
    // fixed.
    EXPECT_EQ(json.size(), 9u);
    EXPECT_TRUE(json::dump(json).starts_with("{\"success\":true,\"token\":\""));
}

// An empty endpoint fails before any request is sent. "///" fails with the generic prefix.
// Trailing slashes on a working endpoint are trimmed, so exactly one POST reaches /api/auth.
TEST(SignIn, EndpointProblemsAndUnreadableReplies) {
    {
        ServiceFixture f;
        f.app.state->settings->lock()->api_endpoint = "";
        auto r = sign_in(*f.app.state, "a", "b");
        EXPECT_EQ(r.error, "API endpoint not configured");
        EXPECT_TRUE(f.service.requests().empty());
    }
    {
        ServiceFixture f;
        f.app.state->settings->lock()->api_endpoint = "///";
        auto r = sign_in(*f.app.state, "a", "b");
        ASSERT_TRUE(r.error);
        EXPECT_TRUE(r.error->starts_with("Sign in failed: ")) << *r.error;
    }
    {
        ServiceFixture f;
        f.app.state->settings->lock()->api_endpoint = f.service.base_url() + "//";
        auto r = sign_in(*f.app.state, test_support::kUserEmail, test_support::kUserPassword);
        EXPECT_TRUE(r.success);
        EXPECT_EQ(f.service.requests_to("POST", "/api/auth").size(), 1u);
    }
    // A numeric id, a null 2fa_required, an HTML body and a duplicated token key are each refused
    // as unreadable, even with a 200 status.
    for (const char* body : {R"({"id":5,"token":"t"})", R"({"token":"t","2fa_required":null})", "<html>",
                             R"({"token":"a","token":"b"})"}) {
        ServiceFixture f;
        f.service.reply_once("POST", "/api/auth", 200, body);
        auto r = sign_in(*f.app.state, "a", "b");
        ASSERT_TRUE(r.error) << body;
        EXPECT_TRUE(r.error->starts_with("Sign in failed: ")) << *r.error;
        EXPECT_EQ(f.api_key(), "");
    }
    // A 2xx reply without a usable token is a failed sign-in: nothing is
    // stored, not even the refresh token the reply set.
    for (const char* body : {R"({"name":"x"})", "{}", R"({"data":{}})", "[]", R"({"token":""})",
                             R"({"2fa_required":true})"}) {
        ServiceFixture f;
        // The reply also sets a refresh cookie, so the test can show that a reply without a token
        // does not store it.
        f.service.inject(Fault{.kind = Fault::Kind::Reply, .method = "POST", .path = "/api/auth", .status = 200,
                               .body = body, .headers = {{"Set-Cookie", "refresh_token=rt-1; Path=/"}}});
        auto r = sign_in(*f.app.state, "a", "b");
        EXPECT_FALSE(r.success) << body;
        EXPECT_FALSE(r.token) << body;
        EXPECT_EQ(r.error, "Sign in failed: the service's reply carries no session token") << body;
        EXPECT_EQ(f.api_key(), "");
        EXPECT_FALSE(f.tokens.store().get()) << body;
    }
}

// The password step for a two-factor user returns requires_2fa and a token for the next step, but
// it stores neither a session key nor a refresh token.
TEST(SignIn, SecondFactor) {
    ServiceFixture f;
    f.service.add_user({.id = "u2", .email = "two@example.com", .password = "pw", .name = "Two", .two_factor = true,
                        .otp_code = "654321", .accounts = {{"acc-9", "Nine", "admin"}}});
    auto first = sign_in(*f.app.state, "two@example.com", "pw");
    EXPECT_FALSE(first.success);
    EXPECT_TRUE(first.requires_2fa);
    ASSERT_TRUE(first.token);
    EXPECT_EQ(f.api_key(), "");
    EXPECT_FALSE(f.tokens.store().get());

    auto wrong = sign_in_2fa(*f.app.state, *first.token, "000000");
    EXPECT_FALSE(wrong.success);
    EXPECT_EQ(wrong.error, "Invalid verification code");

    // A JSON message is passed through. A non-JSON 400 falls back to the default wording also seen
    // for a wrong code.
    f.service.reply_once("POST", "/api/auth/otp", 400, R"({"message":"Code expired"})");
    EXPECT_EQ(sign_in_2fa(*f.app.state, *first.token, "654321").error, "Code expired");
    f.service.reply_once("POST", "/api/auth/otp", 400, "<html>", "text/html");
    EXPECT_EQ(sign_in_2fa(*f.app.state, *first.token, "654321").error, "Invalid verification code");

    // Without an override, the service accepts the code, and the bearer and the refresh token are
    // stored.
    auto ok = sign_in_2fa(*f.app.state, *first.token, "654321");
    ASSERT_TRUE(ok.success) << ok.error.value_or("");
    EXPECT_EQ(f.api_key(), *ok.token);
    EXPECT_EQ(f.app.stored_settings().default_project_id, "");  // only the password step sets it
    EXPECT_TRUE(f.tokens.store().get());

    // A 2xx reply without a token fails and leaves the key stored by the earlier success in place.
    f.service.reply_once("POST", "/api/auth/otp", 200, "{}");
    EXPECT_EQ(sign_in_2fa(*f.app.state, *first.token, "654321").error,
              "2FA verification failed: the service's reply carries no session token");
    EXPECT_EQ(f.api_key(), *ok.token);

    // With the endpoint pointed away from the test service, the failure still carries the 2FA
    // prefix.
    f.app.state->settings->lock()->api_endpoint = "http://127.0.0.1:1";
    auto failed = sign_in_2fa(*f.app.state, "jwt", "1");
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->starts_with("2FA verification failed: ")) << *failed.error;
}

// The result always reports the avatar from the auth reply. The stored avatar follows the
// /api/user request: a 404 stores none, while two dropped requests still leave the reply's avatar
// stored.
TEST(SignIn, AvatarRequestDecidesTheStoredAvatar) {
    ServiceFixture f;
    f.service.inject(Fault{.kind = Fault::Kind::Reply, .method = "GET", .path = "/api/user", .status = 404,
                           .body = "{}"});
    auto r = sign_in(*f.app.state, test_support::kUserEmail, test_support::kUserPassword);
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.user_avatar, "https://cdn.example.com/ann.png");  // the result keeps the reply's avatar
    EXPECT_FALSE(f.app.stored_settings().user_avatar);          // 404: no avatar

    ServiceFixture g;
    g.service.inject(Fault{.kind = Fault::Kind::Drop, .method = "GET", .path = "/api/user", .times = 2});
    ASSERT_TRUE(sign_in(*g.app.state, test_support::kUserEmail, test_support::kUserPassword).success);
    EXPECT_EQ(g.app.stored_settings().user_avatar, "https://cdn.example.com/ann.png");
}

TEST(SignIn, TheAvatarRequestHoldsNoLock) {
    ServiceFixture f;
    // The avatar request is held until the service stops.
    f.service.inject(Fault{.kind = Fault::Kind::Hold, .method = "GET", .path = "/api/user"});
    std::thread signing_in([&] { (void)sign_in(*f.app.state, test_support::kUserEmail, test_support::kUserPassword); });
    // eventually polls until the held user request has reached the service, so the locks below are
    // taken while it is in flight.
    ASSERT_TRUE(test_support::eventually([&] { return !f.service.requests_to("GET", "/api/user").empty(); }));
    {
        // Both locks are free while the request is on the wire, and nothing is stored yet.
        auto settings = f.app.state->settings->lock();
        // If sign_in held either lock across the request, these lock calls would block and the
        // test would hang instead of going on.
        auto db = f.app.state->db->lock();
        EXPECT_EQ(settings->api_key, "");
    }
    // Once the held request is released, sign_in finishes and still stores a session key.
    f.service.stop();  // ends the wait
    signing_in.join();
    EXPECT_NE(f.api_key(), "");
}

TEST(AccountSwitch, SwitchRotatesAndStores) {
    ServiceFixture f;
    // With no session key, the switch fails before any request is sent.
    EXPECT_EQ(switch_account(*f.app.state, "acc-2").error().message, "Not signed in");
    EXPECT_TRUE(f.service.requests().empty());

    auto old_bearer = f.sign_in_directly();
    auto old_refresh = f.tokens.store().get();
    // A switch replaces the bearer and the refresh token, makes acc-2 the owner of the bearer and
    // stores acc-2 as the active account.
    ASSERT_TRUE(switch_account(*f.app.state, "acc-2"));
    EXPECT_NE(f.api_key(), old_bearer);
    EXPECT_EQ(f.service.bearer_owner(f.api_key())->second, "acc-2");
    EXPECT_EQ(f.app.stored_settings().active_account_id, "acc-2");
    EXPECT_NE(f.tokens.store().get(), old_refresh);  // rotated and stored
    auto request = f.service.requests_to("POST", "/api/auth/switch").back();
    EXPECT_EQ(request.body, R"({"account":"acc-2"})");
    EXPECT_TRUE(request.header("Cookie")->starts_with("refresh_token="));

    auto refused = switch_account(*f.app.state, "acc-unknown");
    ASSERT_FALSE(refused);
    // A refusal reports the status and the raw body, and the active account stays acc-2.
    EXPECT_EQ(refused.error().message, R"(Account switch failed (403 Forbidden): {"message":"Not a member of this account"})");
    EXPECT_EQ(f.app.stored_settings().active_account_id, "acc-2");

    // Two refresh cookies and an empty body: the body cannot be read, yet the last cookie,
    // "second", is stored, and the active account is left unchanged.
    f.service.inject(Fault{.kind = Fault::Kind::Reply, .method = "POST", .path = "/api/auth/switch", .status = 200,
                           .body = "{}",
                           .headers = {{"Set-Cookie", "refresh_token=first; Path=/"},
                                       {"Set-Cookie", "refresh_token=second; Path=/"}}});
    auto unreadable = switch_account(*f.app.state, "acc-1");
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().message.starts_with("Failed to parse switch response: ")) << unreadable.error().message;
    EXPECT_EQ(f.tokens.store().get(), "second");
    EXPECT_EQ(f.app.stored_settings().active_account_id, "acc-2");
}

TEST(AccountSwitch, WithoutRefreshTokenSendsNoCookie) {
    ServiceFixture f;
    // A key is set directly with nothing in the token store, so the switch request carries no
    // Cookie header.
    f.app.state->settings->lock()->api_key = f.service.issue_bearer_token(test_support::kUserEmail, std::chrono::hours(1));
    ASSERT_TRUE(switch_account(*f.app.state, "acc-2"));
    EXPECT_FALSE(f.service.requests_to("POST", "/api/auth/switch").back().header("Cookie"));
}

// Sign-out clears the key, the name, the active account, the accounts list, the cached projects
// and the refresh token, and keeps only the email.
TEST(SignOut, ClearsSessionCacheAndToken) {
    ServiceFixture f;
    ASSERT_TRUE(sign_in(*f.app.state, test_support::kUserEmail, test_support::kUserPassword).success);
    ASSERT_TRUE(get_user_info(*f.app.state));
    ASSERT_TRUE(f.app.state->db->lock()->cache_projects({{"p", "P", std::nullopt, true}}));
    EXPECT_TRUE(is_signed_in(*f.app.state));

    ASSERT_TRUE(sign_out(*f.app.state));
    EXPECT_FALSE(is_signed_in(*f.app.state));
    auto stored = f.app.stored_settings();
    EXPECT_EQ(stored.api_key, "");
    EXPECT_FALSE(stored.user_name);
    EXPECT_FALSE(stored.active_account_id);
    EXPECT_TRUE(stored.accounts.empty());
    EXPECT_EQ(stored.user_email, test_support::kUserEmail);  // kept for the next sign-in
    EXPECT_TRUE(f.app.state->db->lock()->get_cached_projects()->empty());
    EXPECT_FALSE(f.tokens.store().get());

    // A failing database: still null, still signed out in memory.
    f.app.state->settings->lock()->api_key = "t";
    ASSERT_TRUE(f.app.state->db->lock()->connection().execute("DROP TABLE settings"));
    EXPECT_TRUE(sign_out(*f.app.state));
    EXPECT_FALSE(is_signed_in(*f.app.state));
}

// Signed out, the call answers all nulls and sends no request. Signed in, the result carries the
// reply's name, while the stored name is kept because it was already present.
TEST(UserInfo, FillsOnlyWhatIsAbsent) {
    ServiceFixture f;
    auto empty = get_user_info(*f.app.state);  // signed out
    ASSERT_TRUE(empty);
    EXPECT_EQ(json::dump(to_json(*empty)), R"({"name":null,"email":null,"avatar":null})");
    EXPECT_TRUE(f.service.requests().empty());

    f.sign_in_directly();
    {
        auto s = f.app.state->settings->lock();
        s->user_name = "Kept Name";
        s->accounts = {{"a", "A", std::nullopt}, {"b", "B", std::nullopt}, {"c", "C", std::nullopt}};
    }
    auto info = get_user_info(*f.app.state);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->name, "Ann");  // the reply's
    auto stored = f.app.stored_settings();
    EXPECT_EQ(stored.user_name, "Kept Name");
    EXPECT_EQ(stored.user_email, test_support::kUserEmail);
    EXPECT_EQ(stored.active_account_id, "acc-1");
    // The stored accounts list of three is replaced by the reply's two, with the permissions taken
    // from the reply.
    ASSERT_EQ(stored.accounts.size(), 2u);
    EXPECT_EQ(stored.accounts[0].id, "acc-1");
    EXPECT_EQ(stored.accounts[1].permission, "member");

    f.service.reply_once("GET", "/api/user", 200, R"({"data":{"accounts":null}})");
    auto broken = get_user_info(*f.app.state);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with("Failed to parse user info: ")) << broken.error().message;

    f.service.reply_once("GET", "/api/user", 200, R"({"data":{"name":"Z"}})");
    ASSERT_TRUE(get_user_info(*f.app.state));
    EXPECT_EQ(f.app.stored_settings().accounts.size(), 2u);  // no list in the reply keeps the stored one

    // A 401 is not an error here: the call succeeds with no name.
    f.service.reply_once("GET", "/api/user", 401, R"({"message":"no"})");
    auto refused = get_user_info(*f.app.state);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->name);
}
