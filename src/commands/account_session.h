#pragma once
// What every command that calls the service with the signed-in session
// shares: the endpoint and bearer token copied under the settings lock (and
// released before any request), and the write-back of a bearer token the
// service session renewed: the shared settings first, then the database.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "service/session.h"
#include "state/app_state.h"

namespace commands {

struct Credentials {
    std::string endpoint;
    std::string token;
};

Credentials copy_credentials(state::AppState& state);

// The on_token_refreshed of the commands: logs "Token refreshed successfully
// ({reason}), updating settings...", sets api_key under the settings lock
// and saves the record under the database lock (a failed save is logged at
// warn "Failed to save refreshed token: {}"; the running application keeps
// the new token all the same). The caller holds neither lock.
std::function<void(const std::string&)> store_refreshed_token(state::AppState& state, std::string reason);

// The log line of a refresh that gave no token, worded as the commands
// always have: no refresh token, a send failure, a refusal with its status;
// an unreadable reply is silent.
void log_refresh_failure(const service::RefreshFailure& failure, std::string_view reason);

// Options of a command whose 401 renews the stored token: its timeout, the
// write-back above, and "Attempting token refresh ({reason})" when it starts.
service::SessionOptions refreshing_options(state::AppState& state, std::chrono::milliseconds timeout,
                                           std::string reason);

}  // namespace commands
