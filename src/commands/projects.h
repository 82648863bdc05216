#pragma once
// The projects the signed-in user may upload into, from the service or,
// when the service cannot answer, from the offline cache.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "http/client.h"
#include "util/result.h"

namespace commands::projects {

struct Project {
    std::string id;
    std::string name;
    std::optional<std::string> role;
    bool can_edit = true;
};

struct ProjectsResult {
    std::vector<Project> projects;
    bool from_cache = false;
};

nlohmann::ordered_json to_json(const Project& project);
nlohmann::ordered_json to_json(const ProjectsResult& result);

// The service's list, else the cached one. Without a session the cache
// answers, even empty; when the service cannot be reached, has no answer in
// time or cuts the connection, an empty cache gives that failure as the
// error (kind timeout, connect, connection_lost or other), as a refused
// status does. `timeout` bounds each request.
util::Result<ProjectsResult> get_projects(state::AppState& state,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Reads a 2xx project list, keeps the editable projects and replaces the
// cache with them.
util::Result<ProjectsResult> parse_projects_response(const http::Response& reply, state::AppState& state);

}  // namespace commands::projects
