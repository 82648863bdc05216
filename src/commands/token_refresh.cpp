/*
 * Renews the bearer token with the stored refresh token. One request goes out, and any rotated
 * refresh tokens in its headers are stored. On a successful, parsed answer the new token is
 * written into the shared settings and saved while both locks are held.
 */
#include "commands/token_refresh.h"

#include "api/refresh.h"
#include "auth/token_store.h"
#include "util/log.h"

namespace commands::settings {

namespace {
auto logger() { return util::log::get("vantaclip_proxy_client_lib::commands::settings"); }
}  // namespace

std::optional<std::string> try_refresh_token(const http::Client& client, std::string_view endpoint,
                                             std::string_view reason, state::AppState& state) {
    auto refresh_token = auth::get_refresh_token();
    if (!refresh_token) {
        logger()->info("No refresh token available for {} refresh - sign in required", reason);
        return std::nullopt;
    }
    logger()->info("Attempting token refresh ({})", reason);
    auto reply = client.send(api::refresh_request(endpoint, *refresh_token));
    if (!reply) {
        logger()->info("Token refresh request failed ({}): {}", reason, reply.error().message);
        return std::nullopt;
    }
    // Rotated refresh tokens are stored before the status is checked, so one sent with a failing
    // answer is kept too. A failure to store one is ignored.
    for (const auto& rotated : auth::rotated_refresh_tokens(reply->headers)) (void)auth::store_refresh_token(rotated);

    if (!reply->is_success()) {
        logger()->info("Token refresh failed with status: {} ({}) - sign in required", reply->status_text(), reason);
        return std::nullopt;
    }
    auto parsed = json::from_text<api::RefreshResponse>(reply->text());
    // A body that does not parse answers none without a log line, and the settings keep the old
    // token.
    if (!parsed) return std::nullopt;

    logger()->info("Token refreshed successfully ({}), updating settings...", reason);
    {
        auto settings = state.settings->lock();
        settings->api_key = parsed->token;
        auto db = state.db->lock();
        if (auto saved = db->save_settings(*settings); !saved) {
            logger()->warn("Failed to save refreshed token: {}", saved.error().message);
        }
    }
    return std::move(parsed->token);
}

}  // namespace commands::settings
