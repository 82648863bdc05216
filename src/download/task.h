#pragma once
// One started download from beginning to end, on its own thread: fetch a
// fresh download URL (project media with the signed-in user's token, shared
// media with the job's share token), run the transfer from the job's stored
// byte count with throttled "download:progress" events, store the outcome,
// tell the page ("download:status"), leave the manager's maps and ask the
// page to start the next jobs ("download:check-queue").
#include <chrono>
#include <memory>
#include <string>

#include "base/app_handle.h"
#include "config/settings.h"
#include "download/downloader.h"
#include "download/manager.h"
#include "records/download_job.h"
#include "service/session.h"
#include "store/database.h"
#include "util/mutex.h"

namespace download::task {

// Copies of the manager's shared handles: the task never holds the manager.
struct Handles {
    base::AppHandlePtr app_handle;
    util::Shared<store::Database> db;
    util::Shared<config::settings::AppSettings> settings;
    std::shared_ptr<service::Refresher> refresher;
    util::Shared<manager::ActiveDownloads> active_downloads;
    util::Shared<manager::PauseSignals> pause_signals;
    downloader::TransferLimits limits;
};

// The whole task; returns after "download:check-queue". A job cancelled
// while it ran leaves no part file behind, also one its transfer opened
// after the cancel had removed the one there was.
void run(const Handles& handles, records::DownloadJob job, const manager::TransferSignals& signals);

// The job's validator and total are updated (and stored) when the answer
// that starts its file arrives.
// Project media: "Not signed in" without a bearer token.
util::Result<downloader::DownloadResult> run_download(const Handles& handles, records::DownloadJob& job,
                                                      const std::string& api_endpoint, const std::string& api_key,
                                                      const downloader::PauseSignal& pause);
// Shared media: no sign-in needed.
util::Result<downloader::DownloadResult> run_shared_download(const Handles& handles, records::DownloadJob& job,
                                                             const std::string& api_endpoint,
                                                             const downloader::PauseSignal& pause);

// "download:progress" at most once per interval, and at once when the count
// reaches the total.
downloader::ProgressCallback make_progress_callback(base::AppHandlePtr app_handle, std::string job_id,
                                                    std::chrono::milliseconds interval = std::chrono::milliseconds(100));

}  // namespace download::task
