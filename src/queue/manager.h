#pragma once
// The processing queue's shared state: the handles the scheduling loop and
// the job workers need, the loop's life and the queue-wide pause, the number
// of running workers and one pause flag per running job. Every member is a
// shared handle, so the loop and each worker take copies of what they need
// and never hold the manager itself (or its lock).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/app_handle.h"
#include "config/settings.h"
#include "records/job.h"
#include "service/session.h"
#include "store/database.h"
#include "util/mutex.h"
#include "util/threads.h"

namespace queue::manager {

using PauseFlag = std::shared_ptr<std::atomic<bool>>;
using ActiveJobs = std::unordered_map<std::string, PauseFlag>;
using ActiveIds = std::unordered_set<std::string>;

// Where the loop's decision to stop meets start_loop: both decide under this
// lock, so a start that finds the loop running always makes it look again
// before it stops, and a start after the stop starts a new loop.
// The loop also waits out its tick on `wake`, so a shutdown ends the wait
// at once, and so does a worker that ends: its slot is taken by the next job
// at once, and when it was the last job the loop stops at once, so a file
// added just after the queue ran out waits for Start Processing like any
// other.
struct LoopSignal {
    std::mutex mutex;
    std::condition_variable wake;
    bool look_again = false;
    // Set by a worker that has ended, taken by the loop's next wait.
    bool worker_ended = false;
    // How many ticks the loop has waited out: a caller that sees it grow
    // knows the loop has looked at its state again since.
    std::uint64_t ticks = 0;
};

// The threads of the loop and of its workers. The manager owns them: the
// loop adds a thread per picked job and joins the ones that have ended;
// shutdown joins the loop, then every worker. Nothing runs detached, so no
// thread outlives the store, the settings or the logger it uses.
struct LoopThreads {
    std::mutex mutex;  // guards loop
    std::thread loop;
    util::OwnedThreads workers;
};

class QueueManager {
public:
    QueueManager(base::AppHandlePtr app_handle, util::Shared<store::Database> db,
                 util::Shared<config::settings::AppSettings> settings,
                 std::shared_ptr<service::Refresher> refresher)
        : app_handle(std::move(app_handle)),
          db(std::move(db)),
          settings(std::move(settings)),
          refresher(std::move(refresher)) {}
    // Stops and joins the loop and its workers (see shutdown).
    ~QueueManager();
    QueueManager(const QueueManager&) = delete;
    QueueManager& operator=(const QueueManager&) = delete;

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

    // The start of quitting, without waiting: the loop stops picking jobs
    // and ends; running encodes are killed, a part on its way is ended and
    // an upload stops at its next step (the application's stop signal,
    // raised after this, gives up a service call on its way), each job
    // leaving its row as the last save left it (the next start's recovery
    // puts them back in line, an upload keeping its session). A job whose
    // service call fails while the manager stops is left so too: the
    // failure may be the stop's own. The loop does not start again
    // afterwards. Calling it again does nothing more.
    void stop();
    // stop(), then returns once the loop and every worker have ended.
    // Called with the manager borrowed from the locked
    // AppState.queue_manager (the threads never take that lock).
    void shutdown();

    // The loop's tick: how long it waits after every iteration that does not
    // end it (tests shorten it).
    std::chrono::milliseconds tick{500};

    std::shared_ptr<std::atomic<bool>> is_running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> is_paused = std::make_shared<std::atomic<bool>>(false);
    util::Shared<std::uint64_t> active_count = util::make_shared_mutex<std::uint64_t>(0);
    util::Shared<ActiveJobs> active_jobs = util::make_shared_mutex<ActiveJobs>();
    std::shared_ptr<LoopSignal> loop_signal = std::make_shared<LoopSignal>();
    // Raised once by shutdown; the loop and every worker watch it.
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<LoopThreads> threads = std::make_shared<LoopThreads>();
};

// "1.50 KB": binary units with two decimals, "{} bytes" below 1024.
std::string format_bytes(std::uint64_t bytes);

// The jobs with the status (or the type and status), in the order given.
std::vector<records::Job> filter_jobs_by_status(std::vector<records::Job> jobs, records::JobStatus status);
std::vector<records::Job> filter_jobs_by_status_and_type(std::vector<records::Job> jobs, records::JobType job_type,
                                                         records::JobStatus status);
// The first job whose id is not in the set.
std::optional<records::Job> first_job_not_active(std::vector<records::Job> jobs, const ActiveIds& active);

// Raises every running job's pause flag and answers their ids. The caller
// holds the active_jobs lock.
std::vector<std::string> signal_active_jobs_to_pause(const ActiveJobs& active_jobs);

// The scheduling loop's choice over one read of the job table (newest first):
// a job left encoding, then one left uploading, then a pending proxy, then,
// when no proxy upload is pending or running, a pending hi-res job; never a
// job in `active`. Logs the hi-res gate's decision.
std::optional<records::Job> choose_next_job(const std::vector<records::Job>& jobs, const ActiveIds& active);

}  // namespace queue::manager
