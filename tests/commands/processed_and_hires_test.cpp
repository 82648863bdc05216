/*
 * Tests the queue commands that turn Processed jobs into uploads and that queue a high-resolution
 * file. A QueueFixture provides the job store, and its temp directory holds real files. Converted
 * jobs become Pending direct uploads of what is already on disk. Jobs of other statuses, unknown
 * ids and failed saves are passed over without failing the call. None of these commands starts the
 * loop or sends an event; they only queue.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands/queue.h"
#include "json/writer.h"
#include "queue_fixture.h"

using namespace commands::queue;
using records::JobStatus;
using records::ProcessingMode;
using test_support::QueueFixture;

namespace {

// Writes size bytes of 'x', so the file size the command records can be checked exactly (4321
// below).
void write_file(const std::filesystem::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

}  // namespace

// Only the Processed job changes: status Pending, mode DirectUpload, progress 0, and every other
// field as before, proxy_path included.
TEST(ProcessedJobs, BecomePendingDirectUploadsOfTheProxyOnDisk) {
    QueueFixture f;
    auto processed = f.add_job(JobStatus::Processed, [](records::Job& j) {
        j.processing_mode = ProcessingMode::ProcessOnly;
        j.progress = 100.0;
        j.proxy_path = j.source_path.parent_path() / "clip_proxy.mp4";
    });
    auto complete = f.add_job(JobStatus::Complete);
    auto pending = f.add_job(JobStatus::Pending);

    // Complete and Pending jobs and an unknown id sit in the same list; they are skipped and the
    // call still returns success.
    EXPECT_TRUE(upload_processed_jobs(*f.app.state, {processed.id, complete.id, "no-such-id", pending.id}));

    auto expected = processed;
    expected.status = JobStatus::Pending;
    expected.processing_mode = ProcessingMode::DirectUpload;
    expected.progress = 0.0;
    EXPECT_EQ(*f.stored(processed.id), expected);
    EXPECT_EQ(*f.stored(complete.id), complete);
    EXPECT_EQ(*f.stored(pending.id), pending);
    // Queued only: nothing starts, nothing is announced.
    EXPECT_FALSE(f.is_running());
    EXPECT_TRUE(f.app.handle->events().empty());
    // An empty list is a success too.
    EXPECT_TRUE(upload_processed_jobs(*f.app.state, {}));
}

TEST(ProcessedJobs, WithSettingsMoveEachJobToTheChosenProjectAndAiFlag) {
    QueueFixture f;
    auto first = f.add_job(JobStatus::Processed, [](records::Job& j) {
        j.project_id = "old-project";
        j.process_with_azure = true;
    });
    auto second = f.add_job(JobStatus::Processed);
    auto failed = f.add_job(JobStatus::Failed);

    // The project id and the AI flag are applied to each Processed job in the list. The Failed one
    // is skipped and stays equal to what was added.
    EXPECT_TRUE(upload_processed_jobs_with_settings(*f.app.state, {first.id, second.id, failed.id}, "new-project", false));
    for (const auto& id : {first.id, second.id}) {
        auto stored = *f.stored(id);
        EXPECT_EQ(stored.status, JobStatus::Pending);
        EXPECT_EQ(stored.processing_mode, ProcessingMode::DirectUpload);
        EXPECT_EQ(stored.project_id, "new-project");
        EXPECT_FALSE(stored.process_with_azure);
    }
    EXPECT_EQ(*f.stored(failed.id), failed);

    // A job whose save fails stays Processed; the others of the list are
    // still handled (here: none can be saved).
    auto third = f.add_job(JobStatus::Processed);
    f.fail_job_statements("UPDATE");
    // The result stays true when every save fails; the job's stored status is the only sign.
    EXPECT_TRUE(upload_processed_jobs_with_settings(*f.app.state, {third.id}, "p9", true));
    EXPECT_EQ(f.stored(third.id)->status, JobStatus::Processed);
}

TEST(HiResFile, QueuedAsPendingDirectUploadOfTheResolvedFile) {
    QueueFixture f;
    auto source = f.app.dir / "Interview.mov";
    write_file(source, 4321);
    // A symlink to the file, so the stored path can be shown to be the resolved target.
    std::filesystem::create_symlink(source, f.app.dir / "link.mov");

    auto job = add_hires_file_to_queue(*f.app.state, (f.app.dir / "link.mov").string(), "p1", "media-9", true);
    ASSERT_TRUE(job) << job.error().message;
    // source_path is the canonical path. The size comes from the file itself, and the matched
    // proxy id and AI flag are as passed.
    EXPECT_EQ(job->source_path, std::filesystem::canonical(source));
    EXPECT_EQ(job->file_size, 4321u);
    EXPECT_EQ(job->matched_proxy_id, "media-9");
    EXPECT_TRUE(job->process_with_azure);
    EXPECT_FALSE(job->output_directory);
    EXPECT_EQ(f.stored(job->id), *job);
    // The serialized row carries the hires type, the direct_upload mode, the pending status and a
    // progress of 0.
    auto json = *records::to_json(*job);
    EXPECT_EQ(json["job_type"], "hires");
    EXPECT_EQ(json["processing_mode"], "direct_upload");
    EXPECT_EQ(json["status"], "pending");
    EXPECT_EQ(json["progress"], 0.0);

    auto unmatched = add_hires_file_to_queue(*f.app.state, source.string(), "p1", std::nullopt, false);
    ASSERT_TRUE(unmatched);
    // With no matched proxy, the field reads as null.
    EXPECT_EQ((*records::to_json(*unmatched))["matched_proxy_id"], nullptr);
    EXPECT_FALSE(f.is_running());
    EXPECT_TRUE(f.app.handle->events().empty());
}

// Existence is checked before the file type, and each message carries the path as given.
TEST(HiResFile, RefusesMissingPathsFoldersAndStoreFailures) {
    QueueFixture f;
    auto missing = (f.app.dir / "missing.mov").string();
    EXPECT_EQ(add_hires_file_to_queue(*f.app.state, missing, "p1", std::nullopt, false).error().message,
              "File does not exist or invalid path: " + missing);
    auto folder = f.app.dir.path().string();
    EXPECT_EQ(add_hires_file_to_queue(*f.app.state, folder, "p1", std::nullopt, false).error().message,
              "Path is not a regular file: " + folder);

    write_file(f.app.dir / "a.mov", 10);
    f.fail_job_statements("INSERT");
    EXPECT_EQ(add_hires_file_to_queue(*f.app.state, (f.app.dir / "a.mov").string(), "p1", std::nullopt, false)
                  .error()
                  .message,
              "Failed to insert job: disk is full");
    // No jobs at all: a failed insert leaves nothing half-stored.
    EXPECT_TRUE(f.app.state->db->lock()->get_all_jobs()->empty());
}
