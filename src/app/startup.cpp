#include "app/startup.h"

#include "util/log.h"
#include "util/time.h"

namespace app::startup {
namespace {

using records::JobStatus;

std::shared_ptr<spdlog::logger> root_logger() { return util::log::get("vantaclip_proxy_client_lib"); }
std::shared_ptr<spdlog::logger> persistence_logger() {
    return util::log::get("vantaclip_proxy_client_lib::queue::persistence");
}

// One pass over the stored jobs: every job in `from` is reset by `reset`.
util::Status reset_jobs(store::Database& db, JobStatus from, const char* line,
                        void (*reset)(records::Job&)) {
    auto jobs = db.get_all_jobs();
    if (!jobs) return std::unexpected(jobs.error());
    for (auto& job : *jobs) {
        if (job.status != from) continue;
        persistence_logger()->info(fmt::runtime(line), job.id);
        reset(job);
        if (auto saved = db.update_job(job); !saved) return saved;
    }
    return {};
}

}  // namespace

util::Result<std::shared_ptr<state::AppState>> setup_app_state(const base::AppHandlePtr& handle) {
    auto db = store::Database::open(*handle);
    if (!db) return util::fail(db.error().context("Failed to initialize database"));
    auto settings = store::load_settings_or_default(*db);
    auto state = state::AppState::make(handle, std::move(*db), std::move(settings));
    run_startup_recovery(state->db);
    return state;
}

util::Status recover_crashed_jobs(const util::Shared<store::Database>& db) {
    auto guard = db->lock();
    if (auto first = reset_jobs(*guard, JobStatus::Encoding, "Recovering crashed encoding job: {}",
                                [](records::Job& job) {
                                    job.status = JobStatus::Pending;
                                    job.progress = 0.0;
                                });
        !first) {
        return first;
    }
    // Read again: jobs reset above are "pending" now and are not seen here.
    return reset_jobs(*guard, JobStatus::Uploading, "Recovering crashed uploading job: {}",
                      [](records::Job& job) { job.status = JobStatus::Pending; });
}

util::Status recover_interrupted_downloads(const util::Shared<store::Database>& db) {
    auto guard = db->lock();
    auto jobs = guard->get_all_download_jobs();
    if (!jobs) return std::unexpected(jobs.error());
    for (auto& job : *jobs) {
        if (job.status != records::DownloadStatus::Downloading) continue;
        persistence_logger()->info("Pausing interrupted download: {}", job.id);
        job.status = records::DownloadStatus::Paused;
        job.updated_at = util::time::now();
        if (auto saved = guard->update_download_job(job); !saved) return saved;
    }
    return {};
}

void run_startup_recovery(const util::Shared<store::Database>& db) {
    if (auto recovered = recover_crashed_jobs(db); !recovered) {
        root_logger()->error("Failed to recover crashed jobs: {}", recovered.error().message);
    }
    if (auto recovered = recover_interrupted_downloads(db); !recovered) {
        root_logger()->error("Failed to recover interrupted downloads: {}", recovered.error().message);
    }
}

}  // namespace app::startup
