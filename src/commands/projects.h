#pragma once
// The projects the signed-in user may upload into, from the service or,
// when the service cannot answer, from the offline cache.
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

util::Result<ProjectsResult> get_projects(state::AppState& state);

// Reads a 2xx project list, keeps the editable projects and replaces the
// cache with them.
util::Result<ProjectsResult> parse_projects_response(const http::Response& reply, state::AppState& state);

}  // namespace commands::projects
