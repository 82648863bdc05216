/*
 * Tests the connection commands against a ServiceFixture that runs a fake VantaClip service with a
 * signed-in app: comparing versions, the outcomes of test_api_connection, refreshing the token
 * before a request and after a 401, keeping the refresh token from other endpoints and redirects,
 * and the agent version check. reply_once and inject script the fake service's next replies or
 * faults, so each step meets a chosen answer.
 */
#include <gtest/gtest.h>

#include "auth/token_store.h"
#include "commands/connection.h"
#include "json/writer.h"
#include "service_fixture.h"

using namespace commands::connection;
using test_support::Fault;
using test_support::ServiceFixture;

// version_lower(version, minimum) is true when the version is below the minimum. A shorter minimum
// matching the leading parts ("0.1") is not higher; minima with letters, empty parts or plus signs
// still count as higher; "99999999999.0" does not.
TEST(Versions, ComparisonTable) {
    struct Case {
        const char* version;
        const char* minimum;
        bool lower;
    };
    const Case cases[] = {
        {"0.1.13", "0.1.14", true},   {"0.1.13", "0.1.13", false}, {"0.1.13", "0.1", false},
        {"0.1.13", "0.0.99", false},  {"0.1.13", "0.2.0-beta", true}, {"0.1.13", "1.x.0", true},
        {"0.1.13", "0..2", true},    {"0.1.13", "+0.1.+14", true}, {"", "0.0.1", true},
        {"0.1.13", "99999999999.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(version_lower(c.version, c.minimum), c.lower) << c.minimum;
    test_support::RecordingAppHandle app;
    app.set_version("0.1.13");
    // Without a minimum no update is required; "0.2" is above "0.1.13".
    EXPECT_FALSE(compute_update_required(app, std::nullopt));
    EXPECT_TRUE(compute_update_required(app, "0.2"));
}

TEST(ConnectionTest, Outcomes) {
    ServiceFixture f;
    auto& app = *f.app.handle;
    app.set_version("0.1.13");
    f.service.config().min_agent_version = "0.2.0";
    auto bearer = f.sign_in_directly();
    // The trailing slash on the base URL still reaches /api/auth; the service's minimum "0.2.0" is
    // above the app's 0.1.13, so update_required is true.
    auto ok = test_api_connection(*f.app.state, app, f.service.base_url() + "/", bearer);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(json::dump(to_json(*ok)), R"({"status":"success","min_agent_version":"0.2.0","update_required":true})");

    // A non-200 answer is not an error: its code comes back as the status text.
    f.service.reply_once("GET", "/api/auth", 204, "");
    EXPECT_EQ(test_api_connection(*f.app.state, app, f.service.base_url(), bearer)->status, "HTTP 204");

    // A 200 that is not the service's answer is no success.
    for (const char* body : {"not json", "{}", R"({"data":null})", R"({"data":"ok"})", "[1]"}) {
        SCOPED_TRACE(body);
        // None of these bodies is a JSON object with an object under "data", so each 200 is
        // rejected.
        f.service.reply_once("GET", "/api/auth", 200, body, "text/plain");
        auto odd = test_api_connection(*f.app.state, app, f.service.base_url(), bearer);
        ASSERT_FALSE(odd);
        EXPECT_TRUE(odd.error().message.starts_with(
            "Request failed: the address answered, but not as the VantaClip service ("))
            << odd.error().message;
    }
    // With no minimum in the reply, min_agent_version is null and no update is required, even
    // though the fixture's config sets one.
    f.service.reply_once("GET", "/api/auth", 200, R"({"data":{}})");
    auto plain = test_api_connection(*f.app.state, app, f.service.base_url(), bearer);
    EXPECT_EQ(json::dump(to_json(*plain)), R"({"status":"success","min_agent_version":null,"update_required":false})");

    // A key that is not a JWT is sent with the Basic scheme, as the recorded Authorization header
    // shows.
    f.service.add_api_key("key-abc");
    EXPECT_EQ(test_api_connection(*f.app.state, app, f.service.base_url(), "key-abc")->status, "success");
    EXPECT_EQ(f.service.requests_to("GET", "/api/auth").back().header("Authorization"), "Basic key-abc");

    // Nothing listens on port 1, so the request fails and that is returned as an error, not as a
    // status.
    auto failed = test_api_connection(*f.app.state, app, "http://127.0.0.1:1", bearer);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("Request failed: "));
}

TEST(ConnectionTest, RefreshesProactivelyAndAfter401) {
    ServiceFixture f;
    auto& app = *f.app.handle;
    // 299 seconds left: refreshed before the request; the new token is stored.
    auto soon = f.sign_in_directly(std::chrono::seconds(299));
    auto r = test_api_connection(*f.app.state, app, f.service.base_url(), soon);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "success");
    EXPECT_NE(f.api_key(), soon);
    EXPECT_EQ(f.service.requests_to("POST", "/api/auth/refresh").size(), 1u);

    // More than 300 seconds left, also after a long stall of a busy machine:
    // no refresh.
    f.service.clear_requests();
    // 320 seconds is above the 300-second margin, so no refresh is made before the request.
    auto later = f.service.issue_bearer_token(test_support::kUserEmail, std::chrono::seconds(320));
    EXPECT_EQ(test_api_connection(*f.app.state, app, f.service.base_url(), later)->status, "success");
    EXPECT_TRUE(f.service.requests_to("POST", "/api/auth/refresh").empty());

    // (A refused token renewed after the 401: commands/token_renewal_test.cpp.)
    // 401 on the retry is reported as the status.
    f.service.inject(Fault{.kind = Fault::Kind::Reply, .method = "GET", .path = "/api/auth", .status = 401,
                           .body = "{}", .times = 2});
    EXPECT_EQ(test_api_connection(*f.app.state, app, f.service.base_url(), later)->status, "HTTP 401");

    // No refresh token: auth_failed.
    f.tokens.store().remove();
    f.service.reply_once("GET", "/api/auth", 401, "{}");
    auto refused = test_api_connection(*f.app.state, app, f.service.base_url(), "");
    EXPECT_EQ(json::dump(to_json(*refused)), R"({"status":"auth_failed","min_agent_version":null,"update_required":false})");
}

TEST(ConnectionTest, NeverSendsTheRefreshTokenToAnotherEndpoint) {
    ServiceFixture f;
    test_support::FakeService other;
    ASSERT_TRUE(other.start());
    f.sign_in_directly();
    // The other service is not the configured endpoint: the result is auth_failed and neither
    // service receives a refresh request.
    auto r = test_api_connection(*f.app.state, *f.app.handle, other.base_url(), "expired-or-foreign");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "auth_failed");
    EXPECT_TRUE(other.requests_to("POST", "/api/auth/refresh").empty());
    EXPECT_TRUE(f.service.requests_to("POST", "/api/auth/refresh").empty());
    other.stop();
}

// An answer reached through a redirect to another origin is not the
// service's: the test fails there, and that origin receives nothing.
TEST(ConnectionTest, ARedirectToAnotherOriginIsNoSuccess) {
    ServiceFixture f;
    test_support::FakeService elsewhere;
    ASSERT_TRUE(elsewhere.start());
    auto bearer = f.sign_in_directly();
    // The 302 points to another origin; the request must fail rather than follow it.
    f.service.inject(Fault{.kind = Fault::Kind::Reply,
                           .method = "GET",
                           .path = "/api/auth",
                           .status = 302,
                           .body = "",
                           .headers = {{"Location", elsewhere.base_url() + "/api/agent/version"}}});
    auto r = test_api_connection(*f.app.state, *f.app.handle, f.service.base_url(), bearer);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("Request failed: ")) << r.error().message;
    EXPECT_NE(r.error().message.find("redirected the request to another address"), std::string::npos);
    // The other origin got no request of any kind, not only no token.
    EXPECT_TRUE(elsewhere.requests().empty());
    elsewhere.stop();
}

// check_agent_version asks the version endpoint without an Authorization header and gives true
// when the app is below the service's minimum. An empty object, a 500 or an unreachable endpoint
// give false, while an HTML answer gives no value.
TEST(AgentVersion, Outcomes) {
    ServiceFixture f;
    auto& app = *f.app.handle;
    app.set_version("0.1.13");
    f.service.config().min_version = "0.1.14";
    EXPECT_EQ(check_agent_version(*f.app.state, app), true);
    EXPECT_TRUE(f.service.requests_to("GET", "/api/agent/version").back().header("Authorization") == std::nullopt);
    f.service.reply_once("GET", "/api/agent/version", 200, "{}");
    EXPECT_EQ(check_agent_version(*f.app.state, app), false);
    f.service.reply_once("GET", "/api/agent/version", 500, "{}");
    EXPECT_EQ(check_agent_version(*f.app.state, app), false);
    f.service.reply_once("GET", "/api/agent/version", 200, "<html></html>", "text/html");
    EXPECT_FALSE(check_agent_version(*f.app.state, app).has_value());
    // The endpoint is read from the shared settings, changed here under their lock, so the next
    // check goes to an address where nothing listens.
    f.app.state->settings->lock()->api_endpoint = "http://127.0.0.1:1";
    EXPECT_EQ(check_agent_version(*f.app.state, app), false);
}
