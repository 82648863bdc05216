// The download queue end to end: commands, scheduling, tasks and their
// events against the fake service, with real part files and a real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "commands/download.h"
#include "download/downloader.h"
#include "download/manager.h"
#include "download_fixture.h"

namespace {

using records::QueueDownloadItem;
using download_test::DownloadFixture;
using download_test::read_file;
using test_support::eventually;
using records::DownloadStatus;

class DownloadQueueTest : public DownloadFixture {
public:
    std::vector<records::DownloadJob> queue(std::vector<QueueDownloadItem> items, std::string type = "original") {
        auto jobs = commands::download::queue_downloads(state(), std::move(items), "p1", folder.string(), type);
        EXPECT_TRUE(jobs) << jobs.error().message;
        return jobs ? *jobs : std::vector<records::DownloadJob>{};
    }
    // `count` media items m0, m1, ... named file0.mov, file1.mov, ... of
    // `size` bytes each (their bytes in `contents`), queued in that order.
    std::vector<records::DownloadJob> queue_files(int count, std::size_t size, std::vector<std::string>& contents) {
        std::vector<QueueDownloadItem> items;
        for (int i = 0; i < count; ++i) {
            std::string id = "m" + std::to_string(i), name = "file" + std::to_string(i) + ".mov";
            contents.push_back(add_media(id, name, size));
            items.push_back({id, name});
        }
        return queue(items);
    }

    // Answers every "download:check-queue" with start_downloads, as the page
    // does, until `count` downloads have ended.
    void run_queue_until_ended(std::size_t count) {
        ASSERT_TRUE(answer_until([&] { return ended() >= count; }, 0));
    }

    // Answers every "download:check-queue" after the first `answered` with
    // start_downloads, as the page does, until `done` holds.
    bool answer_until(const std::function<bool()>& done, std::size_t answered) {
        return eventually([&] {
            while (answered < ended()) {
                ++answered;
                start();
            }
            return done();
        });
    }

    // Slow file bodies, so transfers of the queue overlap.
    void slow_bodies() {
        fx.service.config().download_piece = 16 * 1024;
        fx.service.config().download_piece_delay = std::chrono::milliseconds(15);
    }

    // Every file body from now on stops after its first `after` bytes until
    // release_bodies(): a transfer held in flight.
    void hold_bodies(std::uint64_t after, int times = -1) {
        fx.service.inject({.kind = test_support::Fault::Kind::HoldBody, .method = "GET", .path = "/files/*",
                           .times = times, .hold_after = after});
    }
    // The held bodies go on, and no later body is held.
    void release_bodies() {
        fx.service.clear_faults();
        fx.service.release_held();
    }
    // The job's part file holds exactly `bytes` bytes.
    static bool holding(const records::DownloadJob& job, std::uint64_t bytes) {
        return download::downloader::Downloader::part_file_length(download::manager::part_path_of(job)) == bytes;
    }
};

TEST_F(DownloadQueueTest, ACompletedDownloadEndsWithProgressStatusThenCheckQueue) {
    fx.sign_in_directly();
    auto bytes = add_media("m1", "clip.mov", 700 * 1024);
    auto jobs = queue({{"m1", "clip.mov"}});
    ASSERT_EQ(jobs.size(), 1u);
    const auto& id = jobs[0].id;
    start();
    ASSERT_TRUE(wait_ended(1));

    EXPECT_EQ(read_file(folder / "clip.mov"), bytes);
    EXPECT_FALSE(std::filesystem::exists(download::manager::part_path_of(jobs[0])));
    auto job = stored(id);
    EXPECT_EQ(job.status, DownloadStatus::Completed);
    EXPECT_EQ(job.progress, 1.0);
    EXPECT_FALSE(job.error_message);
    EXPECT_EQ(job.total_bytes, bytes.size());  // learned during the transfer
    EXPECT_EQ(job.bytes_downloaded, bytes.size());  // what was written

    auto mine = events_of(id);
    ASSERT_GE(mine.size(), 3u);
    EXPECT_EQ(mine.front().name, "download:status");
    EXPECT_EQ(mine.front().payload, (nlohmann::ordered_json{{"id", id}, {"status", "downloading"}, {"error", nullptr}}));
    const auto& last_progress = mine[mine.size() - 2];
    EXPECT_EQ(last_progress.name, "download:progress");
    EXPECT_EQ(last_progress.payload["progress"], 1.0);
    EXPECT_EQ(last_progress.payload["bytes_downloaded"], bytes.size());
    EXPECT_EQ(last_progress.payload["status"], "downloading");
    EXPECT_EQ(mine.back().payload, (nlohmann::ordered_json{{"id", id}, {"status", "completed"}, {"error", nullptr}}));
    auto all = events().events();
    EXPECT_EQ(all.back().name, "download:check-queue");
    EXPECT_TRUE(all.back().payload.is_null());

    // The page's log lines: steps with source "download", never the URL.
    std::vector<std::string> lines;
    for (const auto& e : events().events_named("backend:log")) {
        EXPECT_EQ(e.payload["source"], "download");
        lines.push_back(e.payload["message"]);
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Starting download: clip.mov (media_id=m1)");
    EXPECT_EQ(lines[1], "Fetching download URL for project=p1, media=m1");
    EXPECT_TRUE(lines[2].starts_with("Got download URL (length=")) << lines[2];
}

TEST_F(DownloadQueueTest, AtMostThreeRunAndTheNewestStartFirst) {
    fx.sign_in_directly();
    // No transfer can end before the checks below.
    hold_bodies(0);
    std::vector<std::string> contents;
    auto jobs = queue_files(5, 200 * 1024, contents);
    ASSERT_EQ(jobs.size(), 5u);
    // Distinct creation times, newest last.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].created_at = util::time::now() + std::chrono::seconds(i);
    }
    {
        auto db = state().db->lock();
        ASSERT_TRUE(db->delete_pending_download_jobs());
        for (const auto& j : jobs) ASSERT_TRUE(db->insert_download_job(j));
    }

    start();
    start();  // nothing more to start while three run
    auto started = events().events_named("download:status");
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0].payload["id"], jobs[4].id);
    EXPECT_EQ(started[1].payload["id"], jobs[3].id);
    EXPECT_EQ(started[2].payload["id"], jobs[2].id);
    EXPECT_EQ(state().download_manager->lock()->active_downloads->lock()->size(), 3u);
    EXPECT_EQ(stored(jobs[0].id).status, DownloadStatus::Pending);
    // The three are under way together.
    ASSERT_TRUE(eventually([&] { return fx.service.held() == 3; }));

    release_bodies();
    run_queue_until_ended(5);
    // Never more than three between a "downloading" and the job's end.
    int running = 0, most = 0;
    for (const auto& e : events().events_named("download:status")) {
        running += e.payload["status"] == "downloading" ? 1 : -1;
        most = std::max(most, running);
    }
    EXPECT_EQ(most, 3);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(stored(jobs[i].id).status, DownloadStatus::Completed);
        EXPECT_EQ(read_file(folder / ("file" + std::to_string(i) + ".mov")), contents[i]);
    }
}

TEST_F(DownloadQueueTest, PausedPartWayAndResumedEndsByteIdentical) {
    fx.sign_in_directly();
    auto bytes = add_media("m1", "long take.mov", 1024 * 1024);
    const std::uint64_t received = 300 * 1024;
    for (bool ignore_range : {false, true}) {
        SCOPED_TRACE(ignore_range ? "server ignores Range" : "server honours Range");
        fx.service.config().ignore_range = ignore_range;
        fx.service.clear_requests();
        // The first transfer of the round is held part way; the resumed one is not.
        hold_bodies(received, 1);
        // The second round's job is saved as "long take (2).mov": the
        // first, completed one still claims the name.
        auto jobs = queue({{"m1", "long take.mov"}});
        const auto id = jobs.at(0).id;
        auto before = ended();
        start();
        ASSERT_TRUE(eventually([&] { return fx.service.held() == 1 && holding(jobs.at(0), received); }));
        {
            // Paused with the store held (manager, then store: the lock
            // order), so the task, stopped by the pause, cannot have
            // recorded anything yet: the row read here is what the pause
            // itself left.
            auto manager = state().download_manager->lock();
            auto db = state().db->lock();
            manager->pause_download(id);
            auto row = db->get_download_job(id);
            ASSERT_TRUE(row && *row);
            EXPECT_EQ((*row)->status, DownloadStatus::Downloading);  // the task records the pause
        }
        ASSERT_TRUE(wait_ended(before + 1));
        fx.service.release_held();  // the held body's client is gone

        auto paused = stored(id);
        ASSERT_EQ(paused.status, DownloadStatus::Paused);
        EXPECT_EQ(paused.bytes_downloaded, received);
        EXPECT_LT(paused.bytes_downloaded, bytes.size());
        EXPECT_EQ(paused.total_bytes, bytes.size());
        EXPECT_DOUBLE_EQ(paused.progress, static_cast<double>(paused.bytes_downloaded) / bytes.size());
        EXPECT_EQ(read_file(download::manager::part_path_of(paused)), bytes.substr(0, paused.bytes_downloaded));

        ASSERT_TRUE(commands::download::resume_download(state(), id));
        ASSERT_TRUE(wait_ended(before + 2));
        EXPECT_EQ(stored(id).status, DownloadStatus::Completed);
        EXPECT_EQ(read_file(jobs.at(0).destination_path), bytes);
        auto files = fx.service.requests_to("GET", "/files/m1/original");
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[1].header("Range"), "bytes=" + std::to_string(paused.bytes_downloaded) + "-");
        // A fresh URL for each transfer; the URL is never stored.
        EXPECT_NE(files[0].target, files[1].target);
        EXPECT_FALSE(stored(id).download_url);
    }
    fx.service.config().ignore_range = false;
}

TEST_F(DownloadQueueTest, CancelStopsTheTransferAndDeletesThePartFileAndRow) {
    fx.sign_in_directly();
    add_media("m1", "clip.mov", 1024 * 1024);
    // Cancelled in the middle of the body: its first bytes are in the part file.
    const std::uint64_t received = 64 * 1024;
    hold_bodies(received);
    auto job = queue({{"m1", "clip.mov"}}).at(0);
    const auto id = job.id;
    start();
    ASSERT_TRUE(eventually([&] { return fx.service.held() == 1 && holding(job, received); }));
    ASSERT_TRUE(commands::download::cancel_download(state(), id));
    ASSERT_TRUE(wait_ended(1));
    release_bodies();

    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_FALSE(*state().db->lock()->get_download_job(id));
    auto mine = events_of(id);
    EXPECT_EQ(mine.back().payload["status"], "paused");  // the task's view; the page no longer lists it
    {
        auto manager = state().download_manager->lock();
        EXPECT_TRUE(manager->active_downloads->lock()->empty());
        EXPECT_TRUE(manager->pause_signals->lock()->empty());
    }

    // Cancelled while its URL is being fetched (the answer held at the
    // service until the task has ended): the transfer never creates a part
    // file the cancel could no longer delete.
    fx.service.inject({.kind = test_support::Fault::Kind::Hold, .method = "GET",
                       .path = "/api/project/p1/media/m1/download-url"});
    auto early = queue({{"m1", "clip.mov"}}).at(0).id;
    start();
    ASSERT_TRUE(eventually([&] { return fx.service.held() == 1; }));
    ASSERT_TRUE(commands::download::cancel_download(state(), early));
    ASSERT_TRUE(wait_ended(2));
    fx.service.release_held();
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_FALSE(*state().db->lock()->get_download_job(early));
    // It ended without its URL: no file was asked for after the first job's.
    EXPECT_EQ(fx.service.requests_to("GET", "/files/m1/original").size(), 1u);
}

TEST_F(DownloadQueueTest, RetryStartsAFailedJobFromTheFirstByte) {
    fx.sign_in_directly();
    auto bytes = add_media("m1", "clip.mov", 300 * 1024);
    fx.service.inject({.kind = test_support::Fault::Kind::Reply, .method = "GET", .path = "/files/*", .status = 500,
                       .body = "{}"});
    auto id = queue({{"m1", "clip.mov"}}).at(0).id;
    start();
    ASSERT_TRUE(wait_ended(1));
    auto failed = stored(id);
    ASSERT_EQ(failed.status, DownloadStatus::Failed);
    EXPECT_EQ(failed.error_message, "Server returned error: 500 Internal Server Error");

    // As if an earlier attempt had stored a count and left bytes behind.
    failed.bytes_downloaded = 4096;
    failed.total_bytes = 999;
    ASSERT_TRUE(state().db->lock()->update_download_job(failed));
    download_test::write_file(download::manager::part_path_of(failed), std::string(4096, 'x'));

    ASSERT_TRUE(commands::download::retry_download(state(), id));
    auto mine = events_of(id);
    auto pending = std::find_if(mine.begin(), mine.end(), [](const auto& e) { return e.payload["status"] == "pending"; });
    ASSERT_NE(pending, mine.end());
    EXPECT_TRUE(pending->payload["error"].is_null());
    ASSERT_TRUE(wait_ended(2));
    EXPECT_EQ(stored(id).status, DownloadStatus::Completed);
    EXPECT_EQ(read_file(folder / "clip.mov"), bytes);
    auto files = fx.service.requests_to("GET", "/files/m1/original");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_FALSE(files[1].header("Range"));

    // Refused for the job's status, which the page reads from the kind and
    // the state; an unknown id is not found.
    for (auto refused : {commands::download::retry_download(state(), id),
                         commands::download::resume_download(state(), id)}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, util::ErrorKind::not_allowed);
        EXPECT_EQ(refused.error().state, "completed");
    }
    EXPECT_EQ(commands::download::retry_download(state(), id).error().message, "Job is not failed");
    EXPECT_EQ(commands::download::resume_download(state(), id).error().message, "Job is not paused");
    for (auto missing : {commands::download::retry_download(state(), "nope"),
                         commands::download::resume_download(state(), "nope")}) {
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message, "Job not found");
        EXPECT_EQ(missing.error().kind, util::ErrorKind::not_found);
    }
}

TEST_F(DownloadQueueTest, ProjectMediaNeedsASignInSharedMediaDoesNot) {
    add_media("m1", "clip.mov", 1000);
    auto project_job = queue({{"m1", "clip.mov"}}).at(0).id;
    start();
    ASSERT_TRUE(wait_ended(1));
    EXPECT_EQ(stored(project_job).status, DownloadStatus::Failed);
    EXPECT_EQ(stored(project_job).error_message, "Not signed in");
    EXPECT_TRUE(events().events_named("backend:log").empty());
    EXPECT_TRUE(fx.service.requests().empty());
    auto mine = events_of(project_job);
    EXPECT_EQ(mine.back().payload, (nlohmann::ordered_json{{"id", project_job}, {"status", "failed"}, {"error", "Not signed in"}}));

    // A share token and a file name with "&", "=", "/", "+" and blanks stay
    // three query values; the endpoint's trailing slashes are dropped.
    const std::string name = "cut & final=v2.mov";
    auto bytes = test_support::pattern_bytes(5000, 3);
    fx.service.add_media({.id = "m2", .project_id = "p1", .filename = name, .content = bytes});
    fx.service.add_share({.token = "tok/en+1", .media_ids = {"m2"}});
    state().settings->lock()->api_endpoint = fx.service.base_url() + "//";
    auto shared = commands::download::queue_shared_downloads(state(), {{name}}, "tok/en+1", folder.string(), "original");
    ASSERT_TRUE(shared && shared->size() == 1u);
    EXPECT_EQ((*shared)[0].media_id, "");
    EXPECT_EQ((*shared)[0].share_token, "tok/en+1");
    start();
    ASSERT_TRUE(wait_ended(2));
    EXPECT_EQ(stored((*shared)[0].id).status, DownloadStatus::Completed);
    EXPECT_EQ(read_file(folder / name), bytes);
    auto asked = fx.service.requests_to("GET", "/api/media/shared/download-url");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target,
              "/api/media/shared/download-url?token=tok%2Fen%2B1&filename=cut%20%26%20final%3Dv2.mov&type=original");
    EXPECT_FALSE(asked[0].header("Authorization"));
    for (const auto& e : events().events_named("backend:log")) {
        EXPECT_EQ(e.payload["message"].get<std::string>().find("tok"), std::string::npos);
    }
}

// Jobs whose files would meet in one folder: whatever the order of starts,
// pauses, cancels and retries, every job that completes leaves its own bytes
// under its own name, and no part file is left over.
TEST_F(DownloadQueueTest, JobsWhoseNamesMeetNeverShareAFile) {
    fx.sign_in_directly();
    slow_bodies();
    const std::string first = add_media("m1", "clip.mov", 300 * 1024);
    const std::string other = add_media("m2", "clip.mov", 280 * 1024);
    const std::string beside = add_media("m3", "clip.mov.part", 260 * 1024);
    // A legal name of 251 bytes: its part file's name and its distinct name
    // are shortened to fit 255 bytes, never the name itself.
    const std::string long_name = std::string(247, 'a') + ".mov";
    const std::string long_bytes = add_media("m5", long_name, 90 * 1024);
    const std::string proxy = test_support::pattern_bytes(120 * 1024, 77);
    // The proxy of m1, which the page queues under m1's own name.
    fx.service.add_media({.id = "m4", .project_id = "p1", .filename = "clip.mov", .content = first,
                          .proxy_filename = "clip_proxy.mp4", .proxy_content = proxy});
    auto bytes_of = [&](const records::DownloadJob& job) {
        if (job.download_type == "proxy") return proxy;
        if (job.media_id == "m5") return long_bytes;
        return job.media_id == "m2" ? other : job.media_id == "m3" ? beside : first;
    };

    struct Item {
        std::string media_id, filename, type = "original";
    };
    using Jobs = std::vector<records::DownloadJob>;
    struct Case {
        const char* name;
        std::vector<std::vector<Item>> batches;  // one queue_downloads each
        std::vector<std::string> names;          // the destinations' file names, in queue order
        std::function<void(DownloadQueueTest&, const Jobs&)> act;
    } cases[] = {
        {"one name twice", {{{"m1", "clip.mov"}, {"m2", "clip.mov"}}}, {"clip.mov", "clip (2).mov"}, nullptr},
        {"queued again later", {{{"m1", "clip.mov"}}, {{"m2", "clip.mov"}}}, {"clip.mov", "clip (2).mov"}, nullptr},
        {"original and its proxy", {{{"m4", "clip.mov"}}, {{"m4", "clip.mov", "proxy"}}},
         {"clip.mov", "clip_proxy.mov"}, nullptr},
        {"X beside X.part", {{{"m1", "clip.mov"}, {"m3", "clip.mov.part"}}}, {"clip.mov", "clip.mov.part"}, nullptr},
        {"a 251-byte name twice", {{{"m5", long_name}, {"m5", long_name}}},
         {long_name, std::string(247, 'a') + " (2).mov"}, nullptr},
        {"cancel of the waiting twin", {{{"m1", "clip.mov"}, {"m2", "clip.mov"}}}, {"clip.mov", "clip (2).mov"},
         [](DownloadQueueTest& t, const Jobs& jobs) {
             // Both bodies held: the cancel lands while both transfers run,
             // and the cancelled one has ended before they go on.
             t.hold_bodies(16 * 1024);
             const auto before = t.ended();
             t.start();
             ASSERT_TRUE(eventually([&] { return t.fx.service.held() == 2; }));
             ASSERT_TRUE(commands::download::cancel_download(t.state(), jobs[1].id));
             ASSERT_TRUE(t.wait_ended(before + 1));
             t.release_bodies();
         }},
        {"retry of the failed twin", {{{"m1", "clip.mov"}, {"m2", "clip.mov"}}}, {"clip.mov", "clip (2).mov"},
         [](DownloadQueueTest& t, const Jobs& jobs) {
             t.fx.service.inject({.kind = test_support::Fault::Kind::Reply, .method = "GET",
                                  .path = "/files/m2/original", .status = 500, .body = "{}"});
             t.start();
             ASSERT_TRUE(eventually([&] { return t.stored(jobs[1].id).status == DownloadStatus::Failed; }));
             ASSERT_TRUE(commands::download::retry_download(t.state(), jobs[1].id));
         }},
        {"pause, the twin runs, resume", {{{"m1", "clip.mov"}, {"m2", "clip.mov"}}}, {"clip.mov", "clip (2).mov"},
         [](DownloadQueueTest& t, const Jobs& jobs) {
             ASSERT_TRUE(commands::download::pause_download(t.state(), jobs[1].id));
             // The twin's body held: the resume lands while it runs.
             t.hold_bodies(16 * 1024);
             t.start();
             ASSERT_TRUE(eventually([&] { return t.fx.service.held() == 1; }));
             ASSERT_TRUE(commands::download::resume_download(t.state(), jobs[1].id));
             t.release_bodies();
         }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto into = folder / std::to_string(++round);
        std::filesystem::create_directories(into);
        Jobs jobs;
        for (const auto& batch : c.batches) {
            std::vector<records::QueueDownloadItem> items;
            for (const auto& item : batch) items.push_back({item.media_id, item.filename});
            auto queued = commands::download::queue_downloads(state(), items, "p1", into.string(), batch[0].type);
            ASSERT_TRUE(queued) << queued.error().message;
            jobs.insert(jobs.end(), queued->begin(), queued->end());
        }
        ASSERT_EQ(jobs.size(), c.names.size());
        for (std::size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(jobs[i].destination_path, into / c.names[i]);
        if (c.act) c.act(*this, jobs);
        start();
        // Every job still listed ends completed, as the page drives the queue.
        ASSERT_TRUE(answer_until([&] {
            for (const auto& job : jobs) {
                auto now = state().db->lock()->get_download_job(job.id);
                if (now && *now && (*now)->status != DownloadStatus::Completed) return false;
            }
            return true;
        }, ended()));
        std::size_t completed = 0;
        for (const auto& job : jobs) {
            auto now = state().db->lock()->get_download_job(job.id);
            if (!now || !*now) continue;
            ++completed;
            EXPECT_EQ(read_file(job.destination_path), bytes_of(job)) << job.destination_path;
        }
        // Only the completed files are left: no part file, nothing else.
        EXPECT_EQ(static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(into), {})), completed);
        ASSERT_TRUE(commands::download::clear_completed_downloads(state()));
    }
}

TEST_F(DownloadQueueTest, PausingAJobWithoutATransferStoresItPaused) {
    auto jobs = queue({{"m1", "a.mov"}, {"m2", "b.mov"}});
    auto done = jobs[0];
    done.status = DownloadStatus::Failed;
    done.error_message = "Server returned error: 500 Internal Server Error";
    ASSERT_TRUE(state().db->lock()->update_download_job(done));

    ASSERT_TRUE(commands::download::pause_download(state(), done.id));
    ASSERT_TRUE(commands::download::pause_download(state(), "no-such-job"));
    EXPECT_EQ(stored(done.id).status, DownloadStatus::Paused);
    auto statuses = events().events_named("download:status");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].payload, (nlohmann::ordered_json{{"id", done.id},
                                                           {"status", "paused"},
                                                           {"error", "Server returned error: 500 Internal Server Error"}}));

    ASSERT_TRUE(commands::download::clear_pending_downloads(state()));
    auto left = commands::download::get_download_jobs(state());
    ASSERT_TRUE(left && left->size() == 1u);
    EXPECT_EQ((*left)[0].id, done.id);
}

// A shutdown (or a pause) while the service has not yet answered the
// download-URL request ends that request instead of waiting out its time-out.
TEST_F(DownloadQueueTest, ShutdownDoesNotWaitForADownloadUrlStillOnItsWay) {
    fx.sign_in_directly();
    std::vector<std::string> contents;
    auto jobs = queue_files(1, 64 * 1024, contents);
    ASSERT_EQ(jobs.size(), 1u);
    fx.service.inject({.kind = test_support::Fault::Kind::Hold, .method = "GET",
                       .path = "/api/project/p1/media/m0/download-url", .times = -1});
    start();
    ASSERT_TRUE(eventually([&] { return fx.service.held() == 1; }));

    auto manager = state().download_manager;
    auto stopping = std::async(std::launch::async, [manager] { manager->lock()->shutdown(); });
    bool joined = stopping.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    fx.service.release_held();  // lets a shutdown that waited on the request end the test
    stopping.wait();
    ASSERT_TRUE(joined) << "shutdown waited for the service's answer";

    auto stopped = stored(jobs[0].id);
    EXPECT_EQ(stopped.status, DownloadStatus::Paused);
    EXPECT_FALSE(stopped.error_message);
    EXPECT_FALSE(std::filesystem::exists(download::manager::part_path_of(stopped)));
}

TEST_F(DownloadQueueTest, ShutdownJoinsEveryTransferAndLeavesThemResumable) {
    fx.sign_in_directly();
    // Every body held after its first bytes: all three are under way at the
    // shutdown, none can end before it.
    const std::uint64_t received = 256 * 1024;
    hold_bodies(received);
    std::vector<std::string> contents;
    auto jobs = queue_files(3, 2 * 1024 * 1024, contents);
    ASSERT_EQ(jobs.size(), 3u);
    start();
    ASSERT_TRUE(eventually([&] {
        return fx.service.held() == 3 &&
               std::ranges::all_of(jobs, [&](const auto& job) { return holding(job, received); });
    }));

    {
        auto manager = state().download_manager->lock();
        manager->shutdown();
        // Every task has returned: its outcome is stored and the maps are empty.
        EXPECT_TRUE(manager->active_downloads->lock()->empty());
        EXPECT_TRUE(manager->pause_signals->lock()->empty());
        manager->shutdown();  // a second call has nothing left to do
    }
    release_bodies();
    EXPECT_EQ(ended(), 3u);
    for (const auto& job : jobs) {
        auto paused = stored(job.id);
        EXPECT_EQ(paused.status, DownloadStatus::Paused);
        EXPECT_EQ(paused.bytes_downloaded, received);
        EXPECT_LT(paused.bytes_downloaded, 2u * 1024u * 1024u);
        EXPECT_EQ(std::filesystem::file_size(download::manager::part_path_of(paused)), paused.bytes_downloaded);
    }

    // No transfer starts after the shutdown: the jobs stay where they are.
    ASSERT_TRUE(commands::download::resume_download(state(), jobs[0].id));
    EXPECT_TRUE(state().download_manager->lock()->active_downloads->lock()->empty());
    EXPECT_EQ(stored(jobs[0].id).status, DownloadStatus::Pending);

    // The next start (a new manager over the same store and folder) resumes
    // each one from its part file.
    fx.service.clear_requests();
    auto old = state().download_manager;
    {
        auto o = old->lock();
        state().download_manager =
            util::make_shared_mutex<download::manager::DownloadManager>(o->app_handle, o->db, o->settings, o->refresher);
    }
    for (std::size_t i = 1; i < jobs.size(); ++i) ASSERT_TRUE(commands::download::resume_download(state(), jobs[i].id));
    start();
    run_queue_until_ended(6);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(stored(jobs[i].id).status, DownloadStatus::Completed);
        EXPECT_EQ(read_file(folder / ("file" + std::to_string(i) + ".mov")), contents[i]);
        auto files = fx.service.requests_to("GET", "/files/m" + std::to_string(i) + "/original");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(files[0].header("Range")) << "resumed, not started again";
    }
}

}  // namespace
