// Quitting with work under way: the application state stops the processing
// loop, its workers and the downloads, joins every thread they run, and
// leaves each row where the next start puts it back in line (a download
// paused with its part file, to be resumed).
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>

#include "../ffmpeg/clips.h"
#include "app/startup.h"
#include "commands/download.h"
#include "commands/queue.h"
#include "download/downloader.h"
#include "download/manager.h"
#include "eventually.h"
#include "pattern_bytes.h"
#include "service_queue_fixture.h"

namespace {

using records::Job;
using records::JobStatus;
using test_support::eventually;
using test_support::Fault;

struct Quit : ::testing::Test, test_support::ServiceQueueFixture {
    test_support::TempDir tools;

    Quit() : ServiceQueueFixture(2) {}
};

TEST_F(Quit, JoinsTheLoopEveryWorkerAndEveryDownloadAndLeavesTheirRowsForTheNextStart) {
    // An encoder that never ends on its own, and notes its process id.
    auto pid_file = tools / "ffmpeg.pid";
    clips::write_script(tools / "ffmpeg", "echo $$ > '" + pid_file.string() + "'; exec sleep 600");
    clips::link_tool(tools.path(), "mediainfo");
    fx.app.handle->set_executable_dir(tools.path());

    // An upload held at its second part (the first one answered), and a job
    // that encodes.
    auto upload_path = fx.app.dir / "upload.mov";
    std::ofstream(upload_path, std::ios::binary) << test_support::pattern_bytes(20 * kChunk);
    auto upload = insert(Job::new_with_type(upload_path, std::filesystem::file_size(upload_path), "p1",
                                            records::ProcessingMode::DirectUpload, false, records::JobType::Proxy,
                                            std::nullopt, std::nullopt));
    auto encode_path = fx.app.dir / "encode.mov";
    std::ofstream(encode_path) << "source";
    auto encode = insert(Job::new_with_type(encode_path, 6, "p1", records::ProcessingMode::ProcessOnly, false,
                                            records::JobType::Proxy, std::nullopt, std::nullopt));
    fx.hold_part_puts();

    // A download whose body is held after its first bytes.
    const std::size_t download_size = 1024 * 1024;
    const std::uint64_t received = 256 * 1024;
    fx.service.inject(Fault{.kind = Fault::Kind::HoldBody, .method = "GET", .path = "/files/*",
                            .hold_after = received});
    fx.service.add_media(test_support::FakeMedia{
        .id = "d1", .project_id = "p1", .filename = "far.mov", .content = std::string(download_size, 'd')});
    std::filesystem::create_directories(fx.app.dir / "Downloads");
    auto downloads = commands::download::queue_downloads(state, {{"d1", "far.mov"}}, "p1",
                                                         (fx.app.dir / "Downloads").string(), "original");
    ASSERT_TRUE(downloads) << downloads.error().message;
    ASSERT_EQ(downloads->size(), 1u);
    const std::string download_id = (*downloads)[0].id;
    const auto download_part = download::manager::part_path_of((*downloads)[0]);

    ASSERT_TRUE(commands::queue::start_processing(state));
    ASSERT_TRUE(fx.let_parts_through_until_held(2));
    ASSERT_TRUE(commands::download::start_downloads(state));
    // Both transfers wait at the service, the download with its first bytes
    // in its part file.
    ASSERT_TRUE(eventually([&] {
        return fx.service.held() == 2 &&
               download::downloader::Downloader::part_file_length(download_part) == received;
    }));
    ASSERT_TRUE(eventually([&] {
        std::ifstream in(pid_file);
        pid_t pid = 0;
        return static_cast<bool>(in >> pid) && pid > 0;
    }));
    pid_t encoder_pid = 0;
    std::ifstream(pid_file) >> encoder_pid;

    state.shutdown();
    fx.service.release_held();

    // Every thread has ended: none runs, none is left to join, the encoder
    // is gone, and the loop does not start again.
    auto& manager = *state.queue_manager->lock();
    EXPECT_FALSE(manager.is_running->load());
    EXPECT_EQ(*manager.active_count->lock(), 0u);
    EXPECT_TRUE(manager.active_jobs->lock()->empty());
    EXPECT_FALSE(manager.threads->loop.joinable());
    EXPECT_TRUE(manager.threads->workers.empty());
    EXPECT_EQ(::kill(encoder_pid, 0), -1) << "the encoder outlived the quit";
    ASSERT_TRUE(commands::queue::start_processing(state));
    EXPECT_FALSE(manager.is_running->load());
    EXPECT_TRUE(state.download_manager->lock()->active_downloads->lock()->empty());

    // The rows stand as the work left them: the upload with its session and
    // confirmed parts, the encode as encoding; nothing reads failed.
    auto uploading = stored(upload.id);
    EXPECT_EQ(uploading.status, JobStatus::Uploading);
    ASSERT_TRUE(uploading.upload_id);
    ASSERT_TRUE(uploading.upload_progress);
    EXPECT_FALSE(uploading.upload_progress->completed_parts.empty());
    EXPECT_EQ(stored(encode.id).status, JobStatus::Encoding);
    auto download = state.db->lock()->get_download_job(download_id);
    ASSERT_TRUE(download && *download);
    EXPECT_EQ((*download)->status, records::DownloadStatus::Paused);
    EXPECT_EQ((*download)->bytes_downloaded, received);
    EXPECT_LT((*download)->bytes_downloaded, download_size);

    // The next start puts both back in line, the upload keeping its session.
    app::startup::run_startup_recovery(state.db);
    auto resumed = stored(upload.id);
    EXPECT_EQ(resumed.status, JobStatus::Pending);
    EXPECT_EQ(resumed.upload_id, uploading.upload_id);
    EXPECT_EQ(stored(encode.id).status, JobStatus::Pending);
}

// A part the store is slow to take does not hold up the quit: the part is
// ended where it stands and sent again when the upload resumes.
TEST_F(Quit, EndsAPartOnItsWayInsteadOfWaitingForIt) {
    auto path = fx.app.dir / "slow.mov";
    std::ofstream(path, std::ios::binary) << std::string(3 * 64 * 1024, 'u');
    auto upload = insert(Job::new_with_type(path, std::filesystem::file_size(path), "p1",
                                            records::ProcessingMode::DirectUpload, false, records::JobType::Proxy,
                                            std::nullopt, std::nullopt));
    fx.service.inject(Fault{.kind = Fault::Kind::Hold, .method = "PUT", .path = "/upload/*", .times = -1});
    ASSERT_TRUE(commands::queue::start_processing(state));
    ASSERT_TRUE(eventually([&] { return fx.service.held() == 1; }));

    // A quit that waited for the part would wait for the hold (two minutes).
    auto stopping = std::async(std::launch::async, [this] { state.shutdown(); });
    bool joined = stopping.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    fx.service.release_held();  // lets a quit that waited for the part end the test
    stopping.wait();
    ASSERT_TRUE(joined) << "the quit waited for the part's answer";

    auto left = stored(upload.id);
    EXPECT_EQ(left.status, JobStatus::Uploading);
    EXPECT_TRUE(left.upload_id);
    EXPECT_FALSE(left.error_message);
}

}  // namespace
