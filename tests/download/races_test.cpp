// Commands that meet a transfer while it starts or stops, end to end against
// the fake service with a real store and real files. Each meeting is made
// with holds (a body held at the service, the store held by the test), not
// by hoping for a timing.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "commands/download.h"
#include "download/downloader.h"
#include "download/manager.h"
#include "download_fixture.h"

namespace {

using download::downloader::Downloader;
using download::manager::part_path_of;
using download_test::DownloadFixture;
using download_test::read_file;
using download_test::write_file;
using records::DownloadJob;
using records::DownloadStatus;
using test_support::eventually;
using test_support::Fault;

class DownloadRacesTest : public DownloadFixture {
public:
    DownloadRacesTest() { fx.sign_in_directly(); }

    DownloadJob queue_one(const std::string& media_id, const std::string& name) {
        auto jobs = commands::download::queue_downloads(state(), {{media_id, name}}, "p1", folder.string(), "original");
        EXPECT_TRUE(jobs && jobs->size() == 1u) << (jobs ? "" : jobs.error().message);
        return jobs && !jobs->empty() ? jobs->front() : DownloadJob{};
    }

    // The next file body stops after `after` bytes until released.
    void hold_next_body(std::uint64_t after) {
        fx.service.inject({.kind = Fault::Kind::HoldBody, .method = "GET", .path = "/files/*", .hold_after = after});
    }

    // resume_download while the test holds the store: it must answer
    // without it (the wait is only a guard against one that waits for it).
    // The store is let go afterwards unless `keep_holding`.
    void resume_with_the_store_held(util::Mutex<store::Database>::Guard& held, const std::string& id,
                                    bool keep_holding = false) {
        auto resuming = std::async(std::launch::async, [&] { return commands::download::resume_download(state(), id); });
        const bool answered = resuming.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!answered || !keep_holding) held.unlock();
        ASSERT_TRUE(answered) << "the resume waited for the store";
        auto resumed = resuming.get();
        ASSERT_TRUE(resumed) << resumed.error().message;
    }

    std::vector<std::string> statuses_of(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& e : events_of(id)) {
            if (e.name == "download:status") out.push_back(e.payload["status"]);
        }
        return out;
    }
};

// A resume that follows an accepted pause is honoured however far the pause
// has landed: before the transfer stopped, after it stopped but before it
// stored its outcome (the store held by the test keeps it there), or after
// the pause is stored. The file is continued from where it stopped.
TEST_F(DownloadRacesTest, AResumeAfterAnAcceptedPauseIsHonoured) {
    const std::uint64_t size = 800 * 1024;
    const std::uint64_t received = 256 * 1024;
    enum class When { BeforeTheTransferStops, BeforeThePauseIsStored, AfterThePauseIsStored, PausedAgain };
    struct Case {
        const char* name;
        When when;
        std::vector<std::string> statuses;  // the job's "download:status" events
    } cases[] = {
        {"before the transfer stops", When::BeforeTheTransferStops, {"downloading", "pending", "downloading", "completed"}},
        {"before the pause is stored", When::BeforeThePauseIsStored,
         {"downloading", "pending", "downloading", "completed"}},
        {"after the pause is stored", When::AfterThePauseIsStored, {"downloading", "paused", "downloading", "completed"}},
        // The last word wins: paused again before the first pause landed,
        // the job stays paused until it is resumed once more.
        {"paused again before the pause is stored", When::PausedAgain,
         {"downloading", "paused", "downloading", "completed"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "m" + std::to_string(++round), name = "take" + std::to_string(round) + ".mov";
        const std::string bytes = add_media(id, name, size);
        auto job = queue_one(id, name);
        fx.service.clear_requests();
        hold_next_body(received);
        const auto before = ended();
        start();
        ASSERT_TRUE(eventually([&] {
            return fx.service.held() == 1 && Downloader::part_file_length(part_path_of(job)) == received;
        }));
        switch (c.when) {
            case When::BeforeTheTransferStops: {
                // The store held: the task cannot store anything, whether or
                // not its transfer has seen the pause yet.
                auto store = state().db->lock();
                ASSERT_TRUE(commands::download::pause_download(state(), job.id));
                resume_with_the_store_held(store, job.id);
                break;
            }
            case When::BeforeThePauseIsStored: {
                auto store = state().db->lock();
                ASSERT_TRUE(commands::download::pause_download(state(), job.id));
                // The held body is let go: the transfer sees the pause and
                // stops, its task waiting for the store.
                fx.service.clear_faults();
                fx.service.release_held();
                ASSERT_TRUE(eventually([&] { return fx.service.held() == 0; }));
                resume_with_the_store_held(store, job.id);
                break;
            }
            case When::PausedAgain: {
                auto store = state().db->lock();
                ASSERT_TRUE(commands::download::pause_download(state(), job.id));
                resume_with_the_store_held(store, job.id, true);
                ASSERT_TRUE(commands::download::pause_download(state(), job.id));
                store.unlock();
                fx.service.clear_faults();
                fx.service.release_held();
                ASSERT_TRUE(wait_ended(before + 1));
                ASSERT_EQ(stored(job.id).status, DownloadStatus::Paused);
                ASSERT_TRUE(commands::download::resume_download(state(), job.id));
                break;
            }
            case When::AfterThePauseIsStored:
                ASSERT_TRUE(commands::download::pause_download(state(), job.id));
                ASSERT_TRUE(wait_ended(before + 1));
                ASSERT_EQ(stored(job.id).status, DownloadStatus::Paused);
                ASSERT_TRUE(commands::download::resume_download(state(), job.id));
                break;
        }
        fx.service.clear_faults();
        fx.service.release_held();
        ASSERT_TRUE(drive_until_all({job.id}, DownloadStatus::Completed));
        EXPECT_EQ(read_file(folder / name), bytes);
        EXPECT_EQ(statuses_of(job.id), c.statuses);
        auto files = fx.service.requests_to("GET", "/files/" + id + "/original");
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[1].header("Range"), "bytes=" + std::to_string(received) + "-") << "continued, not restarted";
    }
    // A running transfer that was not paused is still refused.
    auto job = queue_one("m1", "again.mov");
    hold_next_body(0);
    start();
    ASSERT_TRUE(eventually([&] { return fx.service.held() == 1; }));
    auto refused = commands::download::resume_download(state(), job.id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Job is not paused");
    EXPECT_EQ(refused.error().kind, util::ErrorKind::not_allowed);
    EXPECT_EQ(refused.error().state, "downloading");
    fx.service.clear_faults();
    fx.service.release_held();
    ASSERT_TRUE(drive_until_all({job.id}, DownloadStatus::Completed));
}

// A finished download stays finished: a pause of a completed download, also
// one that lands while the transfer stores its outcome, changes nothing, and
// a resume or retry is refused for the status, by kind, so the file is never
// fetched again beside itself.
TEST_F(DownloadRacesTest, AFinishedDownloadStaysFinished) {
    const std::uint64_t size = 300 * 1024;
    enum class When { AfterItIsStored, WhileItsOutcomeIsStored };
    struct Case {
        const char* name;
        When when;
    } cases[] = {{"after it is stored", When::AfterItIsStored},
                 {"while its outcome is stored", When::WhileItsOutcomeIsStored}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "f" + std::to_string(++round), name = "done" + std::to_string(round) + ".mov";
        const std::string bytes = add_media(id, name, size);
        auto job = queue_one(id, name);
        fx.service.clear_requests();
        hold_next_body(size / 2);
        const auto before = ended();
        start();
        // The part file holds what came before the hold: the transfer has
        // read the answer's head and stored what it learned of it.
        ASSERT_TRUE(eventually([&] {
            return fx.service.held() == 1 && Downloader::part_file_length(part_path_of(job)) == size / 2;
        }));
        if (c.when == When::WhileItsOutcomeIsStored) {
            // The store held: the whole file is saved, and its task waits to
            // store "completed" while its pause signal is still listed.
            auto store = state().db->lock();
            fx.service.clear_faults();
            fx.service.release_held();
            ASSERT_TRUE(eventually([&] {
                return std::filesystem::exists(folder / name) && !std::filesystem::exists(part_path_of(job));
            }));
            auto pausing =
                std::async(std::launch::async, [&] { return commands::download::pause_download(state(), job.id); });
            const bool answered = pausing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            store.unlock();
            ASSERT_TRUE(answered) << "the pause waited for the store";
            ASSERT_TRUE(pausing.get());
        } else {
            fx.service.clear_faults();
            fx.service.release_held();
        }
        ASSERT_TRUE(wait_ended(before + 1));
        ASSERT_EQ(stored(job.id).status, DownloadStatus::Completed);
        const auto events_before = events_of(job.id).size();

        ASSERT_TRUE(commands::download::pause_download(state(), job.id));
        EXPECT_EQ(stored(job.id).status, DownloadStatus::Completed);
        EXPECT_EQ(events_of(job.id).size(), events_before) << "a pause that changed nothing says nothing";
        for (auto refused : {commands::download::resume_download(state(), job.id),
                             commands::download::retry_download(state(), job.id)}) {
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind, util::ErrorKind::not_allowed);
            EXPECT_EQ(refused.error().state, "completed");
        }
        start();
        EXPECT_FALSE(running(job.id));
        EXPECT_EQ(stored(job.id).status, DownloadStatus::Completed);
        EXPECT_EQ(stored(job.id).bytes_downloaded, size);
        EXPECT_EQ(fx.service.requests_to("GET", "/files/" + id + "/original").size(), 1u);
        EXPECT_EQ(read_file(folder / name), bytes);
        EXPECT_FALSE(std::filesystem::exists(folder / ("done" + std::to_string(round) + " (2).mov")));
    }
}

// A cancelled download leaves no part file once its work ends: also one
// that its transfer opened after the cancel had removed the one there was
// (here the test makes it, as such a transfer would, on the transfer's own
// thread while it reports its first progress, so the task cannot end
// before), and also when the cancel comes while the file is asked for.
TEST_F(DownloadRacesTest, ACancelledDownloadLeavesNoPartFile) {
    add_media("m1", "clip.mov", 300 * 1024);
    // A body that takes a while: the transfer reports progress before it ends.
    fx.service.config().download_piece = 16 * 1024;
    fx.service.config().download_piece_delay = std::chrono::milliseconds(15);
    enum class When { WhileTheFileIsAskedFor, AtTheFirstProgress, AtTheFirstProgressMadeAgain };
    struct Case {
        const char* name;
        When when;
    } cases[] = {
        {"while the file is asked for", When::WhileTheFileIsAskedFor},
        {"at the first progress", When::AtTheFirstProgress},
        {"at the first progress, the part file made again after the cancel", When::AtTheFirstProgressMadeAgain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = queue_one("m1", "clip.mov");
        std::atomic<bool> cancelled = false;
        if (c.when == When::WhileTheFileIsAskedFor) {
            fx.service.inject({.kind = Fault::Kind::Hold, .method = "GET", .path = "/files/*"});
        } else {
            events().on_emit([&](const test_support::RecordedEvent& e) {
                if (e.name != "download:progress" || e.payload["id"] != job.id || cancelled.exchange(true)) return;
                EXPECT_TRUE(commands::download::cancel_download(state(), job.id));
                EXPECT_FALSE(std::filesystem::exists(part_path_of(job))) << "the cancel removed it";
                if (c.when == When::AtTheFirstProgressMadeAgain) write_file(part_path_of(job), "");
            });
        }
        const auto before = ended();
        start();
        if (c.when == When::WhileTheFileIsAskedFor) {
            ASSERT_TRUE(eventually([&] { return fx.service.held() == 1; }));
            ASSERT_TRUE(std::filesystem::exists(part_path_of(job))) << "the transfer opened its part file";
            ASSERT_TRUE(commands::download::cancel_download(state(), job.id));
            fx.service.clear_faults();
            fx.service.release_held();
        }
        const bool task_ended = wait_ended(before + 1);
        events().on_emit(nullptr);
        ASSERT_TRUE(task_ended);
        EXPECT_FALSE(status_of(job.id));
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "no part file, no file";
    }
}

// A listing never waits for a command that holds the download queue (a long
// batch being queued): it reads the store alone.
TEST_F(DownloadRacesTest, ListingDoesNotWaitForTheQueuesCommands) {
    queue_one("m1", "clip.mov");
    std::future<util::Result<std::vector<DownloadJob>>> listing;
    bool answered = false;
    {
        auto manager = state().download_manager->lock();
        listing = std::async(std::launch::async, [this] { return commands::download::get_download_jobs(state()); });
        // Only a guard against a listing that waits for the held queue.
        answered = listing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }
    ASSERT_TRUE(answered);
    auto jobs = listing.get();
    ASSERT_TRUE(jobs);
    EXPECT_EQ(jobs->size(), 1u);
}

}  // namespace
