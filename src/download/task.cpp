#include "download/task.h"

#include <mutex>

#include <fmt/format.h>

#include "download/claims.h"
#include "download/media.h"
#include "download/service_calls.h"
#include "records/events.h"
#include "util/log.h"
#include "util/time.h"

namespace download::task {
namespace {

using downloader::DownloadResult;

auto logger() { return util::log::get("vantaclip_proxy_client_lib::download::manager"); }

// A step of a transfer: on the console around the operation's name, and in
// the page's log as the message alone.
void step(base::AppHandle& app_handle, std::string_view operation, std::string_view level, const std::string& message) {
    if (level == "error") {
        logger()->error("{}: {}", operation, message);
    } else {
        logger()->info("{}: {}", operation, message);
    }
    records::events::download_log(app_handle, level, message);
}

// How the task found the manager's maps when it left them.
enum class Left {
    // Its own entries, now removed.
    Own,
    // A newer transfer of the same job (retried between this task's save
    // and here): its entries stay.
    Newer,
    // None: the job was cancelled.
    Cancelled,
};

// Removes the job's entries unless they already belong to a newer transfer
// of the same job. The signal map is locked around the running set, the one
// place both are held, always in this order. A paused job whose resume was
// accepted while its pause was landing is stored "pending" under the signal
// map's lock (then the store's, the order pause_download takes them), so a
// command either finds the entries and leaves the outcome to this task, or
// finds them gone and the job stored as it ends.
Left leave_maps(const Handles& handles, records::DownloadJob& job, const manager::TransferSignals& mine) {
    auto signals = handles.pause_signals->lock();
    auto it = signals->find(job.id);
    if (it == signals->end()) return Left::Cancelled;
    if (it->second.pause != mine.pause) return Left::Newer;
    if (mine.resume->load() && job.status == records::DownloadStatus::Paused) {
        job.status = records::DownloadStatus::Pending;
        job.updated_at = util::time::now();
        if (auto saved = handles.db->lock()->update_download_job(job); !saved) {
            logger()->error("Failed to update download job: {}", saved.error().message);
        }
        logger()->info("Download resumed as its pause landed: {}", job.filename);
    }
    handles.active_downloads->lock()->erase(job.id);
    signals->erase(it);
    return Left::Own;
}

// The name a finished file takes when its own is taken on disk: the first
// free one after the name its item asked for, as when it was queued,
// skipping every name the queue's other jobs claim and every file there.
// The queue is read once, at the first name taken; each later call goes on
// after the last name given.
downloader::NameChooser free_name_for(const Handles& handles, const records::DownloadJob& job) {
    auto claims = std::make_shared<std::optional<claims::Claims>>();
    return [db = handles.db, id = job.id, proxy = job.download_type == "proxy", claims,
            wanted = job.destination_path.parent_path() / media::local_file_name(job.filename)](
               const std::filesystem::path&) {
        if (!*claims) {
            std::vector<records::DownloadJob> listed;
            if (auto all = db->lock()->get_all_download_jobs()) listed = std::move(*all);
            claims->emplace(listed, id);
        }
        return claims::unclaimed_destination(wanted, proxy, **claims);
    };
}

service_calls::StopRequested stop_when(const downloader::PauseSignal& pause) {
    if (!pause) return {};
    return [pause] { return pause->load(); };
}

}  // namespace

downloader::ProgressCallback make_progress_callback(base::AppHandlePtr app_handle, std::string job_id,
                                                    std::chrono::milliseconds interval) {
    struct Throttle {
        std::mutex mutex;
        std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    };
    auto throttle = std::make_shared<Throttle>();
    return [app_handle = std::move(app_handle), job_id = std::move(job_id), interval, throttle](std::uint64_t bytes,
                                                                                               std::uint64_t total) {
        double fraction = total > 0 ? std::min(1.0, static_cast<double>(bytes) / static_cast<double>(total)) : 0.0;
        {
            std::lock_guard guard(throttle->mutex);
            auto now = std::chrono::steady_clock::now();
            if (fraction < 1.0 && now - throttle->last < interval) return;
            throttle->last = now;
        }
        records::events::download_progress(*app_handle,
                                           {job_id, fraction, bytes, total, records::DownloadStatus::Downloading});
    };
}

namespace {

// The common end of both kinds: the fetched URL (`what` names it in the
// steps) handed to a new downloader. The job's own part file says where the
// transfer continues: what it holds was written by this job alone, also when
// the application ended without recording a pause.
util::Result<DownloadResult> transfer(const Handles& handles, records::DownloadJob& job, std::string_view op,
                                      std::string_view what, const util::Result<std::string>& url,
                                      const downloader::PauseSignal& pause) {
    auto& app = *handles.app_handle;
    if (!url && pause && pause->load()) {
        // Paused (or the application quit) while the URL was being asked
        // for: nothing was written, the job continues from its part file.
        logger()->info("{}: stopped while fetching the {} of {}", op, what, job.id);
        return DownloadResult{DownloadResult::Kind::Paused, downloader::Downloader::part_file_length(manager::part_path_of(job)),
                              job.total_bytes, job.validator.value_or("")};
    }
    if (!url) {
        util::Error error = url.error().context(fmt::format("Failed to get {}", what));
        step(app, op, "error", error.message);
        return util::fail(std::move(error));
    }
    // The URL carries its own access: only its length is ever logged.
    step(app, op, "info", fmt::format("Got {} (length={})", what, url->size()));
    downloader::Target target;
    target.destination = job.destination_path;
    target.part_path = manager::part_path_of(job);
    target.resume_from = downloader::Downloader::part_file_length(target.part_path);
    target.total_size = job.total_bytes;
    // Only a project's original is measured against its listing: the size
    // listed is the original's, and a shared item is listed without one.
    if (!job.share_token && job.download_type == "original") target.listed_size = job.listed_size.value_or(0);
    target.validator = job.validator.value_or("");
    target.next_free_name = free_name_for(handles, job);
    if (target.resume_from != job.bytes_downloaded) {
        logger()->info("Part file of {} holds {} bytes (stored count {})", job.id, target.resume_from,
                       job.bytes_downloaded);
    }
    // The version of the file the part file is started from is stored at
    // once, so a resume after a crash can still name it.
    auto started = [&handles, &job](const std::string& validator, std::uint64_t total) {
        job.validator = validator.empty() ? std::nullopt : std::optional<std::string>(validator);
        if (total > 0) job.total_bytes = total;
        job.bytes_downloaded = 0;
        job.progress = 0.0;
        job.updated_at = util::time::now();
        if (auto saved = handles.db->lock()->update_download_job(job); !saved) {
            logger()->error("Failed to update download job: {}", saved.error().message);
        }
    };
    downloader::Downloader downloader(handles.limits);
    auto result = downloader.download(*url, target, make_progress_callback(handles.app_handle, job.id), pause, started);
    if (result && result->completed() && result->destination != job.destination_path) {
        step(app, op, "info",
             fmt::format("Saved as {}: {} was taken", result->destination.filename().string(),
                         job.destination_path.filename().string()));
        job.destination_path = result->destination;
    }
    return result;
}

}  // namespace

util::Result<DownloadResult> run_download(const Handles& handles, records::DownloadJob& job,
                                          const std::string& api_endpoint, const std::string& api_key,
                                          const downloader::PauseSignal& pause) {
    auto& app = *handles.app_handle;
    constexpr std::string_view op = "run_download";
    if (api_key.empty()) return util::fail(util::ErrorKind::auth_expired, "Not signed in");
    step(app, op, "info", fmt::format("Starting download: {} (media_id={})", job.filename, job.media_id));
    step(app, op, "info", fmt::format("Fetching download URL for project={}, media={}", job.project_id, job.media_id));
    auto url = service_calls::get_download_url({handles.refresher, api_endpoint, api_key}, job.project_id,
                                               job.media_id, job.download_type, stop_when(pause));
    return transfer(handles, job, op, "download URL", url, pause);
}

util::Result<DownloadResult> run_shared_download(const Handles& handles, records::DownloadJob& job,
                                                 const std::string& api_endpoint,
                                                 const downloader::PauseSignal& pause) {
    auto& app = *handles.app_handle;
    constexpr std::string_view op = "run_shared_download";
    step(app, op, "info", fmt::format("Starting shared download: {}", job.filename));
    step(app, op, "info", fmt::format("Fetching shared download URL for {} ({})", job.filename, job.download_type));
    auto url = service_calls::get_shared_download_url({handles.refresher, api_endpoint}, job.share_token.value_or(""),
                                                      job.filename, job.download_type, stop_when(pause));
    return transfer(handles, job, op, "shared download URL", url, pause);
}

void run(const Handles& handles, records::DownloadJob job, const manager::TransferSignals& signals) {
    const auto& pause = signals.pause;
    if (job.legacy_part_file) {
        // A row stored before each job had its own part file: its bytes move
        // to its own part file first, so every later step (the resume, a
        // pause while the URL is fetched, completion, retry, cancel) sees
        // them there. Under the store lock, as the commands that delete part
        // files hold it.
        auto store = handles.db->lock();
        if (auto listed = store->get_all_download_jobs();
            listed && claims::take_over_legacy_part_file(job, *listed)) {
            if (auto saved = store->update_download_job(job); !saved) {
                logger()->error("Failed to update download job: {}", saved.error().message);
            }
        }
    }
    const auto queued_destination = job.destination_path;
    const auto own_part = claims::part_path_of(job);
    std::string api_endpoint, api_key;
    {
        auto settings = handles.settings->lock();
        api_endpoint = settings->api_endpoint;
        api_key = settings->api_key;
    }

    auto outcome = job.share_token ? run_shared_download(handles, job, api_endpoint, pause)
                                   : run_download(handles, job, api_endpoint, api_key, pause);
    if (!outcome) {
        job.status = records::DownloadStatus::Failed;
        job.error_message = outcome.error().message;
        logger()->error("Download failed: {} - {}", job.filename, outcome.error().message);
    } else {
        // The size the transfer learned is kept, so a paused job's stored
        // progress and total reflect what the page was shown.
        if (outcome->total_bytes > 0) job.total_bytes = outcome->total_bytes;
        if (outcome->completed()) {
            job.status = records::DownloadStatus::Completed;
            job.progress = 1.0;
            job.bytes_downloaded = outcome->bytes;
            job.error_message.reset();
            logger()->info("Download completed: {}", job.filename);
        } else {
            job.status = records::DownloadStatus::Paused;
            job.bytes_downloaded = outcome->bytes;
            if (job.total_bytes != 0) {
                job.progress = static_cast<double>(outcome->bytes) / static_cast<double>(job.total_bytes);
            }
            logger()->info("Download paused: {} at {} bytes", job.filename, outcome->bytes);
        }
    }
    job.updated_at = util::time::now();

    const bool renamed = job.destination_path != queued_destination;
    {
        auto store = handles.db->lock();
        if (renamed) {
            if (auto moved = store->update_download_destination(job.id, job.destination_path); !moved) {
                logger()->error("Failed to update download job: {}", moved.error().message);
            }
        }
        if (auto saved = store->update_download_job(job); !saved) {
            logger()->error("Failed to update download job: {}", saved.error().message);
        }
    }
    const Left left = leave_maps(handles, job, signals);
    if (left == Left::Cancelled) {
        // The cancel removed the part file that was there when it came; the
        // transfer may have opened it again since.
        (void)downloader::Downloader::delete_part_file(own_part);
    } else if (outcome && !outcome->completed()) {
        // Progress events are spaced out, so the page may not have heard of
        // the bytes a paused transfer wrote: it learns what the row holds.
        records::events::download_progress(
            *handles.app_handle, {job.id, job.progress, job.bytes_downloaded, job.total_bytes, job.status});
    }
    records::events::download_status(
        *handles.app_handle, {job.id, job.status, job.error_message,
                              renamed ? std::optional(job.destination_path.string()) : std::nullopt});
    records::events::download_check_queue(*handles.app_handle);
}

}  // namespace download::task
