#pragma once
// Whether the service is reachable, whether the session still holds, and
// whether the service requires a newer version of this application.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "state/app_state.h"
#include "util/result.h"

namespace commands::connection {

struct ConnectionTestResult {
    std::string status;
    std::optional<std::string> min_agent_version;
    bool update_required = false;
};
nlohmann::ordered_json to_json(const ConnectionTestResult& result);

// Tests the given endpoint with the given key. The stored refresh token is
// only ever sent to the stored endpoint: testing another endpoint tests it
// without refreshing there.
util::Result<ConnectionTestResult> test_api_connection(state::AppState& state, const base::AppHandle& app,
                                                       std::string endpoint, std::string api_key);

util::Result<bool> check_agent_version(state::AppState& state, const base::AppHandle& app);

// Whether the application's version is lower than the minimum; no minimum
// means no update is needed.
bool compute_update_required(const base::AppHandle& app, const std::optional<std::string>& minimum);
// Both versions as numbers split at "."; pieces that are not numbers drop out.
bool version_lower(std::string_view version, std::string_view minimum);

}  // namespace commands::connection
