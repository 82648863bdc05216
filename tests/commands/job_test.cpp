/*
 * Tests the job commands (cancel, remove, retry, pause, resume and open in browser) against a
 * QueueFixture, which stores job rows, can mark a job as held by a worker with run(), can make
 * store statements fail, and records status events. Most tests loop over every JobStatus and build
 * a fresh fixture each time, so rows from one status never reach the next check. Each test checks
 * both the command's error text and the stored row. Several commands look at whether a worker
 * holds the job, not only at its stored status, which is why run() appears in so many cases.
 */
#include <gtest/gtest.h>

#include "commands/job.h"
#include "json/writer.h"
#include "queue_fixture.h"

using namespace commands::job;
using records::JobStatus;
using test_support::QueueFixture;

namespace {

// All eight statuses. The loops below rely on this list to check each status case by case, so a
// new status that is not added here goes untested.
constexpr JobStatus kAllStatuses[] = {JobStatus::Pending,  JobStatus::Encoding, JobStatus::Uploading,
                                      JobStatus::Paused,   JobStatus::Complete, JobStatus::Failed,
                                      JobStatus::Cancelled, JobStatus::Processed};

// Turns a result into its message, with "" for success. Each expectation then compares one string
// and prints the message when it fails.
std::string error_of(const util::Status& status) { return status ? "" : status.error().message; }

}  // namespace

// Only a Pending job that no worker holds may be cancelled. Any other status is refused with its
// debug name, and the row is left as it was.
TEST(JobCommands, CancelOnlyPendingJobsThatNoWorkerRuns) {
    for (JobStatus status : kAllStatuses) {
        SCOPED_TRACE(records::debug_name(status));
        // A fresh fixture per status, so rows added in earlier iterations cannot affect this one.
        QueueFixture f;
        auto job = f.add_job(status);
        auto answer = cancel_job(*f.app.state, job.id);
        if (status == JobStatus::Pending) {
            EXPECT_EQ(error_of(answer), "");
            EXPECT_EQ(f.stored(job.id)->status, JobStatus::Cancelled);
        } else {
            EXPECT_EQ(error_of(answer), fmt::format("Cannot cancel job in status {}", records::debug_name(status)));
            EXPECT_EQ(f.stored(job.id)->status, status);
        }
    }
    // A worker has picked the job but not yet stored Encoding: cancelling
    // would be overwritten by the worker's next save.
    QueueFixture f;
    auto picked = f.add_job(JobStatus::Pending);
    f.run(picked.id);
    // The refusal names Encoding rather than the stored Pending, and the row is not touched.
    EXPECT_EQ(error_of(cancel_job(*f.app.state, picked.id)), "Cannot cancel job in status Encoding");
    EXPECT_EQ(f.stored(picked.id)->status, JobStatus::Pending);
    // Once finish releases the worker, the job is Pending and free again, so the same cancel now
    // succeeds.
    f.finish(picked.id);
    EXPECT_EQ(error_of(cancel_job(*f.app.state, picked.id)), "");
    // Neither the refused cancel nor the accepted one sends a status event.
    EXPECT_TRUE(f.status_events().empty());
}

// Encoding and Uploading rows are refused with the status's display text (to_text, not debug_name)
// and stay stored. Every other status, finished or not, is deleted.
TEST(JobCommands, RemoveAnyJobThatIsNeitherEncodingNorUploading) {
    for (JobStatus status : kAllStatuses) {
        SCOPED_TRACE(records::debug_name(status));
        QueueFixture f;
        auto job = f.add_job(status);
        auto answer = remove_job(*f.app.state, job.id);
        if (status == JobStatus::Encoding || status == JobStatus::Uploading) {
            EXPECT_EQ(error_of(answer),
                      fmt::format("Cannot remove job while it's {}. Cancel it first.", records::to_text(status)));
            EXPECT_TRUE(f.stored(job.id));
        } else {
            EXPECT_EQ(error_of(answer), "");
            EXPECT_FALSE(f.stored(job.id));
        }
    }
    // Running jobs whose row does not say so yet: a worker that has just
    // started (encode or direct upload ahead) and an upload marked Paused
    // that goes on to its next part. Deleting them would leave a worker
    // uploading a job that no longer exists.
    struct Case {
        const char* name;
        JobStatus status;
        // The mode decides the word in the refusal: a Normal pending job reports encoding and a
        // DirectUpload one reports uploading, as the cases below show.
        records::ProcessingMode mode;
        const char* refusal;
    };
    for (const Case& c : {Case{"picked, encode ahead", JobStatus::Pending, records::ProcessingMode::Normal, "encoding"},
                          Case{"picked, direct upload", JobStatus::Pending, records::ProcessingMode::DirectUpload,
                               "uploading"},
                          Case{"upload marked paused", JobStatus::Paused, records::ProcessingMode::Normal,
                               "uploading"}}) {
        SCOPED_TRACE(c.name);
        QueueFixture f;
        auto job = f.add_job(c.status, [&](records::Job& j) { j.processing_mode = c.mode; });
        // run marks the job as held by a worker without changing its row, so the refusal can only
        // come from the worker check.
        f.run(job.id);
        EXPECT_EQ(error_of(remove_job(*f.app.state, job.id)),
                  fmt::format("Cannot remove job while it's {}. Cancel it first.", c.refusal));
        EXPECT_TRUE(f.stored(job.id));
    }
}

// Only Failed jobs are retried: status goes to Pending and progress to 0, and the error and the
// upload session are dropped. Any other status is refused and leaves the row equal to what was
// added.
TEST(JobCommands, RetryClearsTheUploadSessionOfFailedJobsOnly) {
    for (JobStatus status : kAllStatuses) {
        SCOPED_TRACE(records::debug_name(status));
        QueueFixture f;
        // Every field that retry might touch is filled, so both the reset and the untouched case
        // show up in the comparison.
        auto job = f.add_job(status, [](records::Job& j) {
            j.progress = 40.0;
            j.error_message = "Upload failed: boom";
            j.proxy_path = j.source_path.parent_path() / "clip_proxy.mp4";
            j.upload_id = "up-1";
            j.upload_progress = records::UploadProgress{10, 100, {1, 2}, 3};
        });
        auto answer = retry_job(*f.app.state, job.id);
        auto stored = *f.stored(job.id);
        if (status == JobStatus::Failed) {
            EXPECT_EQ(error_of(answer), "");
            EXPECT_EQ(stored.status, JobStatus::Pending);
            EXPECT_EQ(stored.progress, 0.0);
            EXPECT_FALSE(stored.error_message);
            EXPECT_FALSE(stored.upload_id);
            EXPECT_FALSE(stored.upload_progress);
            EXPECT_EQ(stored.proxy_path, job.proxy_path);  // no second encode
        } else {
            EXPECT_EQ(error_of(answer), fmt::format("Cannot retry job in status {}", records::debug_name(status)));
            // Whole-row equality proves that a refused retry changes no field at all.
            EXPECT_EQ(stored, job);
        }
        // Retry only requeues the job. It never starts the processing loop, even on success.
        EXPECT_FALSE(f.is_running());
    }
}

TEST(JobCommands, UnknownIdsAndStoreFailures) {
    QueueFixture f;
    auto& state = *f.app.state;
    // The four commands share one signature, so their addresses fit in one list. Each must report
    // not_found with the id in its message.
    for (auto* command : {&cancel_job, &remove_job, &retry_job, &resume_job}) {
        auto r = (*command)(state, "no-such-id");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Job not found: no-such-id");
        EXPECT_EQ(r.error().kind, util::ErrorKind::not_found);
    }
    // pause_job treats an unknown id as nothing to pause and succeeds.
    EXPECT_EQ(error_of(pause_job(state, "no-such-id")), "");

    auto pending = f.add_job(JobStatus::Pending);
    auto failed = f.add_job(JobStatus::Failed);
    auto paused = f.add_job(JobStatus::Paused);
    auto complete = f.add_job(JobStatus::Complete);
    // From here on, UPDATE and DELETE statements fail with the fixture's disk-full message. Each
    // lookup still works, so the failure comes from the save step.
    f.fail_job_statements("UPDATE");
    f.fail_job_statements("DELETE");
    auto cancelled = cancel_job(state, pending.id);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message, "Failed to update job: disk is full");
    // The store failure surfaces as an io error, with a prefix naming the step that failed.
    EXPECT_EQ(cancelled.error().kind, util::ErrorKind::io);
    EXPECT_EQ(error_of(retry_job(state, failed.id)), "Failed to update job: disk is full");
    EXPECT_EQ(error_of(resume_job(state, paused.id)), "Failed to update job: disk is full");
    EXPECT_FALSE(f.is_running());  // nothing resumed, nothing started
    // Remove is checked only by its prefix. The row stays, because the DELETE failed.
    EXPECT_TRUE(error_of(remove_job(state, complete.id)).starts_with("Failed to remove job: "));
    EXPECT_TRUE(f.stored(complete.id));

    // With the jobs table broken, even the lookup fails. Cancel, remove and retry report "Failed
    // to get jobs: " and resume reports "Failed to get job: ".
    f.break_jobs_table();
    for (auto* command : {&cancel_job, &remove_job, &retry_job}) {
        EXPECT_TRUE(error_of((*command)(state, pending.id)).starts_with("Failed to get jobs: "));
    }
    EXPECT_TRUE(error_of(resume_job(state, paused.id)).starts_with("Failed to get job: "));
}

// pause_job acts by what is running. An idle job is left alone, an encoding worker only gets its
// flag set, and an uploading worker gets the flag plus a Paused row and one event, with progress
// kept.
TEST(JobCommands, PauseSignalsRunningJobsAndMarksRunningUploadsAtOnce) {
    QueueFixture f;
    auto idle = f.add_job(JobStatus::Pending);
    auto encoding = f.add_job(JobStatus::Encoding);
    auto uploading = f.add_job(JobStatus::Uploading, [](records::Job& j) { j.progress = 30.0; });
    // run returns the worker's pause flag, which the test reads after pause_job to see whether it
    // was set.
    auto encoding_flag = f.run(encoding.id);
    auto upload_flag = f.run(uploading.id);

    // Not running: nothing changes and no event.
    EXPECT_EQ(error_of(pause_job(*f.app.state, idle.id)), "");
    EXPECT_EQ(*f.stored(idle.id), idle);

    // Encoding: the flag only; the pipeline records the pause before its upload.
    EXPECT_EQ(error_of(pause_job(*f.app.state, encoding.id)), "");
    EXPECT_TRUE(encoding_flag->load());
    EXPECT_EQ(f.stored(encoding.id)->status, JobStatus::Encoding);
    EXPECT_TRUE(f.status_events().empty());

    // Uploading: the flag and the row at once, announced.
    EXPECT_EQ(error_of(pause_job(*f.app.state, uploading.id)), "");
    EXPECT_TRUE(upload_flag->load());
    auto stored = *f.stored(uploading.id);
    EXPECT_EQ(stored.status, JobStatus::Paused);
    EXPECT_EQ(stored.progress, 30.0);
    auto events = f.status_events();
    ASSERT_EQ(events.size(), 1u);
    // The payload carries the id, the new status text, and null for error and media_id.
    EXPECT_EQ(json::dump(events[0].payload),
              R"({"id":")" + uploading.id + R"(","status":"paused","error":null,"media_id":null})");

    // A failed save leaves the row and sends nothing; the flag is set all the same.
    auto second = f.add_job(JobStatus::Uploading);
    auto second_flag = f.run(second.id);
    // Only the row save fails here. pause_job still reports success, because the flag alone stops
    // the upload at its next part.
    f.fail_job_statements("UPDATE");
    EXPECT_EQ(error_of(pause_job(*f.app.state, second.id)), "");
    EXPECT_TRUE(second_flag->load());
    EXPECT_EQ(f.stored(second.id)->status, JobStatus::Uploading);
    // Still only the one event from the earlier pause; the failed save adds nothing.
    EXPECT_EQ(f.status_events().size(), 1u);
}

// Resuming a Paused job stores Pending with progress 0 and keeps upload_id, upload_progress and
// proxy_path, so the next run resumes the stored session. It also starts the processing loop.
TEST(JobCommands, ResumeKeepsTheUploadSessionAndStartsTheLoop) {
    QueueFixture f;
    auto job = f.add_job(JobStatus::Paused, [](records::Job& j) {
        j.progress = 55.0;
        j.proxy_path = j.source_path.parent_path() / "clip_proxy.mp4";
        j.upload_id = "up-7";
        j.upload_progress = records::UploadProgress{5, 9, {1}, 2};
    });
    // The whole queue is paused: the job waits as Pending until start_processing.
    f.manager().is_paused->store(true);
    EXPECT_EQ(error_of(resume_job(*f.app.state, job.id)), "");
    auto stored = *f.stored(job.id);
    EXPECT_EQ(stored.status, JobStatus::Pending);
    EXPECT_EQ(stored.progress, 0.0);
    EXPECT_EQ(stored.upload_id, job.upload_id);
    EXPECT_EQ(stored.upload_progress, job.upload_progress);
    EXPECT_EQ(stored.proxy_path, job.proxy_path);
    EXPECT_TRUE(f.is_running());
    // The loop runs but the queue stays paused: resume_job does not clear the queue-wide pause.
    EXPECT_TRUE(f.is_paused());
    EXPECT_TRUE(f.status_events().empty());

    // Any other status is refused and the loop is not started.
    for (JobStatus status : kAllStatuses) {
        if (status == JobStatus::Paused) continue;
        SCOPED_TRACE(records::debug_name(status));
        // A separate fixture per status, so the loop that f started cannot hide whether this
        // resume starts one.
        QueueFixture g;
        auto other = g.add_job(status);
        EXPECT_EQ(error_of(resume_job(*g.app.state, other.id)),
                  fmt::format("Cannot resume job in status {}", records::debug_name(status)));
        EXPECT_EQ(*g.stored(other.id), other);
        EXPECT_FALSE(g.is_running());
    }
}

TEST(JobCommands, ResumeWithdrawsThePauseRequestOfAnUploadStillRunning) {
    QueueFixture f;
    auto job = f.add_job(JobStatus::Uploading);
    auto flag = f.run(job.id);
    ASSERT_EQ(error_of(pause_job(*f.app.state, job.id)), "");
    ASSERT_TRUE(flag->load());
    ASSERT_EQ(f.stored(job.id)->status, JobStatus::Paused);

    // Resumed before the upload reached its next part: it must go on rather
    // than stop there and store Paused again.
    EXPECT_EQ(error_of(resume_job(*f.app.state, job.id)), "");
    // The flag returns to false, which is what lets the running upload go on past its next part.
    EXPECT_FALSE(flag->load());
    EXPECT_EQ(f.stored(job.id)->status, JobStatus::Pending);
}

// The browser address is built from the api_endpoint setting, with both ids percent-encoded so
// that their characters cannot change the path. An endpoint that is not http or https is refused
// before the handle opens anything.
TEST(JobCommands, OpenMediaInBrowserOpensOnlyWebAddressesWithEncodedIds) {
    QueueFixture f;
    f.app.state->settings->lock()->api_endpoint = "https://api.vantaclip.com/";
    // Each reserved character in the ids is encoded: "p 1" becomes p%201, and in "m/../x?y#z" the
    // slash, ? and # become %2F, %3F and %23, while the dots stay.
    EXPECT_EQ(error_of(open_media_in_browser(*f.app.state, *f.app.handle, "p 1", "m/../x?y#z")), "");
    // The endpoint's trailing slash is kept, which is why the path begins with a double slash
    // before projects.
    EXPECT_EQ(f.app.handle->opened_urls(),
              std::vector<std::string>{"https://app.vantaclip.com//projects/p%201/media/m%2F..%2Fx%3Fy%23z"});

    // An endpoint setting that is no web address never reaches the handler.
    f.app.handle->clear();
    f.app.state->settings->lock()->api_endpoint = "file:///etc";
    EXPECT_EQ(error_of(open_media_in_browser(*f.app.state, *f.app.handle, "p1", "m1")),
              "Failed to open URL: not an http or https address");
    EXPECT_TRUE(f.app.handle->opened_urls().empty());
}
