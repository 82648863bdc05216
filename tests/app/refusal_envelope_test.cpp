// What the page receives when a job command is refused, through the real
// routes: the same text as ever, and the kind it decides by, with the job's
// status when that status is why.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "dispatch_call.h"
#include "queue_fixture.h"

namespace {

using records::JobStatus;
using test_support::QueueFixture;

std::string envelope_of(QueueFixture& f, std::string_view command, const std::string& job_id) {
    app::Dispatcher dispatcher(app::CommandContext{f.app.state, f.app.handle});
    nlohmann::ordered_json args;
    args["jobId"] = job_id;
    return app::answer_envelope(app_test::call(dispatcher, command, args.dump())).dump();
}

TEST(RefusalEnvelope, JobCommandsRefusedForTheJobsStatusCarryTheKindAndThatStatus) {
    struct Case {
        const char* command;
        JobStatus stored;
        bool running;  // a worker has the job, whatever its row says yet
        const char* envelope;
    };
    const Case cases[] = {
        {"cancel_job", JobStatus::Encoding, false,
         R"({"ok":false,"error":"Cannot cancel job in status Encoding","kind":"not_allowed","state":"encoding"})"},
        {"cancel_job", JobStatus::Pending, true,
         R"({"ok":false,"error":"Cannot cancel job in status Encoding","kind":"not_allowed","state":"encoding"})"},
        {"cancel_job", JobStatus::Paused, false,
         R"({"ok":false,"error":"Cannot cancel job in status Paused","kind":"not_allowed","state":"paused"})"},
        {"remove_job", JobStatus::Uploading, false,
         R"({"ok":false,"error":"Cannot remove job while it's uploading. Cancel it first.","kind":"not_allowed","state":"uploading"})"},
        {"retry_job", JobStatus::Complete, false,
         R"({"ok":false,"error":"Cannot retry job in status Complete","kind":"not_allowed","state":"complete"})"},
        {"resume_job", JobStatus::Processed, false,
         R"({"ok":false,"error":"Cannot resume job in status Processed","kind":"not_allowed","state":"processed"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " on " + std::string(records::debug_name(c.stored)));
        QueueFixture f;
        auto job = f.add_job(c.stored);
        if (c.running) f.run(job.id);
        EXPECT_EQ(envelope_of(f, c.command, job.id), c.envelope);
        EXPECT_EQ(f.stored(job.id)->status, c.stored) << "a refusal changes nothing";
    }
}

TEST(RefusalEnvelope, AJobNoLongerThereIsNotFoundAndACommandThatWentThroughIsNull) {
    QueueFixture f;
    for (const char* command : {"cancel_job", "remove_job", "retry_job", "resume_job"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(envelope_of(f, command, "gone"), R"({"ok":false,"error":"Job not found: gone","kind":"not_found"})");
    }
    // Pausing a job that does not run is no failure.
    EXPECT_EQ(envelope_of(f, "pause_job", "gone"), R"({"ok":true,"value":null})");
    auto pending = f.add_job(JobStatus::Pending);
    EXPECT_EQ(envelope_of(f, "cancel_job", pending.id), R"({"ok":true,"value":null})");
}

// The download commands refused for the job's status say so the same way.
TEST(RefusalEnvelope, DownloadCommandsRefusedForTheJobsStatusCarryTheKindAndThatStatus) {
    QueueFixture f;
    auto completed = records::DownloadJob::make("m1", "p1", "a.mov", f.app.dir / "a.mov", "original");
    completed.status = records::DownloadStatus::Completed;
    auto failed = records::DownloadJob::make("m2", "p1", "b.mov", f.app.dir / "b.mov", "original");
    failed.status = records::DownloadStatus::Failed;
    for (const auto& job : {completed, failed}) ASSERT_TRUE(f.app.state->db->lock()->insert_download_job(job));
    EXPECT_EQ(envelope_of(f, "resume_download", completed.id),
              R"({"ok":false,"error":"Job is not paused","kind":"not_allowed","state":"completed"})");
    EXPECT_EQ(envelope_of(f, "retry_download", completed.id),
              R"({"ok":false,"error":"Job is not failed","kind":"not_allowed","state":"completed"})");
    EXPECT_EQ(envelope_of(f, "resume_download", failed.id),
              R"({"ok":false,"error":"Job is not paused","kind":"not_allowed","state":"failed"})");
    EXPECT_EQ(envelope_of(f, "resume_download", "gone"), R"({"ok":false,"error":"Job not found","kind":"not_found"})");
    // A finished download stays finished: its pause changes nothing.
    EXPECT_EQ(envelope_of(f, "pause_download", completed.id), R"({"ok":true,"value":null})");
    auto stored = f.app.state->db->lock()->get_download_job(completed.id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->status, records::DownloadStatus::Completed);
}

// The page knows every kind the core reports, and no other: a kind added on
// one side only would read as "other" on the other.
TEST(RefusalEnvelope, ThePageKnowsTheCoresErrorKinds) {
    std::vector<std::string> core;
    for (int k = 0; k == 0 || util::kind_name(static_cast<util::ErrorKind>(k)) != "other"; ++k) {
        core.emplace_back(util::kind_name(static_cast<util::ErrorKind>(k)));
    }
    std::ifstream in(VANTACLIP_SOURCE_DIR "/ui/src/lib/bridge.ts");
    ASSERT_TRUE(in) << "the page's bridge is not where it was";
    const std::string bridge{std::istreambuf_iterator<char>(in), {}};
    std::smatch list;
    ASSERT_TRUE(std::regex_search(bridge, list, std::regex(R"(const KINDS = \[([^\]]*)\])")))
        << "the bridge's list of kinds was not found";
    std::vector<std::string> page;
    const std::string items = list[1];
    const std::regex quoted(R"re("([a-z_]+)")re");
    for (auto it = std::sregex_iterator(items.begin(), items.end(), quoted); it != std::sregex_iterator(); ++it) {
        page.push_back((*it)[1]);
    }
    EXPECT_EQ(page, core);
}

}  // namespace
