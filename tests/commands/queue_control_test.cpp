/*
 * Tests start_processing, pause_processing and clear_completed_jobs with a QueueFixture. The
 * fixture holds job rows, workers started by run() with their pause flags, the manager's
 * queue-wide pause and the status events sent. Start clears every pause and sets Paused rows back
 * to Pending. Pause sets the flags and stores Paused only for uploads a worker is running. Both
 * return success even when a save fails, and the flags still carry the request.
 */
#include <gtest/gtest.h>

#include "commands/queue.h"
#include "json/writer.h"
#include "queue_fixture.h"

using namespace commands::queue;
using records::JobStatus;
using test_support::QueueFixture;

namespace {

// Builds the JSON text of one status event with null error and media_id, in the key order and
// compact form that json::dump produces.
std::string status_event(const std::string& id, const char* status) {
    return R"({"id":")" + id + R"(","status":")" + status + R"(","error":null,"media_id":null})";
}

// Dumps each payload, so whole event lists compare as strings and print readably when they differ.
std::vector<std::string> dumped(const std::vector<test_support::RecordedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(json::dump(e.payload));
    return out;
}

}  // namespace

TEST(QueueControl, StartClearsEveryPauseResumesPausedJobsAndStartsTheLoop) {
    QueueFixture f;
    auto paused = f.add_job(JobStatus::Paused, [](records::Job& j) {
        j.progress = 62.5;
        j.proxy_path = j.source_path.parent_path() / "clip_proxy.mp4";
        j.upload_id = "up-1";
        j.upload_progress = records::UploadProgress{3, 8, {1, 2}, 3};
        j.error_message = "kept";
    });
    auto pending = f.add_job(JobStatus::Pending);
    auto complete = f.add_job(JobStatus::Complete);
    auto running = f.add_job(JobStatus::Encoding);
    // run with true starts the worker with its pause flag already set, so start_processing is
    // expected to clear it.
    auto flag = f.run(running.id, true);
    // The queue-wide pause is set too; start must clear both.
    f.manager().is_paused->store(true);

    EXPECT_TRUE(start_processing(*f.app.state));

    EXPECT_FALSE(f.is_paused());
    EXPECT_TRUE(f.is_running());
    EXPECT_FALSE(flag->load());
    // Only status and progress change: the next run skips the encode and
    // resumes the stored upload session.
    auto resumed = paused;
    resumed.status = JobStatus::Pending;
    resumed.progress = 0.0;
    EXPECT_EQ(*f.stored(paused.id), resumed);
    EXPECT_EQ(*f.stored(pending.id), pending);
    EXPECT_EQ(*f.stored(complete.id), complete);
    // One event, for the only job whose status changed.
    EXPECT_EQ(dumped(f.status_events()), std::vector<std::string>{status_event(paused.id, "pending")});
}

TEST(QueueControl, StartWithNothingToResumeOnlyStartsTheLoop) {
    QueueFixture f;
    f.add_job(JobStatus::Pending);
    EXPECT_TRUE(start_processing(*f.app.state));
    EXPECT_TRUE(f.is_running());
    EXPECT_TRUE(f.status_events().empty());
    // A second start finds the loop running and leaves it as it is.
    EXPECT_TRUE(start_processing(*f.app.state));
    EXPECT_TRUE(f.is_running());
}

TEST(QueueControl, StartKeepsJobsWhoseResumeCannotBeSavedPaused) {
    QueueFixture f;
    auto paused = f.add_job(JobStatus::Paused);
    f.fail_job_statements("UPDATE");
    EXPECT_TRUE(start_processing(*f.app.state));
    EXPECT_EQ(f.stored(paused.id)->status, JobStatus::Paused);
    EXPECT_TRUE(f.status_events().empty());
    EXPECT_TRUE(f.is_running());  // started all the same

    QueueFixture g;
    // Even a broken jobs table, where Paused rows cannot be read, does not stop the loop from
    // starting.
    g.break_jobs_table();
    EXPECT_TRUE(start_processing(*g.app.state));
    EXPECT_TRUE(g.is_running());
}

TEST(QueueControl, PauseSignalsRunningJobsAndMarksRunningUploadsPausedAtOnce) {
    QueueFixture f;
    auto uploading = f.add_job(JobStatus::Uploading, [](records::Job& j) { j.progress = 20.0; });
    auto encoding = f.add_job(JobStatus::Encoding);
    auto picked = f.add_job(JobStatus::Pending);
    auto idle_upload = f.add_job(JobStatus::Uploading);  // left over, no worker
    auto waiting = f.add_job(JobStatus::Pending);
    auto upload_flag = f.run(uploading.id);
    auto encoding_flag = f.run(encoding.id);
    // Three workers: an upload, an encode and a job picked but still stored as Pending.
    auto picked_flag = f.run(picked.id);

    EXPECT_TRUE(pause_processing(*f.app.state));

    EXPECT_TRUE(f.is_paused());
    EXPECT_TRUE(upload_flag->load());
    EXPECT_TRUE(encoding_flag->load());
    EXPECT_TRUE(picked_flag->load());
    auto stored = *f.stored(uploading.id);
    EXPECT_EQ(stored.status, JobStatus::Paused);
    EXPECT_EQ(stored.progress, 20.0);
    EXPECT_EQ(f.stored(encoding.id)->status, JobStatus::Encoding);
    EXPECT_EQ(f.stored(picked.id)->status, JobStatus::Pending);
    // A row that says Uploading but has no worker is not touched; only running uploads are marked
    // Paused.
    EXPECT_EQ(f.stored(idle_upload.id)->status, JobStatus::Uploading);
    EXPECT_EQ(f.stored(waiting.id)->status, JobStatus::Pending);
    EXPECT_EQ(dumped(f.status_events()), std::vector<std::string>{status_event(uploading.id, "paused")});
}

TEST(QueueControl, PauseWithoutRunningJobsOnlyPausesTheQueue) {
    QueueFixture f;
    auto pending = f.add_job(JobStatus::Pending);
    EXPECT_TRUE(pause_processing(*f.app.state));
    EXPECT_TRUE(f.is_paused());
    EXPECT_FALSE(f.is_running());
    EXPECT_EQ(*f.stored(pending.id), pending);
    EXPECT_TRUE(f.status_events().empty());

    // A failed save still leaves the flag set, so the upload stops at its
    // next part and records the pause itself.
    auto uploading = f.add_job(JobStatus::Uploading);
    auto flag = f.run(uploading.id);
    f.fail_job_statements("UPDATE");
    EXPECT_TRUE(pause_processing(*f.app.state));
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(f.stored(uploading.id)->status, JobStatus::Uploading);
    EXPECT_TRUE(f.status_events().empty());
}

TEST(QueueControl, PauseThenStartBeforeTheRunningJobsReachTheirPausePoints) {
    QueueFixture f;
    auto encoding = f.add_job(JobStatus::Encoding);
    auto uploading = f.add_job(JobStatus::Uploading);
    auto encoding_flag = f.run(encoding.id);
    auto upload_flag = f.run(uploading.id);

    ASSERT_TRUE(pause_processing(*f.app.state));
    ASSERT_EQ(f.stored(uploading.id)->status, JobStatus::Paused);
    ASSERT_TRUE(start_processing(*f.app.state));

    // Both go on: the encode to its upload without pausing, the upload in the
    // same worker; the row marked Paused is back to Pending and announced.
    EXPECT_FALSE(encoding_flag->load());
    EXPECT_FALSE(upload_flag->load());
    EXPECT_FALSE(f.is_paused());
    // The encode row was never marked, so it still reads Encoding.
    EXPECT_EQ(f.stored(encoding.id)->status, JobStatus::Encoding);
    EXPECT_EQ(f.stored(uploading.id)->status, JobStatus::Pending);
    // Two events for the upload, in order: the pause, then the return to pending.
    EXPECT_EQ(dumped(f.status_events()),
              (std::vector<std::string>{status_event(uploading.id, "paused"), status_event(uploading.id, "pending")}));
}

// Only Complete, Failed and Cancelled jobs are cleared. Processed, Paused, Pending and the running
// statuses are kept.
TEST(QueueControl, ClearCompletedJobsDeletesOnlyFinishedJobs) {
    QueueFixture f;
    std::map<JobStatus, std::string> ids;
    for (JobStatus status : {JobStatus::Pending, JobStatus::Encoding, JobStatus::Uploading, JobStatus::Paused,
                             JobStatus::Complete, JobStatus::Failed, JobStatus::Cancelled, JobStatus::Processed}) {
        ids[status] = f.add_job(status).id;
    }
    EXPECT_TRUE(clear_completed_jobs(*f.app.state));
    for (const auto& [status, id] : ids) {
        bool finished = status == JobStatus::Complete || status == JobStatus::Failed || status == JobStatus::Cancelled;
        EXPECT_EQ(f.stored(id).has_value(), !finished) << records::debug_name(status);
    }
    EXPECT_TRUE(clear_completed_jobs(*f.app.state));  // nothing left to clear
    EXPECT_TRUE(f.status_events().empty());

    // A failed DELETE fails the command with the store's message, and the Failed row stays.
    f.fail_job_statements("DELETE");
    auto failed = f.add_job(JobStatus::Failed);
    auto answer = clear_completed_jobs(*f.app.state);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Failed to clear completed jobs: disk is full");
    EXPECT_TRUE(f.stored(failed.id));
}
