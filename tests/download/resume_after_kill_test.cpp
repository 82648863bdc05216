// A process killed with SIGKILL in the middle of a download, started again
// over the same data folder and download folder, continues the file from
// what its part file holds (the Range the server sees), naming the file's
// version (If-Range), and ends with the whole file. Killed between the last
// byte and the rename, it finishes the whole part file without a transfer.
#include <gtest/gtest.h>

#include <csignal>

#include "download/downloader.h"
#include "download/manager.h"
#include "download_fixture.h"
#include "process/child.h"
#include "store/database.h"

namespace {

using download_test::DownloadFixture;
using download_test::read_file;
using test_support::eventually;

struct ResumeAfterKill : DownloadFixture {
    std::filesystem::path data_dir = fx.app.dir / "worker-data";

    util::Result<process::Child> start_worker(const std::string& bearer, const std::string& job_id) {
        auto worker = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "download_worker";
        return process::Child::spawn(
            process::Command{worker, {data_dir.string(), fx.service.base_url(), bearer, job_id}, {}, {}});
    }
};

TEST_F(ResumeAfterKill, AKilledDownloadContinuesFromItsPartFile) {
    const std::string bearer = fx.sign_in_directly();
    const std::string bytes = add_media("m1", "interview.mov", 2 * 1024 * 1024);
    struct Case {
        const char* name;
        // The rest of the body arrived before the kill, not yet renamed.
        bool whole;
    } cases[] = {{"killed mid-transfer", false}, {"killed between the last byte and the rename", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto into = folder / (c.whole ? "whole" : "mid");
        std::filesystem::create_directories(into);
        auto job = records::DownloadJob::make("m1", "p1", "interview.mov", into / "interview.mov", "original");
        {
            auto db = store::Database::open_in(data_dir);
            ASSERT_TRUE(db) << db.error().message;
            ASSERT_TRUE(db->insert_download_job(job));
        }
        const auto part = download::manager::part_path_of(job);

        // The body held after its first 512 KiB, so the kill lands mid-transfer.
        const std::uint64_t received = 512 * 1024;
        fx.service.inject({.kind = test_support::Fault::Kind::HoldBody, .method = "GET", .path = "/files/*",
                           .hold_after = received});
        auto first = start_worker(bearer, job.id);
        ASSERT_TRUE(first) << first.error().message;
        ASSERT_TRUE(eventually([&] {
            return fx.service.held() == 1 && download::downloader::Downloader::part_file_length(part) == received;
        }));
        first->kill();
        auto killed = first->wait();
        ASSERT_TRUE(killed);
        ASSERT_EQ(killed->signal, SIGKILL) << "the worker ended before it was killed: " << first->stderr_bytes();
        fx.service.release_held();
        ASSERT_EQ(download::downloader::Downloader::part_file_length(part), received);
        ASSERT_EQ(read_file(part), bytes.substr(0, received));
        if (c.whole) download_test::write_file(part, bytes);
        const std::uint64_t held = download::downloader::Downloader::part_file_length(part);

        // What the killed process left in the store: still "downloading", no
        // count of its own (none is stored before a pause), and the version of
        // the file it started.
        std::string started_version;
        {
            auto db = store::Database::open_in(data_dir);
            auto stored = db->get_download_job(job.id);
            ASSERT_TRUE(stored && *stored);
            EXPECT_EQ((*stored)->status, records::DownloadStatus::Downloading);
            EXPECT_EQ((*stored)->bytes_downloaded, 0u);
            EXPECT_EQ((*stored)->total_bytes, bytes.size());
            ASSERT_TRUE((*stored)->validator);
            started_version = *(*stored)->validator;
        }

        fx.service.clear_requests();
        auto second = start_worker(bearer, job.id);
        ASSERT_TRUE(second) << second.error().message;
        auto ended = second->wait_for(std::chrono::seconds(60));
        ASSERT_TRUE(ended && *ended);
        ASSERT_TRUE((*ended)->success()) << second->stderr_bytes();

        // One request: the rest of the file, or (the part file whole) the
        // range past its end, which the server refuses naming the length.
        auto files = fx.service.requests_to("GET", "/files/m1/original");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].header("Range"), "bytes=" + std::to_string(held) + "-");
        EXPECT_EQ(files[0].header("If-Range"), started_version);
        EXPECT_EQ(read_file(into / "interview.mov"), bytes);
        EXPECT_FALSE(std::filesystem::exists(part));
        auto db = store::Database::open_in(data_dir);
        auto stored = db->get_download_job(job.id);
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->status, records::DownloadStatus::Completed);
        EXPECT_EQ((*stored)->destination_path, into / "interview.mov");
    }
}

}  // namespace
