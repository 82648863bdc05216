// Each event the core sends: its name and its payload exactly as the page
// reads them.
#include <gtest/gtest.h>

#include <functional>

#include "records/events.h"
#include "recording_app_handle.h"

namespace {

TEST(Events, EachFunctionSendsOneEventWithItsNameAndPayload) {
    using records::DownloadStatus;
    using records::JobStatus;
    // Each case pairs one call with the event name it must send and the exact text its payload
    // dumps to.
    struct Case {
        std::function<void(base::AppHandle&)> emit;
        const char* name;
        const char* payload;
    };
    // download_log sends under "backend:log" with the source fixed to "download", while
    // backend_log takes its source from the caller; events with no payload dump as null.
    const Case cases[] = {
        {[](auto& app) { records::events::backend_log(app, "warn", "Disk almost full", "encoding"); }, "backend-log",
         R"({"level":"warn","message":"Disk almost full","source":"encoding"})"},
        {[](auto& app) { records::events::download_log(app, "error", "Failed to get download URL: x"); },
         "backend:log", R"({"level":"error","message":"Failed to get download URL: x","source":"download"})"},
        {[](auto& app) { records::events::job_progress(app, {"j1", 42.5, JobStatus::Uploading}); }, "job-progress",
         R"({"id":"j1","progress":42.5,"status":"uploading"})"},
        {[](auto& app) { records::events::job_status(app, {.id = "j1", .status = JobStatus::Paused}); },
         "job-status", R"({"id":"j1","status":"paused","error":null,"media_id":null})"},
        {[](auto& app) { records::events::auth_expired(app); }, "auth-expired", "null"},
        {[](auto& app) { records::events::download_status(app, {"d1", DownloadStatus::Failed, "gone"}); },
         "download:status", R"({"id":"d1","status":"failed","error":"gone"})"},
        {[](auto& app) { records::events::download_check_queue(app); }, "download:check-queue", "null"},
    };
    for (const auto& c : cases) {
        // A new handle for each case, so events from earlier cases are never counted and the size
        // check proves each call sends exactly one event.
        test_support::RecordingAppHandle app;
        c.emit(app);
        auto events = app.events();
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].name, c.name);
        // Compared as dumped text, so key order and the null fields must match as well as the
        // values.
        EXPECT_EQ(events[0].payload.dump(), c.payload) << c.name;
    }
}

}  // namespace
