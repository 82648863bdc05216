#include "download/manager.h"

#include <algorithm>
#include <limits>
#include <set>
#include <thread>

#include "download/claims.h"
#include "download/media.h"
#include "download/task.h"
#include "records/events.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/uuid.h"

namespace download::manager {
namespace {

using records::DownloadJob;
using records::DownloadStatus;

auto logger() { return util::log::get("vantaclip_proxy_client_lib::download::manager"); }

// The destination one item asks for: its name made one safe component of
// the folder, within the length a file name may have. Every item gets one.
std::filesystem::path destination_for(const std::filesystem::path& folder, const std::string& filename) {
    return folder / media::local_file_name(filename);
}

// The stored job when it is in the status a command needs; a store error
// counts as no job.
util::Result<DownloadJob> job_in_status(store::Database& store, const std::string& id, DownloadStatus needed,
                                        std::string_view refusal) {
    auto job = store.get_download_job(id);
    if (!job) return util::fail(job.error().reworded("Job not found"));
    if (!*job) return util::fail(util::ErrorKind::not_found, "Job not found");
    // Refused for its status, which the page reads from the error's state.
    if ((*job)->status != needed) {
        return util::fail(util::Error::not_allowed(std::string(records::to_text((*job)->status)), std::string(refusal)));
    }
    return std::move(**job);
}

// A listed size of 0 says as little as none; one past what the store can
// hold (a signed 64-bit integer) is no size either.
std::optional<std::uint64_t> known_size(const std::optional<std::uint64_t>& size) {
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return size && *size > 0 && *size <= most ? size : std::nullopt;
}

// The job's part files go with it; an old-style part file only when no other
// listed job claims its name (with the queue unreadable, only its own).
void delete_part_files(store::Database& store, const DownloadJob& job) {
    auto listed = store.get_all_download_jobs();
    if (!listed) {
        (void)downloader::Downloader::delete_part_file(claims::part_path_of(job));
        return;
    }
    claims::delete_part_files(job, *listed);
}

}  // namespace

void DownloadManager::emit_status(const DownloadJob& job) const {
    records::events::download_status(*app_handle, {job.id, job.status, job.error_message});
}

void DownloadManager::update_job_and_emit(const DownloadJob& job) {
    auto store = db->lock();
    if (auto saved = store->update_download_job(job); !saved) {
        logger()->error("Failed to update download job: {}", saved.error().message);
    }
    emit_status(job);
}

DownloadManager::~DownloadManager() { shutdown(); }

void DownloadManager::stop() {
    stopped_.store(true);
    auto signals = pause_signals->lock();
    for (auto& [id, transfer] : *signals) transfer.pause->store(true);
}

void DownloadManager::shutdown() {
    stop();
    transfers_.join_all();
}

void DownloadManager::start_processing() {
    if (stopped_.load()) {
        logger()->info("Not starting downloads: the download queue has shut down");
        return;
    }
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

    // Two jobs with one destination (under any spelling of its folder)
    // write one file: such a job waits until the other has ended (the page
    // asks again after every end).
    std::size_t running = 0;
    claims::Resolver resolver;
    std::set<std::string> busy_destinations;
    {
        auto active = active_downloads->lock();
        running = active->size();
        for (const auto& [id, job] : *active) busy_destinations.insert(resolver.key(job.destination_path));
    }
    std::size_t free_places = max_concurrent_downloads > running ? max_concurrent_downloads - running : 0;

    for (auto& job : jobs) {
        if (free_places == 0) break;
        if (!busy_destinations.insert(resolver.key(job.destination_path)).second) {
            bool same_job_ending = active_downloads->lock()->contains(job.id);
            if (!same_job_ending) {
                logger()->info("Download {} waits: another download writes to the same file", job.id);
                continue;
            }
        }
        --free_places;
        logger()->info("Starting download: {} ({})", job.filename, job.id);
        TransferSignals signals;
        pause_signals->lock()->insert_or_assign(job.id, signals);
        job.status = DownloadStatus::Downloading;
        job.updated_at = util::time::now();
        update_job_and_emit(job);
        active_downloads->lock()->insert_or_assign(job.id, job);
        spawn_download(std::move(job), std::move(signals));
    }
}

void DownloadManager::spawn_download(DownloadJob job, TransferSignals signals) {
    task::Handles handles{app_handle, db, settings, refresher, active_downloads, pause_signals, transfer_limits};
    // A start racing a shutdown: the task stores "paused" at once. The pause
    // signal is listed before this look, so a shutdown either raises it with
    // the listed ones or has set stopped_ before this look.
    if (stopped_.load()) signals.pause->store(true);
    transfers_.start([handles = std::move(handles), job = std::move(job), signals = std::move(signals)]() mutable {
        task::run(handles, std::move(job), signals);
    });
}

util::Result<std::vector<DownloadJob>> DownloadManager::insert_jobs(std::vector<DownloadJob> jobs,
                                                                    std::string_view failure) {
    // Jobs of one folder never share a destination or a part file, so no
    // job can take, damage or delete another's bytes: a name already claimed
    // by a job of the queue (unfinished or not yet cleared) or taken by a
    // file on disk gets a distinct one. The destination keeps the folder as
    // the page gave it.
    claims::Claims claims;
    {
        auto all = db->lock()->get_all_download_jobs();
        if (!all) return std::unexpected(all.error().context("Failed to read the download queue"));
        for (const auto& job : *all) claims.add(job);
    }
    for (auto& job : jobs) {
        auto wanted = job.destination_path;
        job.destination_path = claims::unclaimed_destination(wanted, job.download_type == "proxy", claims);
        if (job.destination_path != wanted) {
            logger()->info("Download {} is saved as {}: its name is taken", job.id,
                           job.destination_path.filename().string());
        }
        // A fresh id names the part file; one that would meet a claimed
        // path or a file on disk is drawn again.
        while (claims.taken(part_path_of(job))) job.id = util::new_uuid_v4();
        claims.add(job);
    }

    // Stored in batches, each one commit under one short hold of the
    // database lock: a long list costs one disk sync per batch, and other
    // commands get the lock in between (a batch holds it for a few ms; the
    // lock is not fair, so this thread steps aside after each batch rather
    // than taking it straight back while a reader waits).
    // All or nothing: an item that cannot be stored fails the command, and
    // the batches stored before are taken out again. The caller holds the
    // manager, so none of them can have started meanwhile.
    constexpr std::size_t kBatch = 250;
    std::vector<DownloadJob> stored;
    for (std::size_t first = 0; first < jobs.size(); first += kBatch) {
        const std::size_t end = std::min(jobs.size(), first + kBatch);
        auto store = db->lock();
        auto committed = store->transaction([&]() -> util::Status {
            for (std::size_t i = first; i < end; ++i) {
                if (auto inserted = store->insert_download_job(jobs[i]); !inserted) return inserted;
            }
            return {};
        });
        if (!committed) {
            logger()->error("{}: {}", failure, committed.error().message);
            for (const auto& job : stored) {
                if (auto removed = store->delete_download_job(job.id); !removed) {
                    logger()->error("Failed to take back download job {}: {}", job.id, removed.error().message);
                }
            }
            return std::unexpected(committed.error().context(failure));
        }
        store.unlock();
        stored.insert(stored.end(), jobs.begin() + static_cast<std::ptrdiff_t>(first),
                      jobs.begin() + static_cast<std::ptrdiff_t>(end));
        std::this_thread::yield();
    }
    return stored;
}

util::Result<std::vector<DownloadJob>> DownloadManager::queue_downloads(
    const std::vector<records::QueueDownloadItem>& items, const std::string& project_id,
    const std::filesystem::path& destination, const std::string& download_type) {
    std::vector<DownloadJob> jobs;
    for (const auto& item : items) {
        jobs.push_back(DownloadJob::make(item.media_id, project_id, item.filename,
                                         destination_for(destination, item.filename), download_type));
        jobs.back().listed_size = known_size(item.file_size);
    }
    auto stored = insert_jobs(std::move(jobs), "Failed to save download job");
    if (stored) logger()->info("Queued {} download jobs", stored->size());
    return stored;
}

util::Result<std::vector<DownloadJob>> DownloadManager::queue_shared_downloads(
    const std::vector<records::QueueSharedDownloadItem>& items, const std::string& share_token,
    const std::filesystem::path& destination, const std::string& download_type) {
    std::vector<DownloadJob> jobs;
    for (const auto& item : items) {
        jobs.push_back(DownloadJob::make_shared(item.filename, destination_for(destination, item.filename),
                                                share_token, download_type));
        jobs.back().listed_size = known_size(item.file_size);
    }
    auto stored = insert_jobs(std::move(jobs), "Failed to save shared download job");
    if (stored) logger()->info("Queued {} shared download jobs ({})", stored->size(), download_type);
    return stored;
}

void DownloadManager::pause_download(const std::string& job_id) {
    auto signals = pause_signals->lock();
    if (auto it = signals->find(job_id); it != signals->end()) {
        // The transfer records "paused" itself when it stops. A pause after
        // a resume that was waiting for the earlier pause to land wins.
        it->second.resume->store(false);
        it->second.pause->store(true);
        logger()->info("Sent pause signal for download: {}", job_id);
        return;
    }
    auto store = db->lock();
    auto job = store->get_download_job(job_id);
    if (!job || !*job) return;
    // A finished download stays finished: paused, a resume would fetch it
    // again beside its own file.
    if ((*job)->status == DownloadStatus::Completed) {
        logger()->info("Download {} is complete; nothing to pause", job_id);
        return;
    }
    (*job)->status = DownloadStatus::Paused;
    (*job)->updated_at = util::time::now();
    (void)store->update_download_job(**job);
    emit_status(**job);
}

util::Status DownloadManager::resume_download(const std::string& job_id) {
    {
        // A transfer still running: a pause accepted for it lands once the
        // transfer stops; resumed before then, its task stores the job
        // "pending" instead of "paused" and the page starts it again as the
        // queue moves on. (A transfer that completes or fails before it
        // sees the pause keeps that outcome.)
        auto signals = pause_signals->lock();
        if (auto it = signals->find(job_id); it != signals->end()) {
            if (!it->second.pause->load()) {
                return util::fail(util::Error::not_allowed(std::string(records::to_text(DownloadStatus::Downloading)),
                                                           "Job is not paused"));
            }
            it->second.resume->store(true);
            logger()->info("Download {} resumes once its pause has landed", job_id);
            return {};
        }
    }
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
        const DownloadJob before = *job;
        job->status = DownloadStatus::Pending;
        job->error_message.reset();
        job->progress = 0.0;
        job->bytes_downloaded = 0;
        job->legacy_part_file = false;
        job->updated_at = util::time::now();
        (void)store->update_download_job(*job);
        // The transfer starts again from the first byte.
        delete_part_files(*store, before);
        emit_status(*job);
    }
    start_processing();
    return {};
}

void DownloadManager::cancel_download(const std::string& job_id) {
    {
        auto signals = pause_signals->lock();
        if (auto it = signals->find(job_id); it != signals->end()) it->second.pause->store(true);
    }
    active_downloads->lock()->erase(job_id);
    pause_signals->lock()->erase(job_id);
    {
        auto store = db->lock();
        auto job = store->get_download_job(job_id);
        if (job && *job) {
            delete_part_files(*store, **job);
            (void)store->delete_download_job(job_id);
        }
    }
    logger()->info("Cancelled download: {}", job_id);
}

util::Status DownloadManager::clear_downloads(DownloadStatus status) {
    auto store = db->lock();
    auto listed = store->get_all_download_jobs();
    if (!listed) return std::unexpected(listed.error());
    auto deleted = status == DownloadStatus::Pending ? store->delete_pending_download_jobs()
                                                     : store->delete_completed_download_jobs();
    if (!deleted) return deleted;
    // The part files of the rows cleared go with them: a paused download
    // resumed into the waiting list keeps its partial file until then.
    std::vector<DownloadJob> cleared, staying;
    for (auto& job : *listed) (job.status == status ? cleared : staying).push_back(std::move(job));
    for (const auto& job : cleared) claims::delete_part_files(job, staying);
    return {};
}

}  // namespace download::manager
