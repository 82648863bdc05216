#include "commands/projects.h"

#include <chrono>

#include "commands/service_call.h"
#include "commands/token_refresh.h"
#include "http/url.h"
#include "json/reader.h"
#include "json/writer.h"
#include "util/log.h"

namespace commands::projects {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::commands::settings"); }

struct ProjectPermission {
    std::optional<std::string> role;
    std::optional<bool> edit;
};
struct ProjectData {
    std::string id;
    std::optional<std::string> name;
    std::optional<ProjectPermission> permission;
    std::optional<std::string> account_name;
};
struct ProjectsResponse {
    std::vector<ProjectData> data;
};

}  // namespace
}  // namespace commands::projects

namespace cs = commands::projects;

template <>
struct json::Record<cs::ProjectPermission> {
    static constexpr std::string_view name = "ProjectPermission";
    static constexpr auto fields() {
        return std::tuple{json::field("role", &cs::ProjectPermission::role),
                          json::field("edit", &cs::ProjectPermission::edit)};
    }
};
template <>
struct json::Record<cs::ProjectData> {
    static constexpr std::string_view name = "ProjectData";
    static constexpr auto fields() {
        return std::tuple{json::field("id", &cs::ProjectData::id), json::field("name", &cs::ProjectData::name),
                          json::field("permission", &cs::ProjectData::permission),
                          json::field("account_name", &cs::ProjectData::account_name)};
    }
};
template <>
struct json::Record<cs::ProjectsResponse> {
    static constexpr std::string_view name = "ProjectsResponse";
    static constexpr auto fields() { return std::tuple{json::field("data", &cs::ProjectsResponse::data)}; }
};

namespace commands::projects {

nlohmann::ordered_json to_json(const Project& project) {
    nlohmann::ordered_json out;
    out["id"] = project.id;
    out["name"] = project.name;
    out["role"] = json::optional(project.role);
    out["can_edit"] = project.can_edit;
    return out;
}

nlohmann::ordered_json to_json(const ProjectsResult& result) {
    nlohmann::ordered_json out;
    auto projects = nlohmann::ordered_json::array();
    for (const auto& p : result.projects) projects.push_back(to_json(p));
    out["projects"] = std::move(projects);
    out["from_cache"] = result.from_cache;
    return out;
}

namespace {

// The cached list; a failed read counts as an empty cache.
std::vector<Project> cached_projects(state::AppState& state) {
    auto cached = state.db->lock()->get_cached_projects();
    std::vector<Project> out;
    if (!cached) return out;
    for (auto& c : *cached) out.push_back({std::move(c.id), std::move(c.name), std::move(c.role), c.can_edit});
    return out;
}

util::Result<ProjectsResult> from_cache_or(state::AppState& state, std::string error) {
    auto projects = cached_projects(state);
    if (projects.empty()) return util::fail(std::move(error));
    return ProjectsResult{std::move(projects), true};
}

}  // namespace

util::Result<ProjectsResult> parse_projects_response(const http::Response& reply, state::AppState& state) {
    auto parsed = json::from_text<ProjectsResponse>(reply.text());
    if (!parsed) {
        return util::fail("Failed to parse projects response: {}", http::decoding_error(parsed.error()).message);
    }
    ProjectsResult result;
    for (auto& entry : parsed->data) {
        if (!entry.permission || entry.permission->edit != true) continue;
        std::string name = entry.name ? *entry.name : entry.account_name ? *entry.account_name : "Unnamed Project";
        result.projects.push_back({std::move(entry.id), std::move(name), entry.permission->role, true});
    }
    logger()->info("Fetched {} editable projects (filtered from API)", result.projects.size());
    std::vector<store::CachedProject> cache;
    for (const auto& p : result.projects) cache.push_back({p.id, p.name, p.role, p.can_edit});
    if (auto cached = state.db->lock()->cache_projects(cache); !cached) {
        logger()->warn("Failed to cache projects: {}", cached.error().message);
    }
    return result;
}

util::Result<ProjectsResult> get_projects(state::AppState& state) {
    auto [endpoint, token] = copy_credentials(state);
    if (endpoint.empty() || token.empty()) return ProjectsResult{cached_projects(state), true};

    http::Client client(http::ClientOptions{.timeout = std::chrono::seconds(30), .cookie_store = true});
    std::string base = http::trim_trailing_slashes(endpoint);
    std::string url = base + "/api/project";
    auto reply = client.send(http::Request::get(url).bearer(token));
    if (!reply) {
        logger()->warn("Failed to fetch projects (offline?): {}", reply.error().message);
        return ProjectsResult{cached_projects(state), true};
    }
    if (reply->status == 401) {
        logger()->info("Got 401 fetching projects, attempting token refresh...");
        if (auto fresh = settings::try_refresh_token(client, base, "get_projects", state)) {
            auto retry = client.send(http::Request::get(url).bearer(*fresh));
            if (!retry) return util::fail("Failed to fetch projects after refresh: {}", retry.error().message);
            if (retry->is_success()) return parse_projects_response(*retry, state);
            logger()->warn("Retry after refresh failed with status: {}", retry->status_text());
        }
        logger()->warn("Token refresh failed, falling back to cache");
        return from_cache_or(state, "Session expired. Please sign in again.");
    }
    if (reply->is_success()) return parse_projects_response(*reply, state);
    logger()->warn("Failed to fetch projects: HTTP {}", reply->status_text());
    return from_cache_or(state, fmt::format("Failed to fetch projects: HTTP {}", reply->status_text()));
}

}  // namespace commands::projects
