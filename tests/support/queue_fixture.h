#pragma once
// A real AppState for the processing queue's commands: jobs stored in any
// status, running workers stood in for by entries in active_jobs, and SQLite
// triggers that make one kind of statement fail. The loop is held idle
// (max_concurrent_jobs 0) unless a test allows jobs, and shut down (joined) at
// the end.
#include <functional>
#include <string>

#include "app_fixture.h"
#include "records/job.h"

namespace test_support {

struct QueueFixture {
    AppFixture app;

    explicit QueueFixture(std::uint64_t max_concurrent_jobs = 0) : app(settings_with(max_concurrent_jobs)) {}
    ~QueueFixture() { app.state->queue_manager->lock()->shutdown(); }

    static config::settings::AppSettings settings_with(std::uint64_t max_concurrent_jobs) {
        auto settings = config::settings::AppSettings::make_default();
        settings.max_concurrent_jobs = max_concurrent_jobs;
        return settings;
    }

    queue::manager::QueueManager& manager() { return *app.state->queue_manager->lock(); }
    bool is_paused() { return manager().is_paused->load(); }
    bool is_running() { return manager().is_running->load(); }

    // A job of that status stored in the table; `adjust` changes it first.
    records::Job add_job(records::JobStatus status, const std::function<void(records::Job&)>& adjust = {}) {
        auto job = records::Job::new_with_type(app.dir / "clip.mov", 1000, "p1", records::ProcessingMode::Normal, false,
                                               records::JobType::Proxy, std::nullopt, std::nullopt);
        job.status = status;
        if (adjust) adjust(job);
        if (!app.state->db->lock()->insert_job(job)) std::abort();
        return job;
    }

    // The stored row; none once deleted.
    std::optional<records::Job> stored(const std::string& id) { return *app.state->db->lock()->get_job(id); }

    // Stands in for a worker of the loop: the job's entry in active_jobs.
    queue::manager::PauseFlag run(const std::string& id, bool pause_requested = false) {
        auto flag = std::make_shared<std::atomic<bool>>(pause_requested);
        (*app.state->queue_manager->lock()->active_jobs->lock())[id] = flag;
        return flag;
    }
    void finish(const std::string& id) { app.state->queue_manager->lock()->active_jobs->lock()->erase(id); }

    // Every statement of the kind ("UPDATE", "DELETE", "INSERT") on the jobs
    // table fails from now on.
    void fail_job_statements(const std::string& kind) {
        std::string sql = "CREATE TRIGGER fail_" + kind + " BEFORE " + kind +
                          " ON jobs BEGIN SELECT RAISE(ABORT, 'disk is full'); END;";
        if (!app.state->db->lock()->connection().execute(sql)) std::abort();
    }
    // Reading the jobs table fails from now on.
    void break_jobs_table() {
        if (!app.state->db->lock()->connection().execute("ALTER TABLE jobs RENAME TO jobs_gone")) std::abort();
    }

    std::vector<RecordedEvent> status_events() { return app.handle->events_named("job-status"); }
};

}  // namespace test_support
