// Quitting while the service holds a call: the quit gives up the call in
// flight at once, from any caller (a command, the processing queue, a
// download), and ends while the service still holds it. What the call was
// part of stays as after any other stop, and the next start over the same
// store carries it on to its end.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <optional>

#include "../ffmpeg/clips.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "commands/download.h"
#include "commands/queue.h"
#include "download/manager.h"
#include "eventually.h"
#include "json/node.h"
#include "pattern_bytes.h"
#include "service_queue_fixture.h"

namespace {

using namespace std::chrono_literals;
using records::Job;
using records::JobStatus;
using test_support::eventually;
using test_support::Fault;

// One quit with a held call, from the start of the work to the next start.
struct Quitting : test_support::ServiceQueueFixture {
    app::Dispatcher dispatcher{app::CommandContext{fx.app.state, fx.app.handle}};
    std::optional<Job> job;
    std::string download_id;
    std::optional<app::Answer> answer;
    std::mutex answer_mutex;
    std::string bearer_before;
    std::optional<std::string> refresh_token_before;

    Quitting() : ServiceQueueFixture(1) {}

    // A file sent as it is, in `parts` parts.
    Job upload_job(std::size_t parts) {
        auto path = fx.app.dir / "take.mov";
        std::ofstream(path, std::ios::binary) << test_support::pattern_bytes(parts * kChunk - 100);
        return insert(Job::new_with_type(path, std::filesystem::file_size(path), "p1",
                                         records::ProcessingMode::DirectUpload, false, records::JobType::Proxy,
                                         std::nullopt, std::nullopt));
    }

    // The quit path of the window: everything in flight given up, commands
    // let finish, threads joined. Answers whether the commands finished.
    bool quit() {
        state.stop();
        bool idle = dispatcher.wait_idle(60s);
        state.shutdown();
        return idle;
    }

    // The next start over the same store, with the settings of this run.
    std::shared_ptr<state::AppState> restart() {
        auto db = store::Database::open(*fx.app.handle);
        EXPECT_TRUE(db) << db.error().message;
        auto next = state::AppState::make(fx.app.handle, std::move(*db), *state.settings->lock(),
                                          std::make_shared<service::Refresher>(fx.tokens.shared()));
        app::startup::run_startup_recovery(next->db);
        return next;
    }

    Job stored_in(state::AppState& on) { return **on.db->lock()->get_job(job->id); }
    records::DownloadJob download_in(state::AppState& on) { return **on.db->lock()->get_download_job(download_id); }
};

struct Case {
    const char* name;
    Fault held;
    // Starts the work that makes the held call.
    std::function<void(Quitting&)> start;
    // The store (and the command's answer) once the quit has returned.
    std::function<void(Quitting&)> left;
    // What the next start makes of it.
    std::function<void(Quitting&, state::AppState&)> resumed;
};

Fault hold(const char* method, const char* path) { return Fault{.kind = Fault::Kind::Hold, .method = method, .path = path}; }

// An upload job's row as any stop leaves it: "uploading", not failed.
void left_uploading(Quitting& run, bool with_session, std::size_t confirmed) {
    Job left = run.stored(run.job->id);
    EXPECT_EQ(left.status, JobStatus::Uploading);
    EXPECT_FALSE(left.error_message) << *left.error_message;
    EXPECT_EQ(left.upload_id.has_value(), with_session);
    if (with_session) {
        ASSERT_TRUE(left.upload_progress);
        EXPECT_EQ(left.upload_progress->completed_parts.size(), confirmed);
    }
}

// The job runs to its end with one media record for its file.
void completes(Quitting& run, state::AppState& next) {
    ASSERT_TRUE(commands::queue::start_processing(next));
    ASSERT_TRUE(eventually([&] { return run.stored_in(next).status == JobStatus::Complete; },
                           test_support::kEncodeLimit))
        << records::debug_name(run.stored_in(next).status) << " " << run.stored_in(next).error_message.value_or("");
    Job done = run.stored_in(next);
    ASSERT_TRUE(done.media_id);
    std::size_t records = 0;
    for (const auto& media : run.fx.service.media_in_project("p1")) records += media.filename == "take_proxy.mp4";
    EXPECT_EQ(records, 1u);
}

void start_queue(Quitting& run) { ASSERT_TRUE(commands::queue::start_processing(run.state)); }

// An upload of a file in that many parts, started.
std::function<void(Quitting&)> upload_of(std::size_t parts) {
    return [parts](Quitting& run) {
        run.job = run.upload_job(parts);
        start_queue(run);
    };
}

TEST(QuitWithAHeldCall, GivesItUpWhileHeldAndLeavesItsWorkForTheNextStart) {
    const Case cases[] = {
        {"a command: the project's media list", hold("GET", "/api/project/p1/media"),
         [](Quitting& run) {
             run.fx.service.add_media(test_support::FakeMedia{.id = "m1", .project_id = "p1", .filename = "a.mov"});
             run.dispatcher.handle("get_project_media", *json::parse(R"({"projectId":"p1"})"), [&run](app::Answer a) {
                 std::lock_guard guard(run.answer_mutex);
                 run.answer = std::move(a);
             });
         },
         [](Quitting& run) {
             std::lock_guard guard(run.answer_mutex);
             ASSERT_TRUE(run.answer);
             ASSERT_FALSE(*run.answer);
             EXPECT_TRUE(run.answer->error().is(util::ErrorKind::cancelled)) << run.answer->error().message;
         },
         [](Quitting&, state::AppState& next) {
             auto media = commands::download::get_project_media(next, "p1");
             ASSERT_TRUE(media) << media.error().message;
             EXPECT_EQ(media->size(), 1u);
         }},
        {"the duplicate check before an encode", hold("GET", "/api/project/p1/media"),
         [](Quitting& run) {
             auto source = run.fx.app.dir / "take.mov";
             clips::make_clip(source);
             run.job = run.insert(Job::new_with_type(source, std::filesystem::file_size(source), "p1",
                                                     records::ProcessingMode::Normal, false, records::JobType::Proxy,
                                                     std::nullopt, std::nullopt));
             start_queue(run);
         },
         [](Quitting& run) {
             Job left = run.stored(run.job->id);
             EXPECT_EQ(left.status, JobStatus::Pending);
             EXPECT_FALSE(left.error_message);
             EXPECT_FALSE(left.proxy_path);
         },
         completes},
        {"the start of an upload", hold("POST", "/api/project/media/start-upload"),
         upload_of(3),
         [](Quitting& run) { left_uploading(run, false, 0); }, completes},
        {"a part's confirmation", hold("POST", "/api/project/media/update-chunk-status"),
         upload_of(3),
         [](Quitting& run) { left_uploading(run, true, 0); }, completes},
        {"the next batch of part URLs", hold("POST", "/api/project/media/get-next-batch"),
         upload_of(5),
         [](Quitting& run) { left_uploading(run, true, 3); }, completes},
        {"the completion of an upload", hold("POST", "/api/project/media/complete-upload"),
         upload_of(3),
         [](Quitting& run) { left_uploading(run, true, 3); }, completes},
        {"the media record of an upload", hold("POST", "/api/project/p1/media"),
         upload_of(3),
         [](Quitting& run) {
             left_uploading(run, true, 3);
             EXPECT_TRUE(run.stored(run.job->id).upload_progress->completed_key);
         },
         completes},
        {"the token refresh of an upload's call", hold("POST", "/api/auth/refresh"),
         [](Quitting& run) {
             // The refresh token stays good after the held refresh, as the
             // next start needs it.
             run.fx.service.config().rotate_refresh_tokens = false;
             run.fx.service.expire_bearer_tokens();
             run.bearer_before = run.fx.api_key();
             run.refresh_token_before = run.fx.tokens.store().get();
             upload_of(3)(run);
         },
         [](Quitting& run) {
             left_uploading(run, false, 0);
             // Given up is not refused: the session and its tokens stay.
             EXPECT_TRUE(run.fx.app.handle->events_named("auth-expired").empty());
             EXPECT_EQ(run.fx.api_key(), run.bearer_before);
             EXPECT_TRUE(run.refresh_token_before);
             EXPECT_EQ(run.fx.tokens.store().get(), run.refresh_token_before);
         },
         completes},
        {"a download's URL", hold("GET", "/api/project/p1/media/d1/download-url"),
         [](Quitting& run) {
             run.fx.service.add_media(test_support::FakeMedia{
                 .id = "d1", .project_id = "p1", .filename = "far.mov", .content = std::string(300 * 1024, 'd')});
             std::filesystem::create_directories(run.fx.app.dir / "Downloads");
             auto queued = commands::download::queue_downloads(run.state, {{"d1", "far.mov"}}, "p1",
                                                               (run.fx.app.dir / "Downloads").string(), "original");
             ASSERT_TRUE(queued && queued->size() == 1u);
             run.download_id = (*queued)[0].id;
             ASSERT_TRUE(commands::download::start_downloads(run.state));
         },
         [](Quitting& run) {
             auto left = run.download_in(run.state);
             EXPECT_EQ(left.status, records::DownloadStatus::Paused);
             EXPECT_FALSE(left.error_message);
             EXPECT_EQ(left.bytes_downloaded, 0u);
         },
         [](Quitting& run, state::AppState& next) {
             ASSERT_TRUE(commands::download::resume_download(next, run.download_id));
             ASSERT_TRUE(eventually(
                 [&] { return run.download_in(next).status == records::DownloadStatus::Completed; }, 60s));
             std::ifstream in(run.download_in(next).destination_path, std::ios::binary);
             EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(300 * 1024, 'd'));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Quitting run;
        run.fx.service.inject(c.held);
        c.start(run);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(eventually([&] { return run.fx.service.held() == 1; }, test_support::kEncodeLimit));

        // The guard only keeps a quit that waits for the service (up to
        // 300 s per call) from hanging the test; the hold proves it.
        auto quitting = std::async(std::launch::async, [&] { return run.quit(); });
        const bool ended = quitting.wait_for(120s) == std::future_status::ready;
        const std::size_t still_held = run.fx.service.held();
        run.fx.service.release_held();
        ASSERT_TRUE(ended) << "the quit waited for the service";
        EXPECT_EQ(still_held, 1u) << "the quit ended only once the service answered";
        EXPECT_TRUE(quitting.get()) << "a command still ran after the quit";
        c.left(run);

        auto next = run.restart();
        c.resumed(run, *next);
        next->shutdown();
    }
}

}  // namespace
