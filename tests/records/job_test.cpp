/*
 * Checks job records: reading their enumerations from text, the defaults of a new job, the JSON
 * forms of jobs and their payloads, and how upload progress and file versions read both their
 * current and older stored forms. Text matches a value in any case (COMPLETE reads as Complete,
 * DIRECT_UPLOAD as DirectUpload), and unknown text falls back to the first value. Keys missing
 * from older stored forms read as empty and are written back without them, so an old row keeps its
 * form.
 */
#include <gtest/gtest.h>

#include "json/writer.h"
#include "records/job.h"

using namespace records;

TEST(JobRecords, TextToEnumerationFallsBackToFirstValue) {
    EXPECT_EQ(job_status_from_str("COMPLETE"), JobStatus::Complete);
    // "done" names no status, so it reads as Pending, the first value; the same fallback turns
    // "original" into Proxy and the empty string into Normal.
    EXPECT_EQ(job_status_from_str("done"), JobStatus::Pending);
    EXPECT_EQ(job_status_from_str("Processed"), JobStatus::Processed);
    EXPECT_EQ(job_type_from_str("HiRes"), JobType::HiRes);
    EXPECT_EQ(job_type_from_str("original"), JobType::Proxy);
    EXPECT_EQ(processing_mode_from_str(""), ProcessingMode::Normal);
    EXPECT_EQ(processing_mode_from_str("DIRECT_UPLOAD"), ProcessingMode::DirectUpload);
    EXPECT_EQ(debug_name(ProcessingMode::ProcessOnly), "ProcessOnly");
    EXPECT_EQ(debug_name(JobType::HiRes), "HiRes");
}

TEST(JobRecords, NewJobAndFilename) {
    auto job = Job::new_with_type("/media/clip.mov", 1234, "p1", ProcessingMode::Normal, true, JobType::Proxy,
                                  std::nullopt, std::nullopt);
    // A new job is stamped once, so its created and updated times are equal.
    EXPECT_EQ(job.created_at, job.updated_at);
    EXPECT_EQ(job.status, JobStatus::Pending);
    EXPECT_EQ(job.id.size(), 36u);
    EXPECT_EQ(job.filename(), "clip.mov");
    // A path with no file name part makes filename() fall back to "unknown".
    job.source_path = "/";
    EXPECT_EQ(job.filename(), "unknown");
}

TEST(JobRecords, JsonForms) {
    auto job = Job::new_with_type("/m/a.mov", 10, "p", ProcessingMode::ProcessOnly, false, JobType::HiRes, "px",
                                  std::nullopt);
    // Given out of order, the keys are written sorted at every level: alpha before zeta, a before
    // b.
    job.source_metadata = nlohmann::json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1}}}};
    auto written = to_json(job);
    ASSERT_TRUE(written);
    // A job writes 25 keys; source_version and local_proxy_version come last and stay null until
    // set.
    EXPECT_EQ(written->size(), 25u);
    auto text = json::dump(*written);
    EXPECT_TRUE(text.ends_with(R"("source_version":null,"local_proxy_version":null})")) << text;
    // 1700000000000000001 is above 2^53, the largest whole number a double holds exactly, so
    // writing its last digit exactly shows the value is never passed through a double.
    job.source_version = util::FileVersion{10, 1'700'000'000'000'000'001};
    EXPECT_TRUE(json::dump(*to_json(job))
                    .ends_with(R"("source_version":{"size":10,"modified_ns":1700000000000000001},)"
                               R"("local_proxy_version":null})"));
    EXPECT_NE(text.find("\"proxy_file_size\":null"), std::string::npos);
    // A progress of zero is written as 0.0, keeping the decimal point.
    EXPECT_NE(text.find("\"progress\":0.0,"), std::string::npos);
    EXPECT_NE(text.find("\"source_metadata\":{\"alpha\":{\"a\":1,\"b\":2},\"zeta\":1}"), std::string::npos);
    EXPECT_NE(text.find("\"processing_mode\":\"process_only\""), std::string::npos);
    EXPECT_NE(text.find("\"job_type\":\"hires\""), std::string::npos);
    EXPECT_TRUE(text.find("\"created_at\":\"") != std::string::npos);

    // error and media_id are always written, as null when unset; proxy_file_size and then
    // proxy_path are added at the end only once set.
    JobStatusPayload payload{job.id, JobStatus::Complete, std::nullopt, "m1", std::nullopt};
    EXPECT_EQ(json::dump(to_json(payload)),
              "{\"id\":\"" + job.id + "\",\"status\":\"complete\",\"error\":null,\"media_id\":\"m1\"}");
    payload.proxy_file_size = 42;
    EXPECT_TRUE(json::dump(to_json(payload)).ends_with(",\"proxy_file_size\":42}"));
    payload.proxy_path = "/cache/clip_proxy.mp4";
    EXPECT_TRUE(json::dump(to_json(payload)).ends_with(",\"proxy_file_size\":42,\"proxy_path\":\"/cache/clip_proxy.mp4\"}"));

    JobProgressPayload progress{"x", 100.0, JobStatus::Encoding};
    EXPECT_EQ(json::dump(to_json(progress)), "{\"id\":\"x\",\"progress\":100.0,\"status\":\"encoding\"}");
    // JSON has no NaN, so a NaN progress is written as null.
    progress.progress = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(json::dump(to_json(progress)), "{\"id\":\"x\",\"progress\":null,\"status\":\"encoding\"}");

    // A source path that is not valid UTF-8 makes to_json fail rather than write the job.
    job.source_path = std::filesystem::path("/m/\xfe.mov");
    auto bad = to_json(job);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");
}

TEST(JobRecords, UploadProgressReadsObjectAndArray) {
    // In the object form, a missing current_part reads as empty.
    auto a = json::from_text<UploadProgress>(R"({"uploaded_bytes":5,"total_bytes":9,"completed_parts":[1,2]})");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->completed_parts, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_FALSE(a->current_part);
    // The array form holds the values by position: uploaded bytes, total bytes, completed parts,
    // current part; it is written back in the object form.
    auto b = json::from_text<UploadProgress>("[5,9,[1],3]");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->current_part, 3u);
    EXPECT_EQ(json::dump(to_json(*b)), R"({"uploaded_bytes":5,"total_bytes":9,"completed_parts":[1],"current_part":3})");
    // A key given twice makes the read fail.
    EXPECT_FALSE(json::from_text<UploadProgress>(R"({"uploaded_bytes":5,"uploaded_bytes":5})"));
}

// The part size kept with an upload travels as a fifth key; progress stored
// before it was kept reads without it and is written back in its own form.
TEST(JobRecords, UploadProgressKeepsThePartSizeAndReadsOlderProgress) {
    // chunk_size is the fifth key of the object and the fifth element of the array.
    const std::string kept =
        R"({"uploaded_bytes":0,"total_bytes":9,"completed_parts":[],"current_part":null,"chunk_size":4})";
    auto read = json::from_text<UploadProgress>(kept);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->chunk_size, 4u);
    EXPECT_EQ(json::dump(to_json(*read)), kept);
    auto array = json::from_text<UploadProgress>("[8,9,[1,2],2,4]");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->chunk_size, 4u);

    // Progress stored without chunk_size reads with it empty and is written back without the key,
    // so the text stays as stored.
    const std::string older = R"({"uploaded_bytes":8,"total_bytes":9,"completed_parts":[1,2],"current_part":2})";
    auto old = json::from_text<UploadProgress>(older);
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->chunk_size);
    EXPECT_EQ(json::dump(to_json(*old)), older);
    // An explicit null chunk_size reads as empty too.
    auto old_null = json::from_text<UploadProgress>(
        R"({"uploaded_bytes":8,"total_bytes":9,"completed_parts":[1,2],"current_part":2,"chunk_size":null})");
    ASSERT_TRUE(old_null);
    EXPECT_FALSE(old_null->chunk_size);
}

// A file's version keeps its status-change time; versions and progress kept
// before it was read without it, are written back in their own form, and
// compare only what they hold.
TEST(JobRecords, FileVersionsKeepTheStatusChangeTimeAndReadOlderForms) {
    const std::string kept = R"({"size":10,"modified_ns":7,"changed_ns":9})";
    auto version = json::from_text<util::FileVersion>(kept);
    ASSERT_TRUE(version);
    // The three values are size, modified_ns and changed_ns, in that order.
    EXPECT_EQ(*version, (util::FileVersion{10, 7, 9}));
    EXPECT_EQ(json::dump(to_json(*version)), kept);
    const std::string older = R"({"size":10,"modified_ns":7})";
    auto old = json::from_text<util::FileVersion>(older);
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->changed_ns);
    EXPECT_EQ(json::dump(to_json(*old)), older);

    struct Case {
        util::FileVersion kept;
        util::FileVersion now;
        bool same;
    } cases[] = {
        {{10, 7, 9}, {10, 7, 9}, true},
        {{10, 7, 9}, {10, 7, 11}, false},  // renamed over, or its time set back
        {{10, 7, 9}, {10, 8, 9}, false},
        {{10, 7, 9}, {11, 7, 9}, false},
        {{10, 7, std::nullopt}, {10, 7, 11}, true},  // kept before the status-change time was
        {{10, 7, std::nullopt}, {10, 8, 11}, false},
    };
    // is_same_version compares changed_ns only when the kept version has it: {10, 7, none} matches
    // {10, 7, 11}, but any change of size or modified_ns still differs.
    for (const auto& c : cases) {
        EXPECT_EQ(util::is_same_version(c.kept, c.now), c.same) << json::dump(to_json(c.kept)) << " / "
                                                                << json::dump(to_json(c.now));
    }

    // Upload progress keeps the file's times as file_modified_ns and file_changed_ns; progress
    // without file_changed_ns reads it as empty and is written back without the key.
    const std::string progress =
        R"({"uploaded_bytes":0,"total_bytes":9,"completed_parts":[],"current_part":null,"chunk_size":4,)"
        R"("file_modified_ns":7,"file_changed_ns":9})";
    auto read = json::from_text<UploadProgress>(progress);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->file_changed_ns, 9);
    EXPECT_EQ(json::dump(to_json(*read)), progress);
    const std::string older_progress =
        R"({"uploaded_bytes":0,"total_bytes":9,"completed_parts":[],"current_part":null,"chunk_size":4,)"
        R"("file_modified_ns":7})";
    auto older_read = json::from_text<UploadProgress>(older_progress);
    ASSERT_TRUE(older_read);
    EXPECT_FALSE(older_read->file_changed_ns);
    EXPECT_EQ(json::dump(to_json(*older_read)), older_progress);
}
