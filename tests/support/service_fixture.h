#pragma once
// The fake service on 127.0.0.1 seeded with one user, a real AppState whose
// settings point at it, and a private refresh-token store.
#include <memory>
#include <string>

#include "app_fixture.h"
#include "auth/token_store.h"
#include "fake_service.h"
#include "fake_service_token_store.h"

namespace test_support {

inline const char* kUserEmail = "ann@example.com";
inline const char* kUserPassword = "secret";

struct ServiceFixture {
    FakeService service;
    AppFixture app;
    TestTokenStore& tokens = app.tokens;

    ServiceFixture() {
        service.add_user(FakeUser{.id = "u1",
                                  .email = kUserEmail,
                                  .password = kUserPassword,
                                  .name = "Ann",
                                  .avatar = "https://cdn.example.com/ann.png",
                                  .accounts = {{"acc-1", "Studio", "admin"}, {"acc-2", "Agency", "member"}}});
        if (!service.start()) std::abort();
        auto settings = app.state->settings->lock();
        settings->api_endpoint = service.base_url();
    }
    ~ServiceFixture() { service.stop(); }

    // Signs the user in behind the page's back: a bearer token in the
    // settings and a refresh token in the store.
    std::string sign_in_directly(std::chrono::seconds lifetime = std::chrono::seconds(3600)) {
        std::string bearer = service.issue_bearer_token(kUserEmail, lifetime);
        tokens.store().store(service.issue_refresh_token(kUserEmail));
        app.state->settings->lock()->api_key = bearer;
        return bearer;
    }
    std::string api_key() { return app.state->settings->lock()->api_key; }
};

}  // namespace test_support
