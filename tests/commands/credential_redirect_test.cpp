// The requests that carry a credential (the password, the second-factor code,
// the refresh token) stay on the service's origin: a redirect to another
// origin fails the call with a clear message and sends that origin nothing,
// while a redirect within the origin is followed as before.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commands/session.h"
#include "service/session.h"
#include "service_fixture.h"

namespace {

using test_support::Fault;
using test_support::ServiceFixture;

constexpr const char* kNotFollowed = "the service redirected the request to another address";

struct CallOutcome {
    bool ok = false;
    std::string error;  // the caller's message, or the refresh's own description
};

struct CredentialCall {
    const char* name;
    const char* path;
    // The message every failure of this call starts with.
    const char* error_prefix;
    // Readies the fixture, then makes the call.
    std::function<void(ServiceFixture&)> prepare;
    std::function<CallOutcome(ServiceFixture&)> call;
};

const char* kTwoFactorEmail = "two@example.com";

std::vector<CredentialCall> credential_calls() {
    return {
        {"sign-in", "/api/auth", "Sign in failed: ", [](ServiceFixture&) {},
         [](ServiceFixture& f) {
             auto r = commands::session::sign_in(*f.app.state, test_support::kUserEmail, test_support::kUserPassword);
             return CallOutcome{r.success, r.error.value_or("")};
         }},
        {"second factor", "/api/auth/otp", "2FA verification failed: ",
         [](ServiceFixture& f) {
             f.service.add_user({.id = "u2",
                                 .email = kTwoFactorEmail,
                                 .password = "pw",
                                 .two_factor = true,
                                 .accounts = {{"acc-9", "Solo", "admin"}}});
         },
         [](ServiceFixture& f) {
             // The password step itself is not redirected: only the code's request is.
             auto first = commands::session::sign_in(*f.app.state, kTwoFactorEmail, "pw");
             if (!first.requires_2fa || !first.token) return CallOutcome{false, "no second factor asked for"};
             auto r = commands::session::sign_in_2fa(*f.app.state, *first.token, "123456");
             return CallOutcome{r.success, r.error.value_or("")};
         }},
        {"refresh", "/api/auth/refresh", "", [](ServiceFixture& f) { f.sign_in_directly(std::chrono::seconds(-10)); },
         [](ServiceFixture& f) {
             service::Session session(f.app.state->refresher, f.service.base_url(), f.api_key());
             auto outcome = session.send("GET", "/api/user");
             return CallOutcome{outcome.ok(), outcome.refresh_failure.detail};
         }},
    };
}

TEST(CredentialRedirects, ARedirectToAnotherOriginFailsTheCallAndSendsItNothing) {
    for (const auto& call : credential_calls()) {
        for (int status : {302, 307, 308}) {
            SCOPED_TRACE(std::string(call.name) + ", " + std::to_string(status));
            ServiceFixture f;
            // Another port is another origin; it knows the same user and
            // would gladly answer with a session of its own.
            test_support::FakeService elsewhere;
            elsewhere.add_user({.id = "u1", .email = test_support::kUserEmail, .password = test_support::kUserPassword});
            ASSERT_TRUE(elsewhere.start());
            call.prepare(f);
            std::string refresh_token_before = f.tokens.store().get().value_or("");
            f.service.inject(Fault{.kind = Fault::Kind::Reply,
                                   .method = "POST",
                                   .path = call.path,
                                   .status = status,
                                   .body = "",
                                   .headers = {{"Location", elsewhere.base_url() + call.path}}});

            auto outcome = call.call(f);
            EXPECT_FALSE(outcome.ok);
            EXPECT_TRUE(outcome.error.starts_with(call.error_prefix)) << outcome.error;
            EXPECT_NE(outcome.error.find(kNotFollowed), std::string::npos) << outcome.error;
            EXPECT_NE(outcome.error.find("127.0.0.1:" + std::to_string(elsewhere.port())), std::string::npos)
                << outcome.error;
            EXPECT_TRUE(elsewhere.requests().empty());
            // Nothing of a session was taken up.
            EXPECT_EQ(f.tokens.store().get().value_or(""), refresh_token_before);
            EXPECT_EQ(f.service.requests_to("POST", call.path).size(), 1u);
            elsewhere.stop();
        }
    }
}

TEST(CredentialRedirects, ARedirectWithinTheOriginIsFollowed) {
    for (const auto& call : credential_calls()) {
        for (int status : {307, 308}) {
            SCOPED_TRACE(std::string(call.name) + ", " + std::to_string(status));
            ServiceFixture f;
            call.prepare(f);
            // Relative, and absolute with the same scheme, host and port.
            std::string location = status == 307 ? std::string(call.path) : f.service.base_url() + call.path;
            f.service.inject(Fault{.kind = Fault::Kind::Reply,
                                   .method = "POST",
                                   .path = call.path,
                                   .status = status,
                                   .body = "",
                                   .headers = {{"Location", location}}});

            auto outcome = call.call(f);
            EXPECT_TRUE(outcome.ok) << outcome.error;
            auto sent = f.service.requests_to("POST", call.path);
            ASSERT_EQ(sent.size(), 2u);
            // The followed request is the same request, credential and all.
            EXPECT_EQ(sent[1].body, sent[0].body);
            EXPECT_EQ(sent[1].header_values("Cookie"), sent[0].header_values("Cookie"));
        }
    }
}

}  // namespace
