// A process killed with SIGKILL in the middle of an upload, started again
// over the same SQLite file, continues the same upload session from the last
// confirmed part: no confirmed part goes out twice and the service's object
// is the file.
#include <gtest/gtest.h>

#include <set>

#include "eventually.h"
#include "process/child.h"
#include "store/database.h"
#include "upload_fixture.h"

namespace {

using test_support::eventually;
using test_support::Fault;
using upload_test::UploadFixture;

struct ResumeAfterKill : ::testing::Test, UploadFixture {
    std::filesystem::path data_dir = files / "data";

    util::Result<process::Child> start_worker(const std::string& job_id) {
        auto worker = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "upload_worker";
        return process::Child::spawn(
            process::Command{worker, {data_dir.string(), fx.service.base_url(), bearer, job_id}, {}, {}});
    }
    std::set<std::uint64_t> confirmed_parts() {
        auto uploads = fx.service.uploads();
        return uploads.empty() ? std::set<std::uint64_t>{} : uploads[0].confirmed;
    }
};

TEST_F(ResumeAfterKill, KilledUploadResumesTheSameSessionWithoutResendingConfirmedParts) {
    constexpr std::uint64_t kChunk = 64 * 1024;
    constexpr std::uint64_t kParts = 12;
    fx.service.config().chunk_size = kChunk;
    fx.service.config().batch_size = 5;
    std::string content = upload_test::pattern_bytes(kParts * kChunk - 777);
    auto file = upload_test::write_file(files / "interview.mov", content);
    auto job = job_for(file);
    {
        auto db = store::Database::open_in(data_dir);
        ASSERT_TRUE(db) << db.error().message;
        ASSERT_TRUE(db->insert_job(job));
    }

    // Every part waits at the service until the test lets it go, so the
    // kill lands with four parts confirmed and the fifth on its way.
    fx.service.inject(Fault{.kind = Fault::Kind::Hold, .method = "PUT", .path = "/upload/*", .times = -1});
    auto first = start_worker(job.id);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(eventually([&] { return fx.service.held() == 1; }));
    for (std::size_t confirmed = 1; confirmed <= 4; ++confirmed) {
        fx.service.release_held();
        ASSERT_TRUE(eventually([&] { return confirmed_parts().size() == confirmed && fx.service.held() == 1; }))
            << "part " << confirmed;
    }
    first->kill();
    auto killed = first->wait();
    ASSERT_TRUE(killed);
    ASSERT_EQ(killed->signal, SIGKILL) << "the worker ended before it was killed: " << first->stderr_bytes();
    std::set<std::uint64_t> confirmed_before = confirmed_parts();
    ASSERT_GE(confirmed_before.size(), 4u);
    ASSERT_LT(confirmed_before.size(), kParts);

    // What the killed process left in the file: the upload id at least, and
    // the parts it had confirmed before its last save.
    {
        auto db = store::Database::open_in(data_dir);
        auto stored = db->get_job(job.id);
        ASSERT_TRUE(stored && *stored);
        ASSERT_TRUE((*stored)->upload_id);
        EXPECT_EQ(*(*stored)->upload_id, fx.service.uploads()[0].id);
        ASSERT_TRUE((*stored)->upload_progress);
        EXPECT_GE((*stored)->upload_progress->completed_parts.size(), confirmed_before.size() - 1);
    }

    fx.service.clear_faults();
    fx.service.clear_requests();
    auto second = start_worker(job.id);
    ASSERT_TRUE(second) << second.error().message;
    auto ended = second->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(ended && *ended);
    ASSERT_TRUE((*ended)->success()) << second->stderr_bytes();

    ASSERT_EQ(fx.service.uploads().size(), 1u) << "a second upload session was started";
    EXPECT_TRUE(fx.service.requests_to("POST", "/api/project/media/start-upload").empty());
    for (auto part : fx.put_parts()) EXPECT_FALSE(confirmed_before.count(part)) << "part " << part << " sent again";
    std::string media_id = second->stdout_bytes().substr(0, second->stdout_bytes().find('\n'));
    auto media = fx.service.media(media_id);
    ASSERT_TRUE(media);
    EXPECT_TRUE(media->content == content);

    auto db = store::Database::open_in(data_dir);
    auto stored = db->get_job(job.id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->status, records::JobStatus::Complete);
    EXPECT_EQ((*stored)->media_id, media_id);
}

}  // namespace
