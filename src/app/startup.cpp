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

// Both job resets in one unit: encoding jobs start again from 0, uploading
// jobs keep their progress and upload session. Reset first, the encoding
// jobs are pending when the second statement runs and are not seen there.
util::Status requeue_crashed_jobs(store::Database& db) {
    return db.transaction([&]() -> util::Status {
        auto encoding = db.requeue_jobs(JobStatus::Encoding, true);
        if (!encoding) return std::unexpected(encoding.error());
        for (const auto& id : *encoding) persistence_logger()->info("Recovering crashed encoding job: {}", id);
        auto uploading = db.requeue_jobs(JobStatus::Uploading, false);
        if (!uploading) return std::unexpected(uploading.error());
        for (const auto& id : *uploading) persistence_logger()->info("Recovering crashed uploading job: {}", id);
        return {};
    });
}

util::Status pause_interrupted_downloads(store::Database& db) {
    auto paused = db.pause_running_downloads(util::time::now());
    if (!paused) return std::unexpected(paused.error());
    for (const auto& id : *paused) persistence_logger()->info("Pausing interrupted download: {}", id);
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
    return requeue_crashed_jobs(*guard);
}

util::Status recover_interrupted_downloads(const util::Shared<store::Database>& db) {
    auto guard = db->lock();
    return pause_interrupted_downloads(*guard);
}

void run_startup_recovery(const util::Shared<store::Database>& db) {
    auto guard = db->lock();
    // One transaction for the whole recovery (one write to disk); each part
    // is undone alone when it fails, as the two never depended on each other.
    (void)guard->transaction([&]() -> util::Status {
        if (auto recovered = requeue_crashed_jobs(*guard); !recovered) {
            root_logger()->error("Failed to recover crashed jobs: {}", recovered.error().message);
        }
        if (auto recovered = pause_interrupted_downloads(*guard); !recovered) {
            root_logger()->error("Failed to recover interrupted downloads: {}", recovered.error().message);
        }
        return {};
    });
}

}  // namespace app::startup
