/*
 * Each command takes the shared application state. Queueing returns the jobs that were created,
 * the job controls return only a Status, and the media calls return a list or a single address.
 * Queue and job-control commands go through the download manager, while listing the jobs reads the
 * store.
 */
#pragma once
// Commands of the download queue and of the media lists behind it: queue
// project or shared media, start, pause, resume, retry and cancel
// transfers, clear and list the jobs; list a project's media, resolve a
// share link, and ask for one item's download URL.
#include <optional>
#include <string>
#include <vector>

#include "download/service_records.h"
#include "records/download_job.h"
#include "state/app_state.h"
#include "util/result.h"

namespace commands::download {

// Fails before anything is queued when destination is not an absolute path to an existing folder.
util::Result<std::vector<records::DownloadJob>> queue_downloads(state::AppState& state,
                                                                std::vector<records::QueueDownloadItem> items,
                                                                std::string project_id, std::string destination,
                                                                std::string download_type);
util::Result<std::vector<records::DownloadJob>> queue_shared_downloads(state::AppState& state,
                                                                       std::vector<records::QueueSharedDownloadItem> items,
                                                                       std::string share_token,
                                                                       std::string destination,
                                                                       std::string download_type);
// start_downloads, pause_download and cancel_download always succeed. resume_download,
// retry_download and both clear commands return the manager's status.
util::Status start_downloads(state::AppState& state);
util::Status pause_download(state::AppState& state, const std::string& job_id);
util::Status resume_download(state::AppState& state, const std::string& job_id);
util::Status retry_download(state::AppState& state, const std::string& job_id);
util::Status cancel_download(state::AppState& state, const std::string& job_id);
util::Status clear_pending_downloads(state::AppState& state);
util::Status clear_completed_downloads(state::AppState& state);
// The rows as the store holds them at this moment.
util::Result<std::vector<records::DownloadJob>> get_download_jobs(state::AppState& state);

// Needs a session: without a token it fails with auth_expired. Items that cannot be converted are
// dropped from the list.
util::Result<std::vector<records::MediaItem>> get_project_media(state::AppState& state, const std::string& project_id);
util::Result<std::vector<::download::service_records::SharedMediaItem>> resolve_share_link(state::AppState& state,
                                                                   const std::string& link_or_token);
// A missing download_type asks for the original file.
util::Result<std::string> get_download_url(state::AppState& state, const std::string& project_id,
                                           const std::string& media_id,
                                           const std::optional<std::string>& download_type);

}  // namespace commands::download
