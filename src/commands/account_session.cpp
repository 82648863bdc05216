/*
 * Builds what the signed-in commands share: a copy of endpoint and token, a callback that writes a
 * renewed token back, a logger for refresh failures, and session options that combine them.
 */
#include "commands/account_session.h"

#include "http/status.h"
#include "util/log.h"

namespace commands {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::commands::settings"); }

}  // namespace

Credentials copy_credentials(state::AppState& state) {
    // The settings guard lives only until the return, so the lock is released before the caller
    // sends anything.
    auto settings = state.settings->lock();
    return {settings->api_endpoint, settings->api_key};
}

std::function<void(const std::string&)> store_refreshed_token(state::AppState& state, std::string reason) {
    // The callback keeps a reference to state, so the AppState must outlive every session that
    // holds it.
    return [&state, reason = std::move(reason)](const std::string& token) {
        logger()->info("Token refreshed successfully ({}), updating settings...", reason);
        if (auto saved = store::save_bearer_token(*state.settings, *state.db, token); !saved) {
            logger()->warn("Failed to save refreshed token: {}", saved.error().message);
        }
    };
}

void log_refresh_failure(const service::RefreshFailure& failure, std::string_view reason) {
    using Kind = service::RefreshFailure::Kind;
    switch (failure.kind) {
        case Kind::NoRefreshToken:
            logger()->info("No refresh token available for {} refresh - sign in required", reason);
            break;
        case Kind::SendFailed:
            logger()->info("Token refresh request failed ({}): {}", reason, failure.detail);
            break;
        case Kind::Refused:
            logger()->info("Token refresh failed with status: {} ({}) - sign in required",
                           http::status_text(failure.status), reason);
            break;
        case Kind::Unreadable:
            break;
    }
}

service::SessionOptions refreshing_options(state::AppState& state, std::chrono::milliseconds timeout,
                                           std::string reason) {
    // reason is copied into the write-back here before it is moved into the start hook below.
    // Swapping the two lines would leave one of them with a moved-from string.
    auto options = service::SessionOptions::refreshing(timeout, store_refreshed_token(state, reason));
    options.on_refresh_started = [reason = std::move(reason)] {
        logger()->info("Attempting token refresh ({})", reason);
    };
    return options;
}

}  // namespace commands
