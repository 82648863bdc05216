/*
 * Fetches the user's projects from the service, keeps only those the user may edit, and stores
 * them as the offline cache. When the service cannot answer, the cached list stands in.
 * get_projects copies the credentials and sends one GET through a refreshing session. It then
 * sorts the outcome into a send failure, a success, an expired session or another HTTP status. A
 * success goes to parse_projects_response, which decodes the body through the json::Record
 * descriptions and replaces the cache. Every failure except a send failure after a refresh goes
 * through from_cache_or.
 */
#include "commands/projects.h"

#include <chrono>

#include "commands/account_session.h"
#include "service/session.h"
#include "json/reader.h"
#include "json/writer.h"
#include "util/log.h"

namespace commands::projects {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::commands::settings"); }

// edit must be exactly true for a project to be kept. An entry whose edit is false or missing is
// dropped.
struct ProjectPermission {
    std::optional<std::string> role;
    std::optional<bool> edit;
};
// The name falls back to account_name, then to "Unnamed Project".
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

// These specialisations bind JSON keys to members, so json::from_text can decode the reply into
// these structs.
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

// Always writes a projects array, even an empty one, with the from_cache flag beside it.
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
    // can_edit is copied from the row. Rows written by parse_projects_response all carry true.
    for (auto& c : *cached) out.push_back({std::move(c.id), std::move(c.name), std::move(c.role), c.can_edit});
    return out;
}

util::Result<ProjectsResult> from_cache_or(state::AppState& state, util::Error error) {
    auto projects = cached_projects(state);
    // An empty cache cannot stand in for the service, so the caller's error is returned. A
    // non-empty cache answers with from_cache true, and the error is dropped.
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
        // Only an explicit edit of true keeps an entry. For example, a permission that has a role
        // but no edit field is skipped, and so is an entry with no permission at all.
        if (!entry.permission || entry.permission->edit != true) continue;
        // For example, a null name with account_name "Studio" gives "Studio". When both are null,
        // the name is "Unnamed Project".
        std::string name = entry.name ? *entry.name : entry.account_name ? *entry.account_name : "Unnamed Project";
        // can_edit is true because every entry that gets here has passed the edit check.
        result.projects.push_back({std::move(entry.id), std::move(name), entry.permission->role, true});
    }
    logger()->info("Fetched {} editable projects (filtered from API)", result.projects.size());
    std::vector<store::CachedProject> cache;
    // The cache is replaced with the editable projects only, so the offline list matches what the
    // service path returns.
    for (const auto& p : result.projects) cache.push_back({p.id, p.name, p.role, p.can_edit});
    // A failed cache write is only logged: the fresh list is still returned. The store lock is
    // held just for this call.
    if (auto cached = state.db->lock()->cache_projects(cache); !cached) {
        logger()->warn("Failed to cache projects: {}", cached.error().message);
    }
    return result;
}

util::Result<ProjectsResult> get_projects(state::AppState& state, std::chrono::milliseconds timeout) {
    auto [endpoint, token] = copy_credentials(state);
    // Without an endpoint or token, the cache answers with no request sent. It is marked
    // from_cache even when empty and never gives an error.
    if (endpoint.empty() || token.empty()) return ProjectsResult{cached_projects(state), true};

    auto options = refreshing_options(state, timeout, "get_projects");
    // Wraps the refresh-start callback so this command logs first and then runs the callback it
    // replaced.
    options.on_refresh_started = [then = std::move(options.on_refresh_started)] {
        logger()->info("Got 401 fetching projects, attempting token refresh...");
        then();
    };
    service::Session session(state.refresher, endpoint, token, std::move(options));
    auto outcome = session.send("GET", "/api/project");
    using Kind = service::Outcome::Kind;
    if (outcome.kind == Kind::SendFailed) {
        // A send failure after a refresh is returned as it is, without falling back to the cache.
        if (outcome.refreshed) {
            return util::fail(outcome.send_error.to_error().context("Failed to fetch projects after refresh"));
        }
        logger()->warn("Failed to fetch projects (offline?): {}", outcome.send_error.message);
        // An empty cache stands for nothing: the failure is the answer.
        return from_cache_or(state, outcome.send_error.to_error().context("Failed to fetch projects"));
    }
    if (outcome.ok()) return parse_projects_response(outcome.response, state);
    // The session counts as expired in three cases: the refresh itself failed, a retry after a
    // refresh still got a non-2xx status, or a 401 came back. With an empty cache, each of these
    // ends as auth_expired.
    if (outcome.kind == Kind::RefreshFailed || outcome.refreshed || outcome.response.status == 401) {
        if (outcome.kind == Kind::RefreshFailed) log_refresh_failure(outcome.refresh_failure, "get_projects");
        if (outcome.kind == Kind::Reply && outcome.refreshed) {
            logger()->warn("Retry after refresh failed with status: {}", outcome.response.status_text());
        }
        logger()->warn("Token refresh failed, falling back to cache");
        return from_cache_or(state, util::Error(util::ErrorKind::auth_expired, "Session expired. Please sign in again."));
    }
    // Any other non-2xx status without a refresh: service::status_error builds the error from the
    // status code.
    logger()->warn("Failed to fetch projects: HTTP {}", outcome.response.status_text());
    return from_cache_or(state, service::status_error(outcome.response.status,
                                                      fmt::format("Failed to fetch projects: HTTP {}",
                                                                  outcome.response.status_text())));
}

}  // namespace commands::projects
