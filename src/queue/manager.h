#pragma once
// The processing queue's shared state: the handles the scheduling loop and
// the job workers need, the loop's life and the queue-wide pause, the number
// of running workers and one pause flag per running job. Every member is a
// shared handle, so the loop and each worker take copies of what they need
// and never hold the manager itself (or its lock).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/app_handle.h"
#include "config/settings.h"
#include "service/session.h"
#include "store/database.h"
#include "util/mutex.h"

namespace queue::manager {

using PauseFlag = std::shared_ptr<std::atomic<bool>>;
using ActiveJobs = std::unordered_map<std::string, PauseFlag>;

class QueueManager {
public:
    QueueManager(base::AppHandlePtr app_handle, util::Shared<store::Database> db,
                 util::Shared<config::settings::AppSettings> settings,
                 std::shared_ptr<service::Refresher> refresher)
        : app_handle(std::move(app_handle)),
          db(std::move(db)),
          settings(std::move(settings)),
          refresher(std::move(refresher)) {}

    base::AppHandlePtr app_handle;
    util::Shared<store::Database> db;
    util::Shared<config::settings::AppSettings> settings;
    // The process's one refresher: every service call of the queue renews
    // the bearer token through it.
    std::shared_ptr<service::Refresher> refresher;

    // The scheduling loop (queue/manager.cpp): starts it unless it runs.
    void start_loop();
    // Queue-wide and per-job control (queue/control.cpp), called with the
    // manager borrowed from the locked AppState.queue_manager.
    void start();
    void pause();
    void resume_paused_jobs();
    void ensure_running();
    void pause_single_job(const std::string& job_id);

    std::shared_ptr<std::atomic<bool>> is_running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> is_paused = std::make_shared<std::atomic<bool>>(false);
    util::Shared<std::uint64_t> active_count = util::make_shared_mutex<std::uint64_t>(0);
    util::Shared<ActiveJobs> active_jobs = util::make_shared_mutex<ActiveJobs>();
};

}  // namespace queue::manager
