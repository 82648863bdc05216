#include "queue/manager.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "queue/pipeline.h"
#include "util/debug_text.h"
#include "util/log.h"

namespace queue::manager {
namespace {

using records::Job;
using records::JobStatus;
using records::JobType;

auto logger() { return util::log::get("vantaclip_proxy_client_lib::queue::manager"); }

bool has_status(const Job& job, JobStatus status) { return job.status == status; }
bool has_type_and_status(const Job& job, JobType job_type, JobStatus status) {
    return job.job_type == job_type && job.status == status;
}

template <class Predicate>
const Job* first_inactive(const std::vector<Job>& jobs, const ActiveIds& active, Predicate matches) {
    for (const auto& job : jobs) {
        if (matches(job) && !active.contains(job.id)) return &job;
    }
    return nullptr;
}

std::string debug_set(const ActiveIds& ids) {
    std::vector<std::string> sorted(ids.begin(), ids.end());
    std::ranges::sort(sorted);
    std::string out = "{";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) out += ", ";
        out += util::debug::quoted(sorted[i]);
    }
    return out + "}";
}

// Everything the loop and its workers share; copies of the manager's handles.
struct LoopHandles {
    pipeline::JobHandles job;
    std::shared_ptr<std::atomic<bool>> is_running;
    std::shared_ptr<std::atomic<bool>> is_paused;
    util::Shared<std::uint64_t> active_count;
    util::Shared<ActiveJobs> active_jobs;
    std::shared_ptr<LoopSignal> signal;
    std::shared_ptr<LoopThreads> threads;
    std::chrono::milliseconds tick;

    bool stopping() const { return job.stopping->load(); }
    // One tick, or less when shutdown or an ended worker wakes the loop.
    void wait_tick() const {
        std::unique_lock lock(signal->mutex);
        signal->wake.wait_for(lock, tick, [&] { return stopping() || std::exchange(signal->worker_ended, false); });
        ++signal->ticks;
    }
};

void run_worker(const LoopHandles& loop, Job job, PauseFlag pause_flag) {
    const std::string id = job.id;
    // A worker that ended without its bookkeeping would hold a slot for ever.
    try {
        pipeline::process_job(std::move(job), loop.job, std::move(pause_flag));
    } catch (const std::exception& error) {
        logger()->error("Job {} ended unexpectedly: {}", id, error.what());
    } catch (...) {
        logger()->error("Job {} ended unexpectedly", id);
    }
    logger()->info("Job {} process_job completed, cleaning up", id);
    {
        auto count = loop.active_count->lock();
        if (*count > 0) --*count;
    }
    loop.active_jobs->lock()->erase(id);
    {
        std::lock_guard guard(loop.signal->mutex);
        loop.signal->worker_ended = true;
    }
    loop.signal->wake.notify_all();
}

// The pick of one iteration under the database lock. The table is read once;
// when neither the table nor the running set changed since a read that found
// nothing, the answer cannot differ, so the table is not read again (an idle
// loop beside running workers costs nothing with a long job list).
class Picker {
public:
    std::optional<Job> pick(store::Database& db, const ActiveIds& active) {
        const std::uint64_t changes = db.change_count();
        if (idle_ && changes == idle_changes_ && active == idle_active_) return std::nullopt;
        idle_ = false;

        logger()->info("Looking for next job to process...");
        auto jobs = db.get_all_jobs();
        if (!jobs) {
            logger()->error("Failed to get all jobs: {}", jobs.error().message);
            return std::nullopt;
        }
        logger()->info("Total jobs in DB: {}", jobs->size());
        if (logger()->should_log(spdlog::level::info)) {
            for (const auto& job : *jobs) {
                logger()->info("  Job {}: type={}, status={}", job.id, records::debug_name(job.job_type),
                               records::debug_name(job.status));
            }
        }
        auto chosen = choose_next_job(*jobs, active);
        if (!chosen) {
            idle_ = true;
            idle_changes_ = changes;
            idle_active_ = active;
        }
        return chosen;
    }
    void forget() { idle_ = false; }

private:
    bool idle_ = false;
    std::uint64_t idle_changes_ = 0;
    ActiveIds idle_active_;
};

// The workers that have ended (they only had their bookkeeping left) are
// joined first, so a long session does not collect finished threads.
void start_worker(const LoopHandles& loop, Job job, PauseFlag flag) {
    loop.threads->workers.start([loop, job = std::move(job), flag = std::move(flag)]() mutable {
        run_worker(loop, std::move(job), std::move(flag));
    });
}

void run_loop(LoopHandles loop) {
    logger()->info("Queue manager loop started");
    Picker picker;
    while (loop.is_running->load() && !loop.stopping()) {
        if (loop.is_paused->load()) {
            loop.wait_tick();
            continue;
        }
        const std::uint64_t max_concurrent = loop.job.settings->lock()->max_concurrent_jobs;
        if (*loop.active_count->lock() >= max_concurrent) {
            loop.wait_tick();
            continue;
        }
        ActiveIds active;
        {
            auto jobs = loop.active_jobs->lock();
            for (const auto& [id, flag] : *jobs) active.insert(id);
        }
        if (!active.empty()) logger()->info("Active job IDs: {}", debug_set(active));

        std::optional<Job> chosen;
        PauseFlag flag;
        {
            auto db = loop.job.db->lock();
            chosen = picker.pick(*db, active);
            if (chosen) {
                // The job becomes active before the database lock goes, so a
                // command that looks at the row afterwards (cancel, remove,
                // resume) also sees that a worker owns it.
                logger()->info("Picking up job {} with status {}", chosen->id, records::debug_name(chosen->status));
                ++*loop.active_count->lock();
                flag = std::make_shared<std::atomic<bool>>(false);
                loop.active_jobs->lock()->insert_or_assign(chosen->id, flag);
            }
        }

        if (!chosen) {
            {
                std::lock_guard guard(loop.signal->mutex);
                if (*loop.active_count->lock() == 0 && !loop.signal->look_again) {
                    logger()->info("Queue empty and no active workers - stopping queue manager loop");
                    loop.is_running->store(false);
                    break;
                }
                if (loop.signal->look_again) {
                    // A start while we were deciding: its job may be new.
                    loop.signal->look_again = false;
                    picker.forget();
                    continue;
                }
            }
            loop.wait_tick();
            continue;
        }

        start_worker(loop, std::move(*chosen), std::move(flag));
        loop.wait_tick();
    }
    logger()->info("Queue manager stopped");
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
    constexpr double kKb = 1024.0;
    constexpr double kMb = kKb * 1024.0;
    constexpr double kGb = kMb * 1024.0;
    const auto value = static_cast<double>(bytes);
    if (bytes >= 1073741824ULL) return fmt::format("{:.2f} GB", value / kGb);
    if (bytes >= 1048576ULL) return fmt::format("{:.2f} MB", value / kMb);
    if (bytes >= 1024ULL) return fmt::format("{:.2f} KB", value / kKb);
    return fmt::format("{} bytes", bytes);
}

std::vector<Job> filter_jobs_by_status(std::vector<Job> jobs, JobStatus status) {
    std::erase_if(jobs, [&](const Job& job) { return !has_status(job, status); });
    return jobs;
}

std::vector<Job> filter_jobs_by_status_and_type(std::vector<Job> jobs, JobType job_type, JobStatus status) {
    std::erase_if(jobs, [&](const Job& job) { return !has_type_and_status(job, job_type, status); });
    return jobs;
}

std::optional<Job> first_job_not_active(std::vector<Job> jobs, const ActiveIds& active) {
    auto it = std::ranges::find_if(jobs, [&](const Job& job) { return !active.contains(job.id); });
    if (it == jobs.end()) return std::nullopt;
    return std::move(*it);
}

std::vector<std::string> signal_active_jobs_to_pause(const ActiveJobs& active_jobs) {
    std::vector<std::string> signalled;
    for (const auto& [id, flag] : active_jobs) {
        logger()->info("Signaling job {} to pause", id);
        flag->store(true);
        signalled.push_back(id);
    }
    return signalled;
}

std::optional<Job> choose_next_job(const std::vector<Job>& jobs, const ActiveIds& active) {
    // Every pass reads the same snapshot, so the passes see one state of the
    // table.
    const Job* job = first_inactive(jobs, active, [](const Job& j) { return has_status(j, JobStatus::Encoding); });
    if (job == nullptr) {
        job = first_inactive(jobs, active, [](const Job& j) { return has_status(j, JobStatus::Uploading); });
    }
    if (job == nullptr) {
        job = first_inactive(jobs, active,
                             [](const Job& j) { return has_type_and_status(j, JobType::Proxy, JobStatus::Pending); });
    }
    if (job == nullptr) {
        // Hi-res originals wait until no proxy upload is queued or running,
        // so a proxy is on the service before the original that points at it.
        const auto pending = std::ranges::count_if(jobs, [](const Job& j) {
            return has_type_and_status(j, JobType::Proxy, JobStatus::Pending) &&
                   j.processing_mode != records::ProcessingMode::ProcessOnly;
        });
        const auto uploading = std::ranges::count_if(jobs, [&](const Job& j) {
            return has_type_and_status(j, JobType::Proxy, JobStatus::Uploading) && active.contains(j.id);
        });
        if (pending == 0 && uploading == 0) {
            logger()->info("No proxy uploads pending or active, processing hi-res jobs");
            job = first_inactive(
                jobs, active, [](const Job& j) { return has_type_and_status(j, JobType::HiRes, JobStatus::Pending); });
        } else {
            logger()->info("Waiting for {} pending and {} active proxy uploads before processing hi-res", pending,
                           uploading);
        }
    }
    if (job == nullptr) return std::nullopt;
    return *job;
}

void QueueManager::start_loop() {
    {
        std::lock_guard guard(loop_signal->mutex);
        if (stopping->load()) {
            logger()->info("Queue manager is shutting down; not starting");
            return;
        }
        if (is_running->exchange(true)) {
            loop_signal->look_again = true;
            logger()->info("Queue manager already running, will pick up jobs on next loop iteration");
            return;
        }
        loop_signal->look_again = false;
    }
    logger()->info("Queue manager started");
    LoopHandles loop{pipeline::JobHandles{app_handle, db, settings, refresher, stopping},
                     is_running,
                     is_paused,
                     active_count,
                     active_jobs,
                     loop_signal,
                     threads,
                     tick};
    // A loop that decided to stop (is_running false) has nothing left to do
    // but return; it is joined outside the lock, as every thread here is.
    std::thread previous;
    {
        std::lock_guard guard(threads->mutex);
        previous = std::move(threads->loop);
    }
    if (previous.joinable()) previous.join();
    std::lock_guard guard(threads->mutex);
    threads->loop = std::thread(run_loop, std::move(loop));
}

void QueueManager::stop() {
    {
        std::lock_guard guard(loop_signal->mutex);
        if (stopping->exchange(true)) return;
    }
    logger()->info("Queue manager shutting down");
    loop_signal->wake.notify_all();
}

void QueueManager::shutdown() {
    stop();
    std::thread loop;
    {
        std::lock_guard guard(threads->mutex);
        loop = std::move(threads->loop);
    }
    if (loop.joinable()) loop.join();
    // The loop has ended, so no worker is added any more.
    const std::size_t joined = threads->workers.join_all();
    is_running->store(false);
    logger()->info("Queue manager shut down ({} workers joined)", joined);
}

QueueManager::~QueueManager() { shutdown(); }

}  // namespace queue::manager
