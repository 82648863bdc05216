// The queue commands against a running upload: the real loop, pipeline and
// multipart upload sending parts to the fake service, which records every
// part that arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "eventually.h"
#include "../ffmpeg/clips.h"
#include "commands/job.h"
#include "commands/queue.h"
#include "service_fixture.h"

using records::JobStatus;
using test_support::Fault;
using test_support::FakeProject;
using test_support::ServiceFixture;

namespace {

constexpr std::uint64_t kChunk = 64 * 1024;
constexpr std::uint64_t kParts = 10;

using test_support::eventually;

struct UploadControl : ::testing::Test {
    ServiceFixture fx;
    state::AppState& state = *fx.app.state;

    UploadControl() {
        fx.service.config().chunk_size = kChunk;
        fx.service.add_project(FakeProject{.id = "p1", .name = "First"});
        fx.service.add_project(FakeProject{.id = "p2", .name = "Second"});
        fx.sign_in_directly();
        auto settings = state.settings->lock();
        settings->max_concurrent_jobs = 1;
        settings->cache_directory = fx.app.dir / "cache";
        settings->auto_detect_hardware = false;
        settings->hardware_encoder = config::settings::HardwareEncoder::None;
        settings->save_proxy_locally = false;
    }
    // The loop and its workers end before the fake service goes.
    ~UploadControl() override { state.queue_manager->lock()->shutdown(); }

    records::Job insert(records::Job job) {
        EXPECT_TRUE(state.db->lock()->insert_job(job));
        return job;
    }
    // A Pending direct upload of kParts parts of random bytes.
    records::Job direct_upload_job(const std::string& project) {
        auto path = fx.app.dir / "clip.mov";
        std::string bytes(kParts * kChunk - 100, '\0');
        std::mt19937 random(7);
        for (auto& b : bytes) b = static_cast<char>(random());
        std::ofstream(path, std::ios::binary) << bytes;
        return insert(records::Job::new_with_type(path, bytes.size(), project, records::ProcessingMode::DirectUpload,
                                                  false, records::JobType::Proxy, std::nullopt, std::nullopt));
    }
    // A direct upload started with every part PUT slowed down, once `parts`
    // of them have arrived.
    records::Job start_slow_upload(std::chrono::milliseconds per_part, std::size_t parts) {
        auto job = direct_upload_job("p1");
        fx.service.inject(Fault{.kind = Fault::Kind::Delay, .method = "PUT", .path = "/upload/*", .delay = per_part,
                                .times = -1});
        EXPECT_TRUE(commands::queue::start_processing(state));
        EXPECT_TRUE(eventually([&] { return parts_sent().size() >= parts; }));
        return job;
    }
    records::Job stored(const std::string& id) { return **state.db->lock()->get_job(id); }
    std::size_t running_jobs() {
        auto active = state.queue_manager->lock()->active_jobs;
        return active->lock()->size();
    }
    // Part numbers of the part PUTs received so far, in arrival order.
    std::vector<std::uint64_t> parts_sent() {
        std::vector<std::uint64_t> out;
        for (const auto& r : fx.service.requests()) {
            if (r.method == "PUT" && r.path.starts_with("/upload/")) {
                out.push_back(std::stoull(r.path.substr(r.path.rfind('/') + 1)));
            }
        }
        return out;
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
    auto job = start_slow_upload(std::chrono::milliseconds(60), 2);

    ASSERT_TRUE(commands::queue::pause_processing(state));
    std::size_t sent_at_pause = parts_sent().size();
    // Marked and announced at once, before the upload reaches its next part.
    EXPECT_EQ(status_events(job.id, "paused"), 1u);

    ASSERT_TRUE(eventually([&] { return running_jobs() == 0; }));
    EXPECT_LE(parts_sent().size(), sent_at_pause + 1);  // the part already on its way, no other
    auto paused = stored(job.id);
    EXPECT_EQ(paused.status, JobStatus::Paused);
    ASSERT_TRUE(paused.upload_id);
    ASSERT_TRUE(paused.upload_progress);
    std::set<std::uint64_t> done(paused.upload_progress->completed_parts.begin(),
                                 paused.upload_progress->completed_parts.end());
    EXPECT_FALSE(done.empty());
    EXPECT_LT(done.size(), kParts);

    fx.service.clear_faults();
    fx.service.clear_requests();
    ASSERT_TRUE(commands::queue::start_processing(state));
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));

    // The same upload session, continued with the parts it lacked only.
    EXPECT_TRUE(fx.service.requests_to("POST", "/api/project/media/start-upload").empty());
    EXPECT_EQ(fx.service.uploads().size(), 1u);
    auto resent = parts_sent();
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
    auto job = start_slow_upload(std::chrono::milliseconds(60), 2);

    ASSERT_TRUE(commands::job::pause_job(state, job.id));
    EXPECT_EQ(status_events(job.id, "paused"), 1u);
    ASSERT_TRUE(eventually([&] { return running_jobs() == 0; }));
    auto paused = stored(job.id);
    ASSERT_TRUE(paused.upload_progress);
    std::set<std::uint64_t> done(paused.upload_progress->completed_parts.begin(),
                                 paused.upload_progress->completed_parts.end());

    fx.service.clear_faults();
    fx.service.clear_requests();
    ASSERT_TRUE(commands::job::resume_job(state, job.id));
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));
    for (auto part : parts_sent()) EXPECT_FALSE(done.contains(part)) << "part " << part << " sent again";
    EXPECT_TRUE(fx.service.requests_to("POST", "/api/project/media/start-upload").empty());
}

TEST_F(UploadControl, ResumedBeforeItsNextPartTheUploadGoesOnInTheSameWorker) {
    auto job = start_slow_upload(std::chrono::milliseconds(300), 1);

    // Paused and resumed while one slow part is on its way: the pause request
    // is withdrawn, so the upload does not stop at the next part.
    ASSERT_TRUE(commands::job::pause_job(state, job.id));
    ASSERT_TRUE(commands::job::resume_job(state, job.id));
    fx.service.clear_faults();
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));
    EXPECT_EQ(status_events(job.id, "paused"), 1u);  // only the command's own
    EXPECT_EQ(fx.service.requests_to("POST", "/api/project/media/start-upload").size(), 1u);
}

TEST_F(UploadControl, AProcessedJobSentOnUploadsToTheChosenProjectWithItsAiFlag) {
    auto source = fx.app.dir / "take.mov";
    clips::make_clip(source);
    auto job = insert(records::Job::new_with_type(source, std::filesystem::file_size(source), "p1",
                                                  records::ProcessingMode::ProcessOnly, false, records::JobType::Proxy,
                                                  std::nullopt, std::nullopt));
    ASSERT_TRUE(commands::queue::start_processing(state));
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Processed; }));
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
