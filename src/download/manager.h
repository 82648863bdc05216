#pragma once
// The download queue's shared state: which downloads run, how each running
// download is told to stop, and the limit of three at once. The queue itself
// lives in the store: a job waits as a "pending" row until start_processing
// picks it. Nothing runs on a timer: the commands start jobs, and each ended
// download asks the page ("download:check-queue") to start the next ones.
//
// The operations below are called with the manager borrowed from the locked
// AppState.download_manager. A transfer task never takes that lock: it holds
// copies of the shared handles and takes one lock at a time, but for the
// pause signals around the running set or the store as it leaves the maps
// (pause_download takes the signals before the store too).
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "config/settings.h"
#include "download/claims.h"
#include "download/downloader.h"
#include "records/download_job.h"
#include "service/session.h"
#include "store/database.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/threads.h"

namespace download::manager {

// What the commands can tell a running transfer.
struct TransferSignals {
    // Raised: the transfer stops and its task stores "paused".
    downloader::PauseSignal pause = downloader::make_pause_signal();
    // Raised by a resume accepted after the pause was raised and before the
    // task has left the maps: the task then stores the job "pending" in
    // place of "paused" as it leaves them. A later pause lowers it.
    std::shared_ptr<std::atomic<bool>> resume = std::make_shared<std::atomic<bool>>(false);
};

using PauseSignals = std::unordered_map<std::string, TransferSignals>;
using ActiveDownloads = std::unordered_map<std::string, records::DownloadJob>;

class DownloadManager {
public:
    DownloadManager(base::AppHandlePtr app_handle, util::Shared<store::Database> db,
                    util::Shared<config::settings::AppSettings> settings,
                    std::shared_ptr<service::Refresher> refresher)
        : app_handle(std::move(app_handle)),
          db(std::move(db)),
          settings(std::move(settings)),
          refresher(std::move(refresher)) {}
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;
    // Stops and joins every transfer (see shutdown()).
    ~DownloadManager();

    base::AppHandlePtr app_handle;
    util::Shared<store::Database> db;
    util::Shared<config::settings::AppSettings> settings;
    // The process's one refresher: project media and download URLs renew the
    // bearer token through it.
    std::shared_ptr<service::Refresher> refresher;
    // One entry per download started and not yet cleaned up.
    util::Shared<PauseSignals> pause_signals = util::make_shared_mutex<PauseSignals>();
    // One entry per running download (the job as it started); its size is
    // the running count.
    util::Shared<ActiveDownloads> active_downloads = util::make_shared_mutex<ActiveDownloads>();
    std::size_t max_concurrent_downloads = 3;
    // Connect time-out and stall limit of every transfer (tests shorten them).
    downloader::TransferLimits transfer_limits;

    // Starts as many "pending" jobs (newest first) as there are free places.
    // Failures go to the console log only.
    void start_processing();
    // "download:status" for the job.
    void emit_status(const records::DownloadJob& job) const;

    // New "pending" rows, one per item, or an error and no row at all when
    // one cannot be stored. Each item's name becomes one safe component of
    // the folder (media::local_file_name). A name that a job of the queue
    // already claims (as destination or part file) or a file on disk has is
    // saved under a distinct one: "clip (2).mov", or "clip_proxy.mov" first
    // for a proxy. An item's file_size becomes the job's listed_size (0 or
    // past what the store holds: unknown).
    util::Result<std::vector<records::DownloadJob>> queue_downloads(const std::vector<records::QueueDownloadItem>& items,
                                                                    const std::string& project_id,
                                                                    const std::filesystem::path& destination,
                                                                    const std::string& download_type);
    util::Result<std::vector<records::DownloadJob>> queue_shared_downloads(
        const std::vector<records::QueueSharedDownloadItem>& items, const std::string& share_token,
        const std::filesystem::path& destination, const std::string& download_type);
    void pause_download(const std::string& job_id);
    util::Status resume_download(const std::string& job_id);
    util::Status retry_download(const std::string& job_id);
    void cancel_download(const std::string& job_id);
    // Deletes the rows in that status ("pending" or "completed") and their
    // part files; a store error is returned unchanged.
    util::Status clear_downloads(records::DownloadStatus status);

    // The start of quitting, without waiting: raises every running
    // transfer's pause signal, so each gives up its call or transfer at
    // once and stores "paused" with its byte count, keeping its part file
    // (the next start resumes it). No transfer starts afterwards. Calling it
    // again does nothing more.
    void stop();
    // stop(), then joins every transfer thread.
    void shutdown();

private:
    // The transfer threads: ended ones are joined when the next one starts,
    // the rest at shutdown.
    util::OwnedThreads transfers_;
    std::atomic<bool> stopped_ = false;

    void update_job_and_emit(const records::DownloadJob& job);
    void spawn_download(records::DownloadJob job, TransferSignals signals);
    util::Result<std::vector<records::DownloadJob>> insert_jobs(std::vector<records::DownloadJob> jobs,
                                                                std::string_view failure);
};

using claims::part_path_of;

}  // namespace download::manager
