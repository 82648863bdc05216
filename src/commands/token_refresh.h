#pragma once
// Renewal of the bearer token kept in the settings, for the commands that
// call the service with it (project list, connection test). A new token is
// written into the shared settings and saved to the database, so the page
// and every later call use it.
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "http/client.h"

namespace commands::settings {

// One refresh request through the caller's client to endpoint (without
// trailing "/"). Answers the new bearer token, already stored, or none; never
// an error. reason names the occasion in the log ("proactive",
// "401-reactive", "get_projects"). The caller must hold neither the settings
// nor the database lock.
std::optional<std::string> try_refresh_token(const http::Client& client, std::string_view endpoint,
                                             std::string_view reason, state::AppState& state);

}  // namespace commands::settings
