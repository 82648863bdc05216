// Queue-wide and per-job control of the processing queue: start and pause the
// whole queue, put paused jobs back in line, pause one running job. Called by
// the commands with the manager borrowed from the locked
// AppState.queue_manager; the loop and the workers never take that lock, so
// these operations take active_jobs and the database lock one at a time.
#include <fmt/format.h>

#include "records/events.h"
#include "queue/manager.h"
#include "records/job.h"
#include "util/log.h"

namespace queue::manager {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::queue::manager"); }

// Sent while the database lock is held, like every other "job-status".
void emit_job_status(base::AppHandle& app_handle, const std::string& job_id, records::JobStatus status) {
    // Every status change in this file sends just the job id and its new status.
    records::events::job_status(app_handle, {.id = job_id, .status = status});
}

}  // namespace

// Order: the queue flag and every running job's pause flag are cleared first, then paused jobs in
// the database become Pending, then the loop is started. active_jobs is released before the
// database lock is taken.
void QueueManager::start() {
    logger()->info("QueueManager::start() called - is_paused={}, is_running={}", is_paused->load(),
                   is_running->load());
    is_paused->store(false);
    {
        auto jobs = active_jobs->lock();
        for (const auto& [job_id, pause_flag] : *jobs) {
            logger()->info("Clearing pause flag for job {}", job_id);
            pause_flag->store(false);
        }
    }
    resume_paused_jobs();
    start_loop();
}

// Holds the database lock for the whole pass. If listing the jobs fails, nothing changes and
// nothing is logged. A job whose update fails stays Paused and sends no event.
void QueueManager::resume_paused_jobs() {
    auto database = db->lock();
    auto jobs = database->get_all_jobs();
    if (!jobs) return;
    for (auto& job : filter_jobs_by_status(std::move(*jobs), records::JobStatus::Paused)) {
        job.status = records::JobStatus::Pending;
        // Progress goes back to 0.0, so a resumed job reports from the start.
        job.progress = 0.0;
        if (auto saved = database->update_job(job); !saved) {
            logger()->error("Failed to resume job {}: {}", job.id, saved.error().message);
            continue;
        }
        logger()->info("Resumed paused job: {}", job.id);
        emit_job_status(*app_handle, job.id, records::JobStatus::Pending);
    }
}

void QueueManager::pause() {
    logger()->info("Pausing queue manager...");
    is_paused->store(true);
    std::vector<std::string> signalled;
    {
        auto jobs = active_jobs->lock();
        // Only ids are collected under active_jobs, and that lock is released before any database
        // lookup.
        signalled = signal_active_jobs_to_pause(*jobs);
    }
    for (const auto& job_id : signalled) {
        auto database = db->lock();
        auto found = database->get_job(job_id);
        // A job that is missing or fails to load is skipped without a log line.
        if (!found || !*found) continue;
        records::Job job = std::move(**found);
        // An uploading job is marked Paused at once. An encoding job keeps its status, and any
        // other status is left alone.
        if (job.status == records::JobStatus::Uploading) {
            job.status = records::JobStatus::Paused;
            if (auto saved = database->update_job(job); !saved) {
                logger()->error("Failed to update job {} status to paused: {}", job_id, saved.error().message);
                continue;
            }
            logger()->info("Upload job {} paused immediately", job_id);
            emit_job_status(*app_handle, job_id, records::JobStatus::Paused);
        } else if (job.status == records::JobStatus::Encoding) {
            logger()->info("Job {} is encoding - will pause after encoding completes", job_id);
        }
    }
}

// Unlike start, this touches neither is_paused, nor the per-job pause flags, nor paused jobs in
// the database.
void QueueManager::ensure_running() {
    logger()->info("QueueManager::ensure_running() called - is_running={}", is_running->load());
    start_loop();
}

void QueueManager::pause_single_job(const std::string& job_id) {
    {
        auto jobs = active_jobs->lock();
        auto entry = jobs->find(job_id);
        // A job not in active_jobs is left untouched, in the database as well.
        if (entry == jobs->end()) {
            logger()->warn("Job {} not found in active jobs (may not be running)", job_id);
            return;
        }
        logger()->info("Setting pause flag for individual job {}", job_id);
        entry->second->store(true);
    }
    auto database = db->lock();
    auto found = database->get_job(job_id);
    if (!found || !*found) return;
    records::Job job = std::move(**found);
    // Only an Uploading job changes status here. Any other running job keeps its database status
    // and only has its flag set.
    if (job.status != records::JobStatus::Uploading) return;
    job.status = records::JobStatus::Paused;
    if (auto saved = database->update_job(job); !saved) {
        logger()->error("Failed to update job {} to paused: {}", job_id, saved.error().message);
        return;
    }
    emit_job_status(*app_handle, job_id, records::JobStatus::Paused);
}

}  // namespace queue::manager
