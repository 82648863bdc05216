/*
 * Tests that commands::settings::try_refresh_token trades a stored refresh token for a new bearer
 * token and keeps the settings unchanged whenever that fails. The fixture starts a fake service
 * and saves settings to a database in a temporary directory with the api key "old-token". It then
 * builds the app state from those settings. The success test checks that the new token reached the
 * in-memory settings and the reopened database, and that the keyring holds a refresh token the
 * service still accepts. The failure test runs a table of faults and checks the outcome, the
 * request count and the untouched key of each.
 */
#include "commands/token_refresh.h"

#include <gtest/gtest.h>

#include "fake_service.h"
#include "fake_service_token_store.h"
#include "recording_app_handle.h"
#include "temp_dir.h"

namespace {

using test_support::FakeService;

constexpr const char* kUser = "demo@vantaclip.test";

class TokenRefreshTest : public ::testing::Test {
protected:
    void SetUp() override {
        service.seed_demo_data();
        ASSERT_TRUE(service.start());
        auto db = store::Database::open_in(data.path());
        ASSERT_TRUE(db) << db.error().message;
        auto settings = config::settings::AppSettings::make_default();
        settings.api_endpoint = service.base_url();
        settings.api_key = "old-token";
        ASSERT_TRUE(db->save_settings(settings));
        // The state is built from the same settings just saved, so the in-memory and the stored
        // key both start as "old-token".
        state = state::AppState::make(std::make_shared<test_support::RecordingAppHandle>(data.path()), std::move(*db),
                                    settings);
    }

    // Reads the key through a freshly opened Database, so the check sees what was persisted, not
    // the state's in-memory copy.
    std::string stored_api_key() {
        auto reopened = store::Database::open_in(data.path());
        EXPECT_TRUE(reopened);
        return reopened->load_settings()->api_key;
    }

    test_support::TestTokenStore tokens;
    test_support::TempDir data;
    FakeService service;
    std::shared_ptr<state::AppState> state;
    // The ten-second timeout bounds how long any request to the fake service can wait.
    http::Client client{http::ClientOptions{.timeout = std::chrono::seconds(10)}};
};

TEST_F(TokenRefreshTest, NewTokenGoesIntoTheSettingsAndTheDatabase) {
    ASSERT_TRUE(tokens.keyring().set(service.issue_refresh_token(kUser)));
    auto token = commands::settings::try_refresh_token(client, service.base_url(), "proactive", *state);
    ASSERT_TRUE(token);
    EXPECT_TRUE(service.bearer_owner(*token));
    EXPECT_EQ(state->settings->lock()->api_key, *token);
    EXPECT_EQ(stored_api_key(), *token);
    // The keyring's secret is checked for validity, not compared with the issued token, because
    // the refresh rotates it.
    EXPECT_TRUE(service.is_refresh_token_valid(*tokens.keyring().secret())) << "the rotated refresh token is stored";
}

TEST_F(TokenRefreshTest, EveryFailureIsNoneAndLeavesTheSettingsAlone) {
    struct Case {
        const char* name;
        bool refresh_token_stored;
        std::function<void(FakeService&)> faults;
        std::size_t requests;
        // Only compared when set: the 2xx case without an access token still expects the refresh
        // token from its Set-Cookie header to be kept.
        std::optional<std::string> stored_after = std::nullopt;  // the refresh token kept afterwards
    } cases[] = {
        {"no refresh token: no request", false, [](FakeService&) {}, 0},
        {"refused", true, [](FakeService& s) { s.reply_once("POST", "/api/auth/refresh", 401, R"({"message":"no"})"); }, 1},
        {"2xx without a token", true,
         [](FakeService& s) {
             s.inject({.method = "POST",
                       .path = "/api/auth/refresh",
                       .status = 200,
                       .body = R"({"access":"x"})",
                       .headers = {{"Set-Cookie", "refresh_token=rotated-anyway; Path=/"}}});
         },
         1, "rotated-anyway"},
        {"HTML error page", true,
         [](FakeService& s) { s.reply_once("POST", "/api/auth/refresh", 502, "<html>Bad Gateway</html>", "text/html"); }, 1},
        {"connection dropped", true,
         [](FakeService& s) {
             // times = 2 drops a repeated request as well, so a retry also fails.
             s.inject({.kind = test_support::Fault::Kind::Drop, .method = "POST", .path = "/api/auth/refresh", .times = 2});
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.clear_requests();
        service.clear_faults();
        // Each case resets the keyring: a freshly issued refresh token, or none at all for the
        // case that must send no request.
        if (c.refresh_token_stored) {
            ASSERT_TRUE(tokens.keyring().set(service.issue_refresh_token(kUser)));
        } else {
            ASSERT_TRUE(tokens.keyring().remove());
        }
        c.faults(service);
        EXPECT_FALSE(commands::settings::try_refresh_token(client, service.base_url(), "get_projects", *state));
        // Clamping the count to 1 lets the one-request cases pass whether or not the client
        // retried, while the first case still needs zero.
        EXPECT_EQ(std::min<std::size_t>(service.requests_to("POST", "/api/auth/refresh").size(), 1), c.requests);
        // State and database carry over between cases, so every case must leave both at
        // "old-token".
        EXPECT_EQ(state->settings->lock()->api_key, "old-token");
        EXPECT_EQ(stored_api_key(), "old-token");
        if (c.stored_after) {
            EXPECT_EQ(tokens.keyring().secret(), c.stored_after);
        }
    }
}

}  // namespace
