// Files added with add_files_to_queue and run by the scheduling loop to
// their end on the fake service: real clips, real ffmpeg and mediainfo, the
// multipart upload to presigned URLs, the media record. Each route ends with
// the service holding exactly the bytes of the local file it uploaded.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "eventually.h"
#include "../ffmpeg/clips.h"
#include "commands/queue.h"
#include "queue/manager.h"
#include "service_fixture.h"

namespace {

using namespace std::chrono_literals;
using records::Job;
using records::JobStatus;
using records::JobType;
using test_support::FakeProject;

std::string bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct EndToEnd : ::testing::Test {
    test_support::ServiceFixture fx;
    test_support::TempDir media;

    void SetUp() override {
        fx.service.config().chunk_size = 64 * 1024;  // several parts and batches per proxy
        fx.service.add_project(FakeProject{.id = "p1", .name = "Show"});
        fx.sign_in_directly();
        {
            auto settings = fx.app.state->settings->lock();
            settings->auto_detect_hardware = false;
            settings->cache_directory = media / "cache";
        }
        manager().tick = 5ms;
    }
    void TearDown() override {
        EXPECT_TRUE(wait_until_idle());
        manager().shutdown();
    }

    queue::manager::QueueManager& manager() { return *fx.app.state->queue_manager->lock(); }
    bool wait_until_idle() {
        return test_support::eventually(
            [&] { return !manager().is_running->load() && *manager().active_count->lock() == 0; },
            test_support::kEncodeLimit);
    }
    std::vector<Job> add(const std::vector<std::filesystem::path>& files, const std::string& mode,
                         bool source_after = false) {
        std::vector<std::string> paths;
        for (const auto& f : files) paths.push_back(f.string());
        auto jobs = commands::queue::add_files_to_queue(*fx.app.state, paths, "p1", mode, true, std::nullopt,
                                                        source_after);
        EXPECT_TRUE(jobs) << jobs.error().message;
        return jobs ? *jobs : std::vector<Job>{};
    }
    // Starts the loop and waits until it has stopped by itself.
    void process() {
        manager().start_loop();
        ASSERT_TRUE(wait_until_idle());
    }
    Job stored(const std::string& id) { return **fx.app.state->db->lock()->get_job(id); }
    std::vector<Job> all() { return *fx.app.state->db->lock()->get_all_jobs(); }
    // "event" or "event:status" for one job's events, in order.
    std::vector<std::string> timeline(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& e : fx.app.handle->events()) {
            if (e.name == "job-status" && e.payload["id"] == id) out.push_back("status:" + e.payload["status"].get<std::string>());
            if (e.name == "job-created" || e.name == "auth-expired") out.push_back(e.name);
        }
        return out;
    }
};

// The main road: a proxy encoded, uploaded part by part and registered,
// then its source queued behind it as a hi-res upload.
TEST_F(EndToEnd, NormalJobUploadsItsProxyThenItsSource) {
    auto source = media / "interview.mov";
    clips::make_clip(source, "2");
    auto added = add({source}, "normal", /*source_after=*/true);
    ASSERT_EQ(added.size(), 1u);
    process();

    auto proxy_job = stored(added[0].id);
    ASSERT_EQ(proxy_job.status, JobStatus::Complete) << proxy_job.error_message.value_or("");
    ASSERT_TRUE(proxy_job.media_id && proxy_job.proxy_path);
    auto proxy_media = fx.service.media(*proxy_job.media_id);
    ASSERT_TRUE(proxy_media);
    EXPECT_EQ(proxy_media->filename, "interview_proxy.mp4");
    EXPECT_EQ(proxy_media->content, bytes_of(*proxy_job.proxy_path));
    EXPECT_GT(proxy_media->content.size(), 3 * 64 * 1024u);
    EXPECT_TRUE(proxy_media->process_with_azure);
    EXPECT_FALSE(proxy_media->metadata.is_null());

    // The follow-up: announced before the proxy's completion, then run.
    EXPECT_EQ(timeline(proxy_job.id), (std::vector<std::string>{"status:encoding", "status:uploading", "job-created",
                                                                 "status:complete"}));
    auto jobs = all();
    ASSERT_EQ(jobs.size(), 2u);
    const Job& hires = jobs[0].id == proxy_job.id ? jobs[1] : jobs[0];
    EXPECT_EQ(hires.job_type, JobType::HiRes);
    EXPECT_EQ(hires.matched_proxy_id, proxy_job.media_id);
    ASSERT_EQ(hires.status, JobStatus::Complete) << hires.error_message.value_or("");
    auto source_media = fx.service.media(*hires.media_id);
    ASSERT_TRUE(source_media);
    EXPECT_EQ(source_media->filename, "interview.mov");
    EXPECT_EQ(source_media->content, bytes_of(source));
    EXPECT_FALSE(source_media->process_with_azure);

    // Upload progress reached the page in order and ended at 100.
    double last = 0;
    for (const auto& e : fx.app.handle->events_named("job-progress")) {
        if (e.payload["id"] != proxy_job.id || e.payload["status"] != "uploading") continue;
        EXPECT_GT(e.payload["progress"].get<double>(), last);
        last = e.payload["progress"].get<double>();
    }
    EXPECT_DOUBLE_EQ(last, 100.0);
}

// Direct uploads send the file unchanged; a name ending in "_proxy" is a
// proxy upload, any other a hi-res upload.
TEST_F(EndToEnd, DirectUploadSendsTheFilesUnchanged) {
    auto proxy_file = media / "take_PROXY.mp4";
    auto original = media / "take.mxf";
    clips::make_clip(proxy_file);
    std::ofstream(original, std::ios::binary) << std::string(200 * 1024, 'x');
    auto added = add({proxy_file, original}, "direct_upload");
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].job_type, JobType::Proxy);
    EXPECT_EQ(added[1].job_type, JobType::HiRes);
    process();

    for (const auto& [job, file] : {std::pair{added[0], proxy_file}, std::pair{added[1], original}}) {
        auto done = stored(job.id);
        ASSERT_EQ(done.status, JobStatus::Complete) << file << ": " << done.error_message.value_or("");
        EXPECT_EQ(done.proxy_path, file);
        EXPECT_EQ(fx.service.media(*done.media_id)->content, bytes_of(file));
        EXPECT_EQ(timeline(job.id), (std::vector<std::string>{"status:uploading", "status:complete"}));
    }
    // Nothing was encoded and no duplicate search was made.
    EXPECT_FALSE(std::filesystem::exists(media / "cache"));
    EXPECT_TRUE(fx.service.requests_to("GET", "/api/project/p1/media").empty());
}

// A proxy that exists already (a processed job queued for upload) goes
// straight to the upload.
TEST_F(EndToEnd, AnAlreadyEncodedJobIsOnlyUploaded) {
    auto source = media / "scene.mov";
    clips::make_clip(source);
    auto added = add({source}, "process_only");
    process();
    auto processed = stored(added[0].id);
    ASSERT_EQ(processed.status, JobStatus::Processed) << processed.error_message.value_or("");

    processed.status = JobStatus::Pending;
    processed.processing_mode = records::ProcessingMode::Normal;
    ASSERT_TRUE(fx.app.state->db->lock()->update_job(processed));
    fx.app.handle->clear();
    process();
    auto done = stored(processed.id);
    ASSERT_EQ(done.status, JobStatus::Complete) << done.error_message.value_or("");
    EXPECT_EQ(fx.service.media(*done.media_id)->content, bytes_of(*processed.proxy_path));
    EXPECT_EQ(timeline(done.id), (std::vector<std::string>{"status:uploading", "status:complete"}));
}

// Pausing a running upload keeps the service's upload session and the
// confirmed parts in the table; started again, the job sends only the rest.
TEST_F(EndToEnd, APausedUploadResumesWithTheSameSession) {
    auto file = media / "long_proxy.mp4";
    std::ofstream(file, std::ios::binary) << std::string(10 * 64 * 1024, 'p');
    // Every part waits at the service until the test lets it go: the pause
    // is asked for while the first part is on its way.
    fx.service.inject(test_support::Fault{.kind = test_support::Fault::Kind::Hold, .method = "PUT", .path = "/upload/*",
                                          .times = -1});
    auto added = add({file}, "direct_upload");
    manager().start_loop();
    ASSERT_TRUE(test_support::eventually([&] { return fx.service.held() == 1; }));
    queue::manager::signal_active_jobs_to_pause(*manager().active_jobs->lock());
    fx.service.release_held();
    ASSERT_TRUE(wait_until_idle());

    auto paused = stored(added[0].id);
    ASSERT_EQ(paused.status, JobStatus::Paused) << paused.error_message.value_or("");
    ASSERT_TRUE(paused.upload_id && paused.upload_progress);
    const auto done_before = paused.upload_progress->completed_parts.size();
    EXPECT_GE(done_before, 1u);
    EXPECT_LT(done_before, 10u);

    paused.status = JobStatus::Pending;
    ASSERT_TRUE(fx.app.state->db->lock()->update_job(paused));
    fx.service.clear_faults();
    fx.service.clear_requests();
    process();
    auto done = stored(paused.id);
    ASSERT_EQ(done.status, JobStatus::Complete) << done.error_message.value_or("");
    EXPECT_EQ(fx.service.media(*done.media_id)->content, bytes_of(file));
    EXPECT_EQ(fx.service.requests_to("POST", "/api/project/media/start-upload").size(), 0u);
    std::size_t puts = 0;
    for (const auto& r : fx.service.requests()) puts += r.method == "PUT";
    EXPECT_EQ(puts, 10u - done_before);
}

// A session the service refuses and that cannot be renewed: the page hears
// "auth-expired" before the job's failure.
TEST_F(EndToEnd, AnUploadRefusedForGoodAnnouncesTheLostSessionFirst) {
    auto file = media / "clip_proxy.mp4";
    std::ofstream(file, std::ios::binary) << std::string(1000, 'v');
    fx.app.state->refresher->tokens().remove();
    fx.service.expire_bearer_tokens();
    auto added = add({file}, "direct_upload");
    process();
    auto done = stored(added[0].id);
    EXPECT_EQ(done.status, JobStatus::Failed);
    EXPECT_EQ(done.error_message, "Upload failed: Authentication expired. Please sign in again from Settings.");
    EXPECT_EQ(timeline(done.id), (std::vector<std::string>{"status:uploading", "auth-expired", "status:failed"}));
}

// "Create Proxy Only" with the output folder left empty and the settings as
// a fresh installation has them: the page promises the proxy next to the
// source, so that is where it goes, and the job names it.
TEST_F(EndToEnd, AProxyOnlyJobPutsItsProxyBesideItsSourceAndNamesIt) {
    ASSERT_FALSE(fx.app.state->settings->lock()->save_proxy_locally) << "the default settings keep no local copy";
    std::filesystem::create_directories(media / "shoot day 1");
    const auto source = media / "shoot day 1" / "A001.take2.mov";
    clips::make_clip(source);
    auto added = add({source}, "process_only");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_FALSE(added[0].output_directory);
    fx.service.clear_requests();
    process();

    const Job done = stored(added[0].id);
    ASSERT_EQ(done.status, JobStatus::Processed) << done.error_message.value_or("");
    const auto beside = media / "shoot day 1" / "A001.take2_proxy.mp4";
    EXPECT_EQ(done.proxy_path, beside);
    // The copy is the encoder's whole output, which stays in the cache.
    const auto encoded = media / "cache" / ("A001.take2_" + done.id.substr(0, 8) + "_proxy.mp4");
    ASSERT_TRUE(std::filesystem::exists(beside));
    ASSERT_TRUE(std::filesystem::exists(encoded));
    EXPECT_GT(std::filesystem::file_size(beside), 0u);
    EXPECT_EQ(bytes_of(beside), bytes_of(encoded));
    EXPECT_EQ(done.proxy_file_size, std::filesystem::file_size(beside));
    // The page learns the place from the final status, as it happens.
    auto statuses = fx.app.handle->events_named("job-status");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().payload["status"], "processed");
    EXPECT_EQ(statuses.back().payload["proxy_path"], beside.string());
    EXPECT_TRUE(fx.service.requests().empty()) << "a proxy-only job asks nothing of the service";
}

// A folder the user chose for the batch wins; one that is gone (an
// unmounted drive) is not made, and the copy goes beside its source; one in
// which nothing can be written leaves the job processed with the cache's
// file, which it then names.
TEST_F(EndToEnd, AChosenFolderWinsAMissingOneLeavesTheCopyBesideItsSource) {
    const auto source = media / "clip.mov";
    clips::make_clip(source);
    std::filesystem::create_directories(media / "proxies");
    auto into = [&](const std::filesystem::path& folder) {
        auto jobs = commands::queue::add_files_to_queue(*fx.app.state, {source.string()}, "", "process_only", false,
                                                        folder.string(), std::nullopt);
        EXPECT_TRUE(jobs && jobs->size() == 1);
        process();
        return stored(jobs->at(0).id);
    };
    EXPECT_EQ(into(media / "proxies").proxy_path, media / "proxies" / "clip_proxy.mp4");
    EXPECT_FALSE(std::filesystem::exists(media / "clip_proxy.mp4"));

    const Job beside = into(media / "nowhere");
    ASSERT_EQ(beside.status, JobStatus::Processed) << beside.error_message.value_or("");
    EXPECT_EQ(beside.proxy_path, media / "clip_proxy.mp4");
    EXPECT_EQ(beside.local_proxy_path, media / "clip_proxy.mp4");
    EXPECT_FALSE(std::filesystem::exists(media / "nowhere"));

    const Job done = into("/proc/self");  // a folder no one can create a file in
    ASSERT_EQ(done.status, JobStatus::Processed) << done.error_message.value_or("");
    ASSERT_TRUE(done.proxy_path);
    EXPECT_EQ(done.proxy_path->parent_path(), media / "cache");
    EXPECT_TRUE(std::filesystem::exists(*done.proxy_path));
    EXPECT_FALSE(done.local_proxy_path);
}

}  // namespace
