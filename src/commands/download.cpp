/*
 * Turns page commands on the download queue into calls on the shared download manager, each made
 * under the manager's lock, and reads the job list from the store alone. The queueing commands
 * check the destination folder before they take the manager lock, so a bad path is refused without
 * waiting on the manager. The media commands copy the stored endpoint and token, refuse with
 * auth_expired when the token is empty, and pass both with the shared refresher to the service
 * calls. Resolving a share link passes the endpoint alone. Service failures are logged, and most
 * are returned with added context.
 */
#include "commands/download.h"

#include <filesystem>
#include <utility>

#include "commands/account_session.h"
#include "download/media.h"
#include "download/service_calls.h"
#include "util/log.h"
#include "util/paths.h"

namespace commands::download {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::commands::download"); }

// An existing folder named by an absolute path (the one rule for every path
// the agent is given): a file is no folder to save into.
util::Status check_destination(const std::string& destination) {
    // The failure from require_absolute is returned as it is, so a relative path never reaches the
    // filesystem query below.
    if (auto absolute = util::paths::require_absolute(destination, "Destination"); !absolute) return absolute;
    const std::filesystem::path folder(destination);
    std::error_code ec;
    // This error_code overload reports through ec instead of throwing. A failed query and a path
    // that does not exist both end as not_found.
    auto status = std::filesystem::status(folder, ec);
    if (ec || !std::filesystem::exists(status)) {
        return util::fail(util::ErrorKind::not_found, "Destination directory does not exist: {}", destination);
    }
    // A path that exists but is a regular file or any other non-folder gets invalid_argument,
    // which keeps it apart from the not_found case above.
    if (!std::filesystem::is_directory(status)) {
        return util::fail(util::ErrorKind::invalid_argument, "Destination is not a directory: {}", destination);
    }
    return {};
}

}  // namespace

// Returns the manager's result as it is: either the jobs it created or its error. An empty items
// list still goes through the destination check and reaches the manager.
util::Result<std::vector<records::DownloadJob>> queue_downloads(state::AppState& state,
                                                                std::vector<records::QueueDownloadItem> items,
                                                                std::string project_id, std::string destination,
                                                                std::string download_type) {
    logger()->info("Queueing {} {} downloads to {} for project {}", items.size(), download_type, destination,
                   project_id);
    // The Status error is wrapped again as unexpected so it fits the Result return type.
    if (auto exists = check_destination(destination); !exists) return std::unexpected(exists.error());
    // The guard lives until the return, so the manager stays held while it creates and stores the
    // jobs.
    auto manager = state.download_manager->lock();
    return manager->queue_downloads(items, project_id, destination, download_type);
}

// Follows the same path as queue_downloads, with the share token in place of a project id. The log
// line leaves the token out.
util::Result<std::vector<records::DownloadJob>> queue_shared_downloads(state::AppState& state,
                                                                       std::vector<records::QueueSharedDownloadItem> items,
                                                                       std::string share_token,
                                                                       std::string destination,
                                                                       std::string download_type) {
    logger()->info("Queueing {} shared downloads ({}) to {}", items.size(), download_type, destination);
    if (auto exists = check_destination(destination); !exists) return std::unexpected(exists.error());
    auto manager = state.download_manager->lock();
    return manager->queue_shared_downloads(items, share_token, destination, download_type);
}

// Only asks the manager to begin processing. That call reports nothing back, so this command
// always returns success.
util::Status start_downloads(state::AppState& state) {
    state.download_manager->lock()->start_processing();
    return {};
}

// pause_download and cancel_download report success as soon as the manager call returns.
// resume_download and retry_download pass on the manager's own Status instead.
util::Status pause_download(state::AppState& state, const std::string& job_id) {
    logger()->info("Pausing download: {}", job_id);
    state.download_manager->lock()->pause_download(job_id);
    return {};
}

util::Status resume_download(state::AppState& state, const std::string& job_id) {
    logger()->info("Resuming download: {}", job_id);
    return state.download_manager->lock()->resume_download(job_id);
}

util::Status retry_download(state::AppState& state, const std::string& job_id) {
    logger()->info("Retrying download: {}", job_id);
    return state.download_manager->lock()->retry_download(job_id);
}

util::Status cancel_download(state::AppState& state, const std::string& job_id) {
    logger()->info("Cancelling download: {}", job_id);
    state.download_manager->lock()->cancel_download(job_id);
    return {};
}

// Both clear commands go through the manager rather than the store, and they differ only in the
// status of the rows to drop.
util::Status clear_pending_downloads(state::AppState& state) {
    logger()->info("Clearing pending downloads");
    return state.download_manager->lock()->clear_downloads(records::DownloadStatus::Pending);
}

util::Status clear_completed_downloads(state::AppState& state) {
    logger()->info("Clearing completed downloads");
    return state.download_manager->lock()->clear_downloads(records::DownloadStatus::Completed);
}

util::Result<std::vector<records::DownloadJob>> get_download_jobs(state::AppState& state) {
    // The store alone: its lock gives a consistent list, and a reader never
    // waits for a queueing command that holds the manager (a long batch
    // stores its rows in short holds of the store).
    return state.db->lock()->get_all_download_jobs();
}

// Items that api_to_media_item rejects are left out without an error, so the list can be shorter
// than the service's answer. The final log counts only the items that were kept.
util::Result<std::vector<records::MediaItem>> get_project_media(state::AppState& state, const std::string& project_id) {
    logger()->info("Fetching media for project: {}", project_id);
    auto [endpoint, token] = copy_credentials(state);
    if (token.empty()) return util::fail(util::ErrorKind::auth_expired, "Not signed in");
    auto items = ::download::service_calls::get_project_media({state.refresher, endpoint, token}, project_id);
    if (!items) {
        logger()->error("Failed to fetch project media: {}", items.error().message);
        return util::fail(items.error().context("Failed to fetch media"));
    }
    std::vector<records::MediaItem> media;
    for (const auto& item : *items) {
        if (auto converted = ::download::media::api_to_media_item(item)) media.push_back(std::move(*converted));
    }
    logger()->info("Fetched {} media items for project {}", media.size(), project_id);
    return media;
}

util::Result<std::vector<::download::service_records::SharedMediaItem>> resolve_share_link(state::AppState& state,
                                                                   const std::string& link_or_token) {
    // Only the length of the input is logged, not the link or the token inside it.
    logger()->info("Resolving share link: {}", link_or_token.size());
    std::string token = ::download::media::extract_share_token(link_or_token);
    logger()->info("Extracted token (length={})", token.size());
    // The settings lock is held only for this copy. The share call gets the refresher and the
    // endpoint but no session token, so it works without signing in.
    std::string endpoint = state.settings->lock()->api_endpoint;
    auto items = ::download::service_calls::get_shared_media({state.refresher, endpoint}, token);
    if (!items) {
        logger()->error("Failed to resolve share link: {}", items.error().message);
        return util::fail(items.error().context("Failed to load shared media"));
    }
    logger()->info("Resolved share link: {} items", items->size());
    return items;
}

util::Result<std::string> get_download_url(state::AppState& state, const std::string& project_id,
                                           const std::string& media_id,
                                           const std::optional<std::string>& download_type) {
    // When no type is given, the original file is asked for. Any text that is given goes on to the
    // service unchecked.
    std::string type = download_type.value_or("original");
    logger()->info("Getting download URL for project: {}, media: {}, type: {}", project_id, media_id, type);
    auto [endpoint, token] = copy_credentials(state);
    if (token.empty()) return util::fail(util::ErrorKind::auth_expired, "Not signed in");
    auto url = ::download::service_calls::get_download_url({state.refresher, endpoint, token}, project_id, media_id,
                                                           type);
    if (!url) {
        // A new error is built from this text instead of adding context to the service error.
        std::string message = "Failed to get download URL: " + url.error().message;
        logger()->error("{}", message);
        return util::fail(std::move(message));
    }
    logger()->info("Got download URL for media {}", media_id);
    return url;
}

}  // namespace commands::download
