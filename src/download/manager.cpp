#include "download/manager.h"

#include <algorithm>
#include <set>
#include <thread>

#include "download/media.h"
#include "download/task.h"
#include "util/log.h"
#include "util/time.h"

namespace download::manager {
namespace {

using records::DownloadJob;
using records::DownloadStatus;

auto logger() { return util::log::get("vantaclip_proxy_client_lib::download::manager"); }

// The destination of one item, or none for a name that has no usable last
// component.
std::optional<std::filesystem::path> destination_for(const std::filesystem::path& folder, const std::string& filename) {
    auto name = media::local_file_name(filename);
    if (!name) {
        logger()->info("Skipping a download whose file name has no usable last component ({} bytes)",
                       filename.size());
        return std::nullopt;
    }
    return folder / *name;
}

// The stored job when it is in the status a command needs; a store error
// counts as no job.
util::Result<DownloadJob> job_in_status(store::Database& store, const std::string& id, DownloadStatus needed,
                                        std::string_view refusal) {
    auto job = store.get_download_job(id);
    if (!job || !*job) return util::fail("Job not found");
    if ((*job)->status != needed) return util::fail(std::string(refusal));
    return std::move(**job);
}

}  // namespace

void emit_log(base::AppHandle& app_handle, std::string_view level, std::string_view message) {
    nlohmann::ordered_json payload;
    payload["level"] = level;
    payload["message"] = message;
    payload["source"] = "download";
    app_handle.emit("backend:log", payload);
}

void DownloadManager::emit_status(const DownloadJob& job) const {
    records::DownloadStatusPayload payload{job.id, job.status, job.error_message};
    app_handle->emit("download:status", records::to_json(payload));
}

void DownloadManager::update_job_and_emit(const DownloadJob& job) {
    auto store = db->lock();
    if (auto saved = store->update_download_job(job); !saved) {
        logger()->error("Failed to update download job: {}", saved.error().message);
    }
    emit_status(job);
}

void DownloadManager::start_processing() {
    std::vector<DownloadJob> jobs;
    {
        auto all = db->lock()->get_all_download_jobs();
        if (!all) {
            logger()->error("Failed to get pending downloads: {}", all.error().message);
            return;
        }
        jobs = std::move(*all);
    }
    std::erase_if(jobs, [](const DownloadJob& job) { return job.status != DownloadStatus::Pending; });

    // Two jobs with one destination share one part file: such a job waits
    // until the other has ended (the page asks again after every end).
    std::size_t running = 0;
    std::set<std::filesystem::path> busy_destinations;
    {
        auto active = active_downloads->lock();
        running = active->size();
        for (const auto& [id, job] : *active) busy_destinations.insert(job.destination_path);
    }
    std::size_t free_places = max_concurrent_downloads > running ? max_concurrent_downloads - running : 0;

    for (auto& job : jobs) {
        if (free_places == 0) break;
        if (!busy_destinations.insert(job.destination_path).second) {
            bool same_job_ending = active_downloads->lock()->contains(job.id);
            if (!same_job_ending) {
                logger()->info("Download {} waits: another download writes to the same file", job.id);
                continue;
            }
        }
        --free_places;
        logger()->info("Starting download: {} ({})", job.filename, job.id);
        auto pause = downloader::make_pause_signal();
        pause_signals->lock()->insert_or_assign(job.id, pause);
        job.status = DownloadStatus::Downloading;
        job.updated_at = util::time::now();
        update_job_and_emit(job);
        active_downloads->lock()->insert_or_assign(job.id, job);
        spawn_download(std::move(job), std::move(pause));
    }
}

void DownloadManager::spawn_download(DownloadJob job, downloader::PauseSignal pause) {
    task::Handles handles{app_handle, db, settings, refresher, active_downloads, pause_signals, transfer_limits};
    std::thread([handles = std::move(handles), job = std::move(job), pause = std::move(pause)]() mutable {
        task::run(handles, std::move(job), pause);
    }).detach();
}

std::vector<DownloadJob> DownloadManager::insert_jobs(std::vector<DownloadJob> jobs, std::string_view failure) {
    std::vector<DownloadJob> stored;
    auto store = db->lock();
    for (auto& job : jobs) {
        if (auto inserted = store->insert_download_job(job); !inserted) {
            logger()->error("{}: {}", failure, inserted.error().message);
            continue;
        }
        stored.push_back(std::move(job));
    }
    return stored;
}

std::vector<DownloadJob> DownloadManager::queue_downloads(const std::vector<std::pair<std::string, std::string>>& items,
                                                         const std::string& project_id,
                                                         const std::filesystem::path& destination,
                                                         const std::string& download_type) {
    std::vector<DownloadJob> jobs;
    for (const auto& [media_id, filename] : items) {
        auto path = destination_for(destination, filename);
        if (!path) continue;
        jobs.push_back(DownloadJob::make(media_id, project_id, filename, *path, download_type));
    }
    auto stored = insert_jobs(std::move(jobs), "Failed to save download job");
    logger()->info("Queued {} download jobs", stored.size());
    return stored;
}

std::vector<DownloadJob> DownloadManager::queue_shared_downloads(const std::vector<std::string>& filenames,
                                                                const std::string& share_token,
                                                                const std::filesystem::path& destination,
                                                                const std::string& download_type) {
    std::vector<DownloadJob> jobs;
    for (const auto& filename : filenames) {
        auto path = destination_for(destination, filename);
        if (!path) continue;
        jobs.push_back(DownloadJob::make_shared(filename, *path, share_token, download_type));
    }
    auto stored = insert_jobs(std::move(jobs), "Failed to save shared download job");
    logger()->info("Queued {} shared download jobs ({})", stored.size(), download_type);
    return stored;
}

void DownloadManager::pause_download(const std::string& job_id) {
    auto signals = pause_signals->lock();
    if (auto it = signals->find(job_id); it != signals->end()) {
        // The transfer records "paused" itself when it stops.
        it->second->store(true);
        logger()->info("Sent pause signal for download: {}", job_id);
        return;
    }
    auto store = db->lock();
    auto job = store->get_download_job(job_id);
    if (!job || !*job) return;
    (*job)->status = DownloadStatus::Paused;
    (*job)->updated_at = util::time::now();
    (void)store->update_download_job(**job);
    emit_status(**job);
}

util::Status DownloadManager::resume_download(const std::string& job_id) {
    {
        auto store = db->lock();
        auto job = job_in_status(*store, job_id, DownloadStatus::Paused, "Job is not paused");
        if (!job) return std::unexpected(job.error());
        job->status = DownloadStatus::Pending;
        job->updated_at = util::time::now();
        (void)store->update_download_job(*job);
    }
    start_processing();
    return {};
}

util::Status DownloadManager::retry_download(const std::string& job_id) {
    {
        auto store = db->lock();
        auto job = job_in_status(*store, job_id, DownloadStatus::Failed, "Job is not failed");
        if (!job) return std::unexpected(job.error());
        job->status = DownloadStatus::Pending;
        job->error_message.reset();
        job->progress = 0.0;
        job->bytes_downloaded = 0;
        job->updated_at = util::time::now();
        (void)store->update_download_job(*job);
        // The transfer starts again from the first byte.
        (void)downloader::Downloader::delete_part_file(job->destination_path);
        emit_status(*job);
    }
    start_processing();
    return {};
}

void DownloadManager::cancel_download(const std::string& job_id) {
    {
        auto signals = pause_signals->lock();
        if (auto it = signals->find(job_id); it != signals->end()) it->second->store(true);
    }
    active_downloads->lock()->erase(job_id);
    pause_signals->lock()->erase(job_id);
    {
        auto store = db->lock();
        auto job = store->get_download_job(job_id);
        if (job && *job) {
            (void)downloader::Downloader::delete_part_file((*job)->destination_path);
            (void)store->delete_download_job(job_id);
        }
    }
    logger()->info("Cancelled download: {}", job_id);
}

}  // namespace download::manager
