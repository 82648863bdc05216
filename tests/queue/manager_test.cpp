// The queue manager's helpers, the scheduling loop's choice of the next job,
// and the loop itself over a real job table: the concurrency limit, stopping
// when nothing is left, and no start lost while the loop decides to stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "eventually.h"
#include "app_fixture.h"
#include "../ffmpeg/clips.h"
#include "queue/manager.h"

namespace {

using namespace std::chrono_literals;
using queue::manager::ActiveIds;
using records::Job;
using records::JobStatus;
using records::JobType;
using records::ProcessingMode;

Job job(std::string id, JobType type, JobStatus status, ProcessingMode mode = ProcessingMode::Normal) {
    Job j = Job::new_with_type("/media/" + id + ".mov", 1, "p", mode, false, type, std::nullopt, std::nullopt);
    j.id = std::move(id);
    j.status = status;
    return j;
}

std::vector<std::string> ids(const std::vector<Job>& jobs) {
    std::vector<std::string> out;
    for (const auto& j : jobs) out.push_back(j.id);
    return out;
}

using test_support::eventually;

TEST(QueueHelpers, FormatBytes) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "0 bytes"},          {1, "1 bytes"},          {1023, "1023 bytes"},
        {1024, "1.00 KB"},       {1536, "1.50 KB"},       {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},    {1073741824, "1.00 GB"}, {1ULL << 40, "1024.00 GB"},
        {UINT64_MAX, "17179869184.00 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(queue::manager::format_bytes(bytes), text) << bytes;
}

TEST(QueueHelpers, SelectionsKeepOrderAndSkipActiveJobs) {
    std::vector<Job> jobs{job("a", JobType::Proxy, JobStatus::Pending), job("b", JobType::HiRes, JobStatus::Pending),
                          job("c", JobType::Proxy, JobStatus::Failed), job("d", JobType::Proxy, JobStatus::Pending)};
    EXPECT_EQ(ids(queue::manager::filter_jobs_by_status(jobs, JobStatus::Pending)),
              (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_TRUE(queue::manager::filter_jobs_by_status(jobs, JobStatus::Paused).empty());
    EXPECT_TRUE(queue::manager::filter_jobs_by_status({}, JobStatus::Pending).empty());
    EXPECT_EQ(ids(queue::manager::filter_jobs_by_status_and_type(jobs, JobType::Proxy, JobStatus::Pending)),
              (std::vector<std::string>{"a", "d"}));

    EXPECT_EQ(queue::manager::first_job_not_active(jobs, {})->id, "a");
    EXPECT_EQ(queue::manager::first_job_not_active(jobs, {"a", "b"})->id, "c");
    EXPECT_FALSE(queue::manager::first_job_not_active(jobs, {"a", "b", "c", "d"}));
    EXPECT_FALSE(queue::manager::first_job_not_active({}, {}));
}

TEST(QueueHelpers, PauseSignalRaisesEveryFlagAndNamesTheJobs) {
    queue::manager::ActiveJobs active;
    EXPECT_TRUE(queue::manager::signal_active_jobs_to_pause(active).empty());
    auto raised = std::make_shared<std::atomic<bool>>(true);
    auto lowered = std::make_shared<std::atomic<bool>>(false);
    active.emplace("j1", raised);
    active.emplace("j2", lowered);
    auto signalled = queue::manager::signal_active_jobs_to_pause(active);
    std::ranges::sort(signalled);
    EXPECT_EQ(signalled, (std::vector<std::string>{"j1", "j2"}));
    EXPECT_TRUE(raised->load());
    EXPECT_TRUE(lowered->load());
}

// The passes in order over one snapshot (newest first), with the hi-res
// gate: each row is a table, the running jobs and the job to be picked.
TEST(QueueLoop, ChoiceFollowsThePassOrderAndTheHiResGate) {
    using P = ProcessingMode;
    using S = JobStatus;
    using T = JobType;
    struct Case {
        const char* name;
        std::vector<Job> jobs;
        ActiveIds active;
        std::optional<std::string> picked;
    };
    const std::vector<Case> cases{
        {"empty table", {}, {}, std::nullopt},
        {"newest pending proxy first",
         {job("new", T::Proxy, S::Pending), job("old", T::Proxy, S::Pending)}, {}, "new"},
        {"left encoding beats uploading beats pending",
         {job("p", T::Proxy, S::Pending), job("u", T::Proxy, S::Uploading), job("e", T::HiRes, S::Encoding)}, {}, "e"},
        {"left uploading beats pending",
         {job("p", T::Proxy, S::Pending), job("u", T::HiRes, S::Uploading)}, {}, "u"},
        {"a running job is never picked again",
         {job("e", T::Proxy, S::Encoding), job("p", T::Proxy, S::Pending)}, {"e"}, "p"},
        {"pending proxy beats pending hi-res",
         {job("h", T::HiRes, S::Pending), job("p", T::Proxy, S::Pending)}, {}, "p"},
        {"hi-res waits for a pending proxy even when it runs",
         {job("h", T::HiRes, S::Pending), job("p", T::Proxy, S::Pending, P::DirectUpload)}, {"p"}, std::nullopt},
        {"hi-res waits for a running proxy upload",
         {job("h", T::HiRes, S::Pending), job("u", T::Proxy, S::Uploading)}, {"u"}, std::nullopt},
        {"an uploading proxy without a worker is picked itself",
         {job("h", T::HiRes, S::Pending), job("u", T::Proxy, S::Uploading)}, {}, "u"},
        {"process-only proxies do not hold hi-res back",
         {job("h", T::HiRes, S::Pending), job("p", T::Proxy, S::Pending, P::ProcessOnly)}, {"p"}, "h"},
        {"an encoding proxy does not hold hi-res back",
         {job("h", T::HiRes, S::Pending), job("e", T::Proxy, S::Encoding)}, {"e"}, "h"},
        {"newest pending hi-res",
         {job("h2", T::HiRes, S::Pending), job("h1", T::HiRes, S::Pending), job("c", T::Proxy, S::Complete)}, {},
         "h2"},
        {"finished, paused and cancelled jobs are left alone",
         {job("a", T::Proxy, S::Paused), job("b", T::Proxy, S::Failed), job("c", T::HiRes, S::Cancelled),
          job("d", T::Proxy, S::Processed)},
         {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto picked = queue::manager::choose_next_job(c.jobs, c.active);
        EXPECT_EQ(picked ? std::optional<std::string>(picked->id) : std::nullopt, c.picked) << c.name;
    }
}

// A real manager over a temporary database; the loop ticks fast.
struct LoopTest : ::testing::Test {
    test_support::AppFixture app;
    test_support::TempDir media;

    // The manager's members are shared handles and flags: tests reach them
    // without holding the manager's lock, as the loop does.
    queue::manager::QueueManager& manager() { return *app.state->queue_manager->lock(); }
    void SetUp() override { manager().tick = 5ms; }
    void TearDown() override {
        // Nothing may outlive the fixture's folders.
        EXPECT_TRUE(eventually([&] { return !manager().is_running->load() && *manager().active_count->lock() == 0; }));
        manager().shutdown();
    }
    void set_max(std::uint64_t max) { app.state->settings->lock()->max_concurrent_jobs = max; }
    // Waits until the loop has waited out `count` more ticks.
    void wait_ticks(std::uint64_t count) {
        auto signal = manager().loop_signal;
        auto ticks = [&] {
            std::lock_guard guard(signal->mutex);
            return signal->ticks;
        };
        const std::uint64_t until = ticks() + count;
        ASSERT_TRUE(eventually([&] { return ticks() >= until; }));
    }

    // A job whose proxy already exists and that only processes: it ends
    // "processed" at once, without any child process.
    Job insert_quick_job() {
        Job j = Job::new_with_type(media / "clip.mov", 1, "", ProcessingMode::ProcessOnly, false, JobType::Proxy,
                                   std::nullopt, std::nullopt);
        j.proxy_path = media / "clip_proxy.mp4";
        EXPECT_TRUE(app.state->db->lock()->insert_job(j));
        return j;
    }
    std::vector<Job> stored() { return *app.state->db->lock()->get_all_jobs(); }
    std::size_t count_in(JobStatus status) {
        return std::ranges::count(stored(), status, &Job::status);
    }
};

TEST_F(LoopTest, StopsAtOnceOnAnEmptyTableAndRunsAgainWhenStarted) {
    manager().start_loop();
    ASSERT_TRUE(eventually([&] { return !manager().is_running->load(); }));

    auto j = insert_quick_job();
    manager().start_loop();
    ASSERT_TRUE(eventually([&] { return count_in(JobStatus::Processed) == 1; }));
    ASSERT_TRUE(eventually([&] { return !manager().is_running->load(); }));
    EXPECT_TRUE(manager().active_jobs->lock()->empty());
    auto statuses = app.handle->events_named("job-status");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].payload["id"], j.id);
    EXPECT_EQ(statuses[0].payload["status"], "processed");
}

// The loop never sits out its tick once a worker has ended: the next job
// takes the slot at once, and after the last one the loop stops at once, so
// a file added just after the queue ran out is not picked up without a start.
TEST_F(LoopTest, AnEndedWorkerWakesTheLoopAtOnce) {
    manager().tick = std::chrono::hours(1);
    set_max(1);
    insert_quick_job();
    insert_quick_job();
    manager().start_loop();
    ASSERT_TRUE(eventually([&] { return count_in(JobStatus::Processed) == 2; }));
    ASSERT_TRUE(eventually([&] { return !manager().is_running->load(); }));

    insert_quick_job();
    manager().start_loop();
    EXPECT_TRUE(eventually([&] { return count_in(JobStatus::Processed) == 3; }));
    EXPECT_TRUE(eventually([&] { return !manager().is_running->load(); }));
}

// Never more workers than the limit, and the limit is used: each job runs a
// stand-in ffmpeg that notes when it starts and ends, waits (bounded) until
// a second one has started, and fails. The notes give the exact overlap.
TEST_F(LoopTest, RunsAtMostTheConfiguredNumberOfJobsAtOnce) {
    test_support::TempDir tools;
    auto log = tools / "runs.log";
    // Only the encode (asked for progress) counts; the metadata look-up
    // runs the same program first.
    clips::write_script(tools / "ffmpeg", "log='" + log.string() +
                                              "'\n"
                                              "case \"$*\" in *-progress*) ;; *) exit 1 ;; esac\n"
                                              "echo \"$(date +%s%N) 1\" >> \"$log\"\n"
                                              "i=0\n"
                                              "while [ \"$(wc -l < \"$log\")\" -lt 2 ] && [ $i -lt 1200 ]; do "
                                              "sleep 0.05; i=$((i+1)); done\n"
                                              "sleep 0.2\n"
                                              "echo \"$(date +%s%N) -1\" >> \"$log\"\n"
                                              "exit 1");
    app.handle->set_executable_dir(tools.path());
    {
        auto settings = app.state->settings->lock();
        settings->auto_detect_hardware = false;
        settings->cache_directory = media / "cache";
    }
    set_max(2);
    for (int i = 0; i < 5; ++i) {
        Job j = Job::new_with_type(media / ("clip" + std::to_string(i) + ".mov"), 1, "", ProcessingMode::ProcessOnly,
                                   false, JobType::Proxy, std::nullopt, std::nullopt);
        ASSERT_TRUE(app.state->db->lock()->insert_job(j));
    }
    manager().start_loop();
    ASSERT_TRUE(eventually([&] { return count_in(JobStatus::Failed) == 5; }, 120s));

    // Starts (+1) and ends (-1) in time order; an end and a start at the
    // same nanosecond count the end first.
    std::vector<std::pair<std::int64_t, int>> marks;
    std::ifstream in(log);
    std::int64_t at = 0;
    int step = 0;
    while (in >> at >> step) marks.emplace_back(at, step);
    ASSERT_EQ(marks.size(), 10u);
    std::ranges::sort(marks);
    int running = 0;
    int most = 0;
    for (const auto& [time, change] : marks) most = std::max(most, running += change);
    EXPECT_EQ(most, 2);
}

TEST_F(LoopTest, ALimitOfZeroStartsNothingAndPausedQueueWaits) {
    insert_quick_job();
    set_max(0);
    manager().start_loop();
    // A few ticks of the loop: it has looked at the limit again each time.
    wait_ticks(3);
    EXPECT_TRUE(manager().is_running->load());
    EXPECT_EQ(count_in(JobStatus::Pending), 1u);

    manager().is_paused->store(true);
    set_max(2);
    wait_ticks(3);
    EXPECT_EQ(count_in(JobStatus::Pending), 1u);
    EXPECT_TRUE(manager().is_running->load());

    manager().is_paused->store(false);
    EXPECT_TRUE(eventually([&] { return count_in(JobStatus::Processed) == 1; }));
}

// A start that arrives while the loop decides to stop is never lost: every
// job queued and followed by start_loop gets processed.
TEST_F(LoopTest, NoStartIsLostWhileTheLoopStops) {
    manager().tick = 1ms;
    constexpr int kRounds = 60;
    for (int i = 0; i < kRounds; ++i) {
        insert_quick_job();
        manager().start_loop();
        if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 7)));
    }
    ASSERT_TRUE(eventually([&] { return !manager().is_running->load() && *manager().active_count->lock() == 0; }));
    EXPECT_EQ(count_in(JobStatus::Processed), static_cast<std::size_t>(kRounds));
}

}  // namespace
