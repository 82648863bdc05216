// The queue commands against a running upload: the real loop, pipeline and
// multipart upload sending parts to the fake service, which records every
// part that arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>

#include "eventually.h"
#include "../ffmpeg/clips.h"
#include "commands/job.h"
#include "commands/queue.h"
#include "pattern_bytes.h"
#include "service_queue_fixture.h"

using records::JobStatus;
using test_support::FakeProject;

namespace {

constexpr std::uint64_t kParts = 10;

using test_support::eventually;

struct UploadControl : ::testing::Test, test_support::ServiceQueueFixture {
    UploadControl() : ServiceQueueFixture(1) {
        fx.service.add_project(FakeProject{.id = "p2", .name = "Second"});
    }
    // The loop and its workers end before the fake service goes.
    ~UploadControl() override { state.queue_manager->lock()->shutdown(); }

    // A Pending direct upload of kParts parts of patterned bytes.
    records::Job direct_upload_job(const std::string& project) {
        auto path = fx.app.dir / "clip.mov";
        std::string bytes = test_support::pattern_bytes(kParts * kChunk - 100);
        std::ofstream(path, std::ios::binary) << bytes;
        return insert(records::Job::new_with_type(path, bytes.size(), project, records::ProcessingMode::DirectUpload,
                                                  false, records::JobType::Proxy, std::nullopt, std::nullopt));
    }
    // A direct upload started with every part PUT held, once part `part`
    // has arrived and waits (the parts before it answered).
    records::Job start_held_upload(std::size_t part) {
        auto job = direct_upload_job("p1");
        fx.hold_part_puts();
        EXPECT_TRUE(commands::queue::start_processing(state));
        EXPECT_TRUE(fx.let_parts_through_until_held(part));
        return job;
    }
    // The held part goes on, and no later part is held.
    void release_parts() {
        fx.service.clear_faults();
        fx.service.release_held();
    }
    std::size_t running_jobs() {
        auto active = state.queue_manager->lock()->active_jobs;
        return active->lock()->size();
    }
    std::size_t status_events(const std::string& id, const char* status) {
        std::size_t n = 0;
        for (const auto& e : fx.app.handle->events_named("job-status")) {
            if (e.payload["id"] == id && e.payload["status"] == status) ++n;
        }
        return n;
    }
};

}  // namespace

TEST_F(UploadControl, PauseStopsAfterTheRunningPartAndStartResumesTheSameSessionWithTheMissingParts) {
    auto job = start_held_upload(2);

    ASSERT_TRUE(commands::queue::pause_processing(state));
    std::size_t sent_at_pause = fx.put_parts().size();
    // Marked and announced at once, before the upload reaches its next part.
    EXPECT_EQ(status_events(job.id, "paused"), 1u);

    release_parts();
    ASSERT_TRUE(eventually([&] { return running_jobs() == 0; }));
    EXPECT_EQ(fx.put_parts().size(), sent_at_pause);  // the part already on its way, no other
    auto paused = stored(job.id);
    EXPECT_EQ(paused.status, JobStatus::Paused);
    ASSERT_TRUE(paused.upload_id);
    ASSERT_TRUE(paused.upload_progress);
    std::set<std::uint64_t> done(paused.upload_progress->completed_parts.begin(),
                                 paused.upload_progress->completed_parts.end());
    // The part on its way at the pause is finished and counted.
    EXPECT_EQ(done, (std::set<std::uint64_t>{1, 2}));
    EXPECT_LT(done.size(), kParts);

    fx.service.clear_requests();
    ASSERT_TRUE(commands::queue::start_processing(state));
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));

    // The same upload session, continued with the parts it lacked only.
    EXPECT_TRUE(fx.service.requests_to("POST", "/api/project/media/start-upload").empty());
    EXPECT_EQ(fx.service.uploads().size(), 1u);
    auto resent = fx.put_parts();
    std::set<std::uint64_t> after(resent.begin(), resent.end());
    EXPECT_EQ(after.size(), resent.size()) << "a part was sent twice";
    for (auto part : after) EXPECT_FALSE(done.contains(part)) << "part " << part << " sent again";
    EXPECT_EQ(done.size() + after.size(), kParts);
    auto upload = fx.service.upload(*paused.upload_id);
    ASSERT_TRUE(upload);
    EXPECT_TRUE(upload->completed);
    std::ifstream in(job.source_path, std::ios::binary);
    EXPECT_EQ(upload->content, std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(fx.service.media_in_project("p1").size(), 1u);
}

TEST_F(UploadControl, PauseAndResumeOfOneRunningUpload) {
    auto job = start_held_upload(2);

    ASSERT_TRUE(commands::job::pause_job(state, job.id));
    EXPECT_EQ(status_events(job.id, "paused"), 1u);
    release_parts();
    ASSERT_TRUE(eventually([&] { return running_jobs() == 0; }));
    auto paused = stored(job.id);
    ASSERT_TRUE(paused.upload_progress);
    std::set<std::uint64_t> done(paused.upload_progress->completed_parts.begin(),
                                 paused.upload_progress->completed_parts.end());
    EXPECT_EQ(done, (std::set<std::uint64_t>{1, 2}));

    fx.service.clear_requests();
    ASSERT_TRUE(commands::job::resume_job(state, job.id));
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));
    for (auto part : fx.put_parts()) EXPECT_FALSE(done.contains(part)) << "part " << part << " sent again";
    EXPECT_TRUE(fx.service.requests_to("POST", "/api/project/media/start-upload").empty());
}

TEST_F(UploadControl, ResumedBeforeItsNextPartTheUploadGoesOnInTheSameWorker) {
    auto job = start_held_upload(1);

    // Paused and resumed while the first part is held on its way: the pause
    // request is withdrawn, so the upload does not stop at the next part.
    ASSERT_TRUE(commands::job::pause_job(state, job.id));
    ASSERT_TRUE(commands::job::resume_job(state, job.id));
    EXPECT_EQ(fx.service.held(), 1u) << "the part ended before the resume";
    release_parts();
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));
    EXPECT_EQ(status_events(job.id, "paused"), 1u);  // only the command's own
    EXPECT_EQ(fx.service.requests_to("POST", "/api/project/media/start-upload").size(), 1u);
}

// A resume that lands after the upload stopped for the pause, but before the
// pause is stored, wins: the job goes on instead of staying paused.
TEST_F(UploadControl, ResumedJustAsItsPauseIsStoredTheJobGoesOn) {
    auto job = start_held_upload(2);
    ASSERT_TRUE(commands::job::pause_job(state, job.id));

    // The worker announces the pause, then stores it: the resume comes in
    // between, on the worker's own thread.
    std::atomic<int> resumes{0};
    fx.app.handle->on_emit([&](const test_support::RecordedEvent& event) {
        if (event.name != "backend-log" || !event.payload["message"].get<std::string>().starts_with("Upload paused:")) {
            return;
        }
        if (resumes.fetch_add(1) == 0) {
            EXPECT_TRUE(commands::job::resume_job(state, job.id));
        }
    });
    release_parts();
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));
    fx.app.handle->on_emit({});
    EXPECT_EQ(resumes.load(), 1) << "the upload stopped for the pause once";
    EXPECT_EQ(fx.service.requests_to("POST", "/api/project/media/start-upload").size(), 1u);
}

TEST_F(UploadControl, AProcessedJobSentOnUploadsToTheChosenProjectWithItsAiFlag) {
    auto source = fx.app.dir / "take.mov";
    clips::make_clip(source);
    auto job = insert(records::Job::new_with_type(source, std::filesystem::file_size(source), "p1",
                                                  records::ProcessingMode::ProcessOnly, false, records::JobType::Proxy,
                                                  std::nullopt, std::nullopt));
    ASSERT_TRUE(commands::queue::start_processing(state));
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Processed; }, test_support::kEncodeLimit));
    auto processed = stored(job.id);
    ASSERT_TRUE(processed.proxy_path);
    EXPECT_TRUE(fx.service.uploads().empty());

    ASSERT_TRUE(commands::queue::upload_processed_jobs_with_settings(state, {job.id}, "p2", true));
    ASSERT_TRUE(commands::queue::start_processing(state));
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));

    auto media = fx.service.media_in_project("p2");
    ASSERT_EQ(media.size(), 1u);
    EXPECT_TRUE(media[0].process_with_azure);
    EXPECT_EQ(media[0].filename, "take_proxy.mp4");
    EXPECT_TRUE(fx.service.media_in_project("p1").empty());
    EXPECT_EQ(stored(job.id).media_id, media[0].id);
    // Uploaded as it was encoded: no second encode.
    EXPECT_EQ(stored(job.id).proxy_path, processed.proxy_path);
}
