#pragma once
// The fake service on 127.0.0.1 seeded with one user, a real AppState whose
// settings point at it, and a private refresh-token store.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "auth/token_store.h"
#include "eventually.h"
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

    // The upload part PUTs the service received, in arrival order, and the
    // part number each one carried.
    std::vector<RecordedRequest> part_puts() const {
        std::vector<RecordedRequest> out;
        for (const auto& r : service.requests()) {
            if (r.method == "PUT" && r.path.starts_with("/upload/")) out.push_back(r);
        }
        return out;
    }
    static std::uint64_t part_of(const RecordedRequest& put) {
        return std::stoull(put.path.substr(put.path.rfind('/') + 1));
    }
    std::vector<std::uint64_t> put_parts() const {
        std::vector<std::uint64_t> out;
        for (const auto& put : part_puts()) out.push_back(part_of(put));
        return out;
    }

    // Every upload part PUT from now on waits at the service until released.
    void hold_part_puts() {
        service.inject(Fault{.kind = Fault::Kind::Hold, .method = "PUT", .path = "/upload/*", .times = -1});
    }
    // With part PUTs held and one upload under way: lets its parts through
    // one at a time until the `part`-th has arrived, and returns once that
    // one is held (false if it never came). The parts before it are answered,
    // so they can be confirmed.
    bool let_parts_through_until_held(std::size_t part) {
        for (std::size_t arrived = 1;; ++arrived) {
            if (!eventually([&] { return part_puts().size() == arrived && service.held() == 1; })) return false;
            if (arrived == part) return true;
            service.release_held();
        }
    }
};

}  // namespace test_support
