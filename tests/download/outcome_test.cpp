// What a download stores when it ends, end to end against the fake service
// with a real store and real files: the bytes a completed row holds, and
// answers that are not the file the project's media list gives.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "commands/download.h"
#include "download/downloader.h"
#include "download/manager.h"
#include "download_fixture.h"

namespace {

using download::downloader::Downloader;
using download::manager::part_path_of;
using download_test::DownloadFixture;
using download_test::names_in;
using download_test::read_file;
using download_test::write_file;
using records::DownloadJob;
using records::DownloadStatus;
using test_support::eventually;
using test_support::Fault;

class DownloadOutcomeTest : public DownloadFixture {
public:
    DownloadOutcomeTest() { fx.sign_in_directly(); }

    // A folder of its own for each case.
    std::filesystem::path next_folder() {
        auto into = folder / ("case" + std::to_string(++round_));
        std::filesystem::create_directories(into);
        return into;
    }

    DownloadJob queue_one(const std::filesystem::path& into, records::QueueDownloadItem item,
                          const std::string& type = "original") {
        auto jobs = commands::download::queue_downloads(state(), {std::move(item)}, "p1", into.string(), type);
        EXPECT_TRUE(jobs && jobs->size() == 1u) << (jobs ? "" : jobs.error().message);
        return jobs && !jobs->empty() ? jobs->front() : DownloadJob{};
    }

    // The job's first transfer held after `received` bytes, paused there,
    // and its pause stored: the part file holds those bytes.
    void pause_part_way(const DownloadJob& job, std::uint64_t received) {
        fx.service.inject({.kind = Fault::Kind::HoldBody, .method = "GET", .path = "/files/*", .hold_after = received});
        const auto before = ended();
        start();
        ASSERT_TRUE(eventually([&] {
            return fx.service.held() == 1 && Downloader::part_file_length(part_path_of(job)) == received;
        }));
        ASSERT_TRUE(commands::download::pause_download(state(), job.id));
        ASSERT_TRUE(wait_ended(before + 1));
        fx.service.clear_faults();
        fx.service.release_held();
        ASSERT_EQ(stored(job.id).status, DownloadStatus::Paused);
    }

private:
    int round_ = 0;
};

// Whatever way a download completes, its row holds the bytes written: the
// whole file, never the count of its last pause or of its start.
TEST_F(DownloadOutcomeTest, ACompletedRowHoldsTheBytesWritten) {
    const std::uint64_t size = 600 * 1024;
    const std::string bytes = add_media("m1", "clip.mov", size);
    struct Case {
        const char* name;
        std::function<std::string(DownloadOutcomeTest&, const std::filesystem::path&)> run;  // the job's id
    } cases[] = {
        {"in one go",
         [](DownloadOutcomeTest& t, const std::filesystem::path& into) {
             auto job = t.queue_one(into, {"m1", "clip.mov"});
             t.start();
             return job.id;
         }},
        {"resumed after a pause",
         [](DownloadOutcomeTest& t, const std::filesystem::path& into) {
             auto job = t.queue_one(into, {"m1", "clip.mov"});
             t.pause_part_way(job, 360 * 1024);
             EXPECT_EQ(t.stored(job.id).bytes_downloaded, 360u * 1024u);
             EXPECT_TRUE(commands::download::resume_download(t.state(), job.id));
             return job.id;
         }},
        {"resumed from a server that sends the whole file again",
         [](DownloadOutcomeTest& t, const std::filesystem::path& into) {
             auto job = t.queue_one(into, {"m1", "clip.mov"});
             t.pause_part_way(job, 200 * 1024);
             t.fx.service.config().ignore_range = true;
             EXPECT_TRUE(commands::download::resume_download(t.state(), job.id));
             return job.id;
         }},
        {"finished from a part file that holds the whole file",
         [&bytes](DownloadOutcomeTest& t, const std::filesystem::path& into) {
             // A transfer that ended between its last byte and the rename,
             // its stored count an earlier pause's.
             auto job = DownloadJob::make("m1", "p1", "clip.mov", into / "clip.mov", "original");
             job.status = DownloadStatus::Paused;
             job.bytes_downloaded = 100 * 1024;
             job.total_bytes = bytes.size();
             EXPECT_TRUE(t.state().db->lock()->insert_download_job(job));
             write_file(part_path_of(job), bytes);
             EXPECT_TRUE(commands::download::resume_download(t.state(), job.id));
             return job.id;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto into = next_folder();
        fx.service.clear_requests();
        const auto id = c.run(*this, into);
        ASSERT_TRUE(drive_until_all({id}, DownloadStatus::Completed));
        fx.service.config().ignore_range = false;
        const auto job = stored(id);
        EXPECT_EQ(job.bytes_downloaded, size);
        EXPECT_EQ(job.total_bytes, size);
        EXPECT_EQ(job.progress, 1.0);
        EXPECT_EQ(read_file(into / "clip.mov"), bytes);
        EXPECT_EQ(names_in(into), std::set<std::string>{"clip.mov"});
    }
}

// For an original whose size the media list gives, an answer of another
// length (an error page sent as 200, another file) fails naming both
// lengths, and none of its bytes are kept as the file or for a resume:
// refused before its body is read where the answer says its length, as soon
// as the body passes the size where it does not. Proxies and shared files,
// listed without their own sizes, are taken as they come.
TEST_F(DownloadOutcomeTest, AWholeAnswerOfAnotherLengthThanListedFails) {
    const std::uint64_t listed = 512 * 1024;
    const std::string original = add_media("m1", "clip.mov", listed);
    const std::string proxy = test_support::pattern_bytes(70 * 1024, 5);
    fx.service.add_media({.id = "m2", .project_id = "p1", .filename = "take.mov", .content = original,
                          .proxy_filename = "take_proxy.mp4", .proxy_content = proxy});
    fx.service.add_share({.token = "share-1", .media_ids = {"m2"}});
    auto refused = [listed](const std::string& sent) {
        return "Download refused: the server sent " + sent + " bytes where the media list gives " +
               std::to_string(listed) + " bytes";
    };
    const std::string json = R"({"code":"gone"})";
    const std::string html = "<html><body>Sign in first!</body></html>";
    ASSERT_EQ(json.size(), 15u);
    ASSERT_EQ(html.size(), 40u);
    enum class Kind { Original, Proxy, Shared };
    struct Case {
        const char* name;
        std::function<void(DownloadOutcomeTest&)> serve;  // how the service answers
        std::string error;                               // empty: completes
        bool at_least = false;                           // the error names a count still growing
        Kind kind = Kind::Original;
        std::string expected;  // completes: the file's bytes
    } cases[] = {
        {"15 bytes of JSON",
         [&](DownloadOutcomeTest& t) {
             t.fx.service.inject({.kind = Fault::Kind::Reply, .method = "GET", .path = "/files/m1/original",
                                  .status = 200, .body = json});
         },
         refused("15")},
        {"40 bytes of HTML",
         [&](DownloadOutcomeTest& t) {
             t.fx.service.inject({.kind = Fault::Kind::Reply, .method = "GET", .path = "/files/m1/original",
                                  .status = 200, .body = html, .content_type = "text/html"});
         },
         refused("40")},
        {"8 MiB with its length",
         [](DownloadOutcomeTest& t) { t.fx.service.replace_media_content("m1", std::string(8 << 20, 'L')); },
         refused(std::to_string(8 << 20))},
        {"8 MiB in chunks",
         [](DownloadOutcomeTest& t) {
             t.fx.service.replace_media_content("m1", std::string(8 << 20, 'C'));
             t.fx.service.config().chunked_bodies = true;
         },
         refused(""), true},
        {"longer, ending where the connection closes",
         [](DownloadOutcomeTest& t) {
             // Cut half-way through 3 MiB: 1.5 MiB without a length.
             t.fx.service.replace_media_content("m1", std::string(3 << 20, 'U'));
             t.fx.service.inject({.kind = Fault::Kind::ShortUnsized, .method = "GET", .path = "/files/m1/original"});
         },
         refused(""), true},
        {"shorter in chunks",
         [](DownloadOutcomeTest& t) {
             t.fx.service.replace_media_content("m1", std::string(100 * 1024, 'S'));
             t.fx.service.config().chunked_bodies = true;
         },
         refused(std::to_string(100 * 1024))},
        {"the listed length", nullptr, "", false, Kind::Original, original},
        {"the listed length in chunks",
         [](DownloadOutcomeTest& t) { t.fx.service.config().chunked_bodies = true; }, "", false, Kind::Original,
         original},
        {"a proxy, its original's size listed", nullptr, "", false, Kind::Proxy, proxy},
        {"a shared file, a size listed", nullptr, "", false, Kind::Shared, original},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto into = next_folder();
        fx.service.replace_media_content("m1", original);
        if (c.serve) c.serve(*this);
        DownloadJob job;
        if (c.kind == Kind::Shared) {
            auto shared = commands::download::queue_shared_downloads(state(), {{"take.mov", listed + 1}}, "share-1",
                                                                     into.string(), "original");
            ASSERT_TRUE(shared && shared->size() == 1u);
            job = shared->front();
        } else if (c.kind == Kind::Proxy) {
            job = queue_one(into, {"m2", "take.mov", listed}, "proxy");
        } else {
            job = queue_one(into, {"m1", "clip.mov", listed});
        }
        start();
        ASSERT_TRUE(drive_until_all({job.id}, c.error.empty() ? DownloadStatus::Completed : DownloadStatus::Failed));
        fx.service.clear_faults();
        fx.service.config().chunked_bodies = false;
        const auto ended_as = stored(job.id);
        if (c.error.empty()) {
            EXPECT_EQ(read_file(ended_as.destination_path), c.expected);
            EXPECT_EQ(ended_as.bytes_downloaded, c.expected.size());
            continue;
        }
        ASSERT_TRUE(ended_as.error_message);
        const std::string& error = *ended_as.error_message;
        if (c.at_least) {
            // Stopped once past the size, long before the whole answer.
            const std::string head = "Download refused: the server sent at least ";
            ASSERT_TRUE(error.starts_with(head)) << error;
            EXPECT_TRUE(error.ends_with(c.error.substr(c.error.find(" bytes where")))) << error;
            const auto sent = std::stoull(error.substr(head.size()));
            EXPECT_GT(sent, listed);
            EXPECT_LT(sent, 3u << 20);
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_FALSE(std::filesystem::exists(job.destination_path));
        EXPECT_EQ(Downloader::part_file_length(part_path_of(job)), 0u) << "no byte of that answer is kept";
        EXPECT_EQ(ended_as.bytes_downloaded, 0u);
    }
}

// A resume that the service answers with a whole file of another length
// (the original was replaced since): the job fails, and its part file keeps
// the bytes of the listed version it had, as any failed download does.
TEST_F(DownloadOutcomeTest, AResumeAnsweredWithAFileOfAnotherLengthKeepsThePartFile) {
    const std::uint64_t listed = 512 * 1024;
    const std::string original = add_media("m1", "clip.mov", listed);
    const auto into = next_folder();
    auto job = queue_one(into, {"m1", "clip.mov", listed});
    pause_part_way(job, 128 * 1024);
    fx.service.replace_media_content("m1", std::string(700 * 1024, 'N'));
    fx.service.clear_requests();
    ASSERT_TRUE(commands::download::resume_download(state(), job.id));
    ASSERT_TRUE(drive_until_all({job.id}, DownloadStatus::Failed));
    EXPECT_EQ(stored(job.id).error_message, "Download refused: the server sent " + std::to_string(700 * 1024) +
                                                " bytes where the media list gives " + std::to_string(listed) +
                                                " bytes");
    auto files = fx.service.requests_to("GET", "/files/m1/original");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].header("Range"), "bytes=" + std::to_string(128 * 1024) + "-");
    EXPECT_EQ(read_file(part_path_of(job)), original.substr(0, 128 * 1024));
    EXPECT_FALSE(std::filesystem::exists(job.destination_path));
}

}  // namespace
