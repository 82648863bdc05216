// The multipart upload flow against the fake service: new and resumed
// uploads, pauses, part retries, the refresh on 401, the service's values
// checked before use, and the part size a resumed upload must keep.
#include <gtest/gtest.h>

#include <thread>

#include "eventually.h"
#include "file_changes.h"
#include "http/client.h"
#include "upload/multipart.h"
#include "upload_fixture.h"

namespace {

using test_support::Fault;
using upload::multipart::UploadResult;
using upload_test::UploadFixture;
using ms = std::chrono::milliseconds;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

struct MultipartUpload : ::testing::Test, UploadFixture {
    std::filesystem::path file_of(std::uint64_t size, const std::string& name = "clip.mov") {
        content = upload_test::pattern_bytes(size);
        return upload_test::write_file(files / name, content);
    }
    // Pauses once n parts have reached the service (of the requests it
    // recorded since they were last cleared); their confirmations are
    // settled at the pause.
    upload::multipart::PauseCheck pause_after(std::size_t n) {
        return [this, n] { return fx.part_puts().size() >= n; };
    }
    // The upload ids named in the complete-upload calls the service received.
    std::set<std::string> completion_requests() {
        std::set<std::string> ids;
        for (const auto& r : fx.service.requests_to("POST", "/api/project/media/complete-upload")) {
            ids.insert(nlohmann::json::parse(r.body).at("uploadId").get<std::string>());
        }
        return ids;
    }
    static constexpr const char* kChunkStatus = "/api/project/media/update-chunk-status";
    std::string content;
};

// An upload run on a thread of its own while the test holds its parts; on
// any way out the held requests go and the thread is joined.
struct UploadThread {
    test_support::FakeService& service;
    std::thread thread;
    ~UploadThread() {
        service.clear_faults();
        service.release_held();
        if (thread.joinable()) thread.join();
    }
};

TEST_F(MultipartUpload, NewUploadTakesTheServicesPartSizeAndReassemblesTheFile) {
    // 64 KiB is none of the sizes a resumed upload would guess; 8 parts in
    // batches of 3, the last one 100 bytes.
    fx.service.config().chunk_size = 64 * KiB;
    fx.service.config().batch_size = 3;
    auto job = job_for(file_of(7 * 64 * KiB + 100));
    auto run = this->run(job, {}, nlohmann::json{{"media", {{"duration", 1.5}}}}, true);

    ASSERT_TRUE(run.result) << run.result.error().message;
    ASSERT_TRUE(run.result->is_complete());
    EXPECT_EQ(media_content(*run.result), content);
    auto media = fx.service.media(run.result->media_id());
    ASSERT_TRUE(media);
    EXPECT_EQ(media->filename, "clip_proxy.mp4");
    EXPECT_TRUE(media->process_with_azure);

    auto start = fx.service.requests_to("POST", "/api/project/media/start-upload");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].body, R"({"fileName":"clip_proxy.mp4","projectId":"p1","fileSize":458852,"fileType":"video/mp4"})");
    EXPECT_EQ(fx.service.requests_to("POST", "/api/project/media/get-next-batch").size(), 2u);
    auto create = fx.service.requests_to("POST", "/api/project/p1/media");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0].body,
              R"({"file":{"type":"video/mp4","name":"clip_proxy.mp4"},"process_with_azure":true,"metadata":{"duration":1.5}})");

    // Parts in order, each with its exact length and no credentials of ours.
    auto puts = fx.part_puts();
    ASSERT_EQ(puts.size(), 8u);
    for (std::size_t i = 0; i < puts.size(); ++i) {
        EXPECT_EQ(fx.part_of(puts[i]), i + 1);
        EXPECT_EQ(puts[i].header("Content-Length"), i == 7 ? "100" : std::to_string(64 * KiB));
        EXPECT_FALSE(puts[i].header("Authorization"));
        EXPECT_FALSE(puts[i].header("Cookie"));
        EXPECT_FALSE(puts[i].header("Transfer-Encoding"));
    }

    ASSERT_EQ(run.progress.size(), 8u);
    EXPECT_DOUBLE_EQ(run.progress[0], 12.5);
    EXPECT_DOUBLE_EQ(run.progress.back(), 100.0);
    // A checkpoint as soon as the upload id exists (with the service's part
    // size, the file's version and the object key of the start answer), one
    // per part, and one once the service has completed the upload (with the
    // key of its answer), before the record.
    const std::int64_t version = upload_test::modified_ns(*job.proxy_path);
    const std::int64_t changed = test_support::changed_time_ns(*job.proxy_path);
    const std::string key = fx.service.upload(*job.upload_id)->key;
    ASSERT_EQ(run.checkpoints.size(), 10u);
    EXPECT_TRUE(run.checkpoints[0].upload_id);
    EXPECT_EQ(run.checkpoints[0].upload_progress, (records::UploadProgress{0, 7 * 64 * KiB + 100, {}, std::nullopt,
                                                                           64 * KiB, version, changed, std::nullopt,
                                                                           key}));
    EXPECT_EQ(run.checkpoints[3].upload_progress->completed_parts, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_FALSE(run.checkpoints[8].upload_progress->completed_key);
    // The short last part counts as a whole one.
    EXPECT_EQ(job.upload_progress, (records::UploadProgress{8 * 64 * KiB, 7 * 64 * KiB + 100,
                                                            {1, 2, 3, 4, 5, 6, 7, 8}, 8, 64 * KiB, version, changed, key, key}));
    EXPECT_EQ(run.checkpoints[9], job);
    EXPECT_EQ(job.upload_id, run.checkpoints[0].upload_id);
}

TEST_F(MultipartUpload, HiResFileKeepsItsOwnName) {
    fx.service.config().chunk_size = 64 * KiB;
    auto job = job_for(file_of(1000, "A001_C002.MXF"));
    job.matched_proxy_id = "media-9";
    auto run = this->run(job);
    ASSERT_TRUE(run.result) << run.result.error().message;
    EXPECT_EQ(fx.service.media(run.result->media_id())->filename, "A001_C002.MXF");
}

// Pause points: before each part (also one the service already has) and at
// each batch end; the job keeps what the next call needs.
TEST_F(MultipartUpload, PauseAtTheFirstPartAndAfterABatch) {
    fx.service.config().chunk_size = 64 * KiB;
    fx.service.config().batch_size = 3;
    auto job = job_for(file_of(5 * 64 * KiB));

    auto first = run(job, [] { return true; });
    ASSERT_TRUE(first.result) << first.result.error().message;
    EXPECT_TRUE(first.result->is_paused());
    EXPECT_TRUE(job.upload_id);
    const std::int64_t version = upload_test::modified_ns(*job.proxy_path);
    const std::int64_t changed = test_support::changed_time_ns(*job.proxy_path);
    const std::string key = fx.service.upload(*job.upload_id)->key;
    EXPECT_EQ(job.upload_progress,
              (records::UploadProgress{0, 5 * 64 * KiB, {}, 1, 64 * KiB, version, changed, std::nullopt, key}));
    EXPECT_TRUE(fx.part_puts().empty());
    ASSERT_FALSE(first.checkpoints.empty());
    EXPECT_EQ(first.checkpoints.back(), job);

    // Nothing was confirmed, but the upload kept the service's part size:
    // the same upload goes on and pauses after its first batch.
    std::string started = *job.upload_id;
    auto second = run(job, pause_after(3));
    ASSERT_TRUE(second.result) << second.result.error().message;
    EXPECT_TRUE(second.result->is_paused());
    EXPECT_EQ(*job.upload_id, started);
    EXPECT_EQ(fx.service.requests_to("POST", "/api/project/media/start-upload").size(), 1u);
    EXPECT_EQ(second.progress.size(), 3u);
    EXPECT_EQ(job.upload_progress,
              (records::UploadProgress{3 * 64 * KiB, 5 * 64 * KiB, {1, 2, 3}, 3, 64 * KiB, version, changed,
                                       std::nullopt, key}));
    EXPECT_EQ(fx.service.requests_to("POST", "/api/project/media/get-next-batch").size(), 0u);

    // Resumed: parts 1 to 3 are not sent again.
    std::string session = *job.upload_id;
    fx.service.clear_requests();
    auto third = run(job);
    ASSERT_TRUE(third.result) << third.result.error().message;
    EXPECT_EQ(*job.upload_id, session);
    EXPECT_EQ(fx.put_parts(), (std::vector<std::uint64_t>{4, 5}));
    EXPECT_EQ(third.progress, (std::vector<double>{80.0, 100.0}));
    EXPECT_EQ(media_content(*third.result), content);
}

// The service's own list decides what is done: a missing-parts list that
// also names a stored part does not make it go out again.
TEST_F(MultipartUpload, ResumeSkipsPartsTheServiceHasWithoutSendingThem) {
    fx.service.config().chunk_size = 64 * KiB;
    fx.service.config().batch_size = 10;
    auto job = job_for(file_of(4 * 64 * KiB));
    auto first = run(job, pause_after(2));
    ASSERT_TRUE(first.result && first.result->is_paused());

    // Part 2 appears both as stored and as missing, with a URL nobody serves.
    auto real = http::Client().send(http::Request::post(fx.service.base_url() + "/api/project/media/get-resume-urls")
                                        .bearer(bearer)
                                        .json({{"uploadId", *job.upload_id}, {"projectId", upload_test::kProject}}));
    ASSERT_TRUE(real && real->status == 200);
    auto reply = nlohmann::json::parse(real->body);
    reply["missingParts"].insert(reply["missingParts"].begin(),
                                 nlohmann::json::object({{"partNumber", 2}, {"url", "http://127.0.0.1:1/never"}}));
    fx.service.reply_once("POST", "/api/project/media/get-resume-urls", 200, reply.dump());
    fx.service.clear_requests();

    auto second = run(job);
    ASSERT_TRUE(second.result) << second.result.error().message;
    EXPECT_EQ(fx.put_parts(), (std::vector<std::uint64_t>{3, 4}));
    EXPECT_EQ(second.progress, (std::vector<double>{75.0, 100.0}));
    EXPECT_EQ(media_content(*second.result), content);
}

// The service chose 8 MiB parts; a guess from the file size would say 10 MiB
// and cut part 3 at the wrong offset. The resumed upload keeps the
// part size its stored parts were cut with, or starts afresh when that is
// unknown or does not fit.
TEST_F(MultipartUpload, ResumedUploadKeepsThePartSizeTheServiceChose) {
    fx.service.config().chunk_size = 8 * MiB;
    fx.service.config().batch_size = 10;
    auto path = file_of(17 * MiB);

    struct Case {
        const char* name;
        std::function<void(records::Job&)> damage;  // what happened to the stored job
        bool same_upload;
        std::vector<std::uint64_t> parts_sent;
    };
    const std::vector<Case> cases = {
        {"stored progress intact", [](records::Job&) {}, true, {3}},
        {"stored progress lost", [](records::Job& j) { j.upload_progress.reset(); }, false, {1, 2, 3}},
        {"stored progress of another size",
         [](records::Job& j) { j.upload_progress->uploaded_bytes = 2 * 10 * MiB; }, false, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = job_for(path);
        fx.service.clear_requests();
        auto first = run(job, pause_after(2));
        ASSERT_TRUE(first.result && first.result->is_paused());
        ASSERT_EQ(job.upload_progress->uploaded_bytes, 16 * MiB);
        std::string first_id = *job.upload_id;
        c.damage(job);
        fx.service.clear_requests();

        auto second = run(job);
        ASSERT_TRUE(second.result) << second.result.error().message;
        EXPECT_EQ(*job.upload_id == first_id, c.same_upload);
        EXPECT_EQ(fx.put_parts(), c.parts_sent);
        for (const auto& put : fx.part_puts()) {
            EXPECT_EQ(put.header("Content-Length"), std::to_string(fx.part_of(put) == 3 ? 1 * MiB : 8 * MiB));
        }
        EXPECT_TRUE(media_content(*second.result) == content);
    }
}

// A part PUT is retried on failure statuses and rate limits with doubling
// waits; a 2xx without an ETag is not retried.
TEST_F(MultipartUpload, PartRetriesAndTheirLimits) {
    fx.service.config().chunk_size = 64 * KiB;
    struct Case {
        const char* name;
        Fault fault;
        std::optional<std::string> error;  // none: the upload completes
        std::vector<ms> waits;
        std::size_t puts;
    };
    const std::vector<ms> all_waits = {ms(2), ms(4), ms(8), ms(16), ms(32)};
    const std::vector<Case> cases = {
        {"500 three times, then 200", Fault{.method = "PUT", .path = "/upload/*", .status = 500, .times = 3},
         std::nullopt, {ms(2), ms(4), ms(8)}, 4},
        {"429 six times", Fault{.method = "PUT", .path = "/upload/*", .status = 429, .times = 6},
         "rate limited", all_waits, 6},
        {"503 six times", Fault{.method = "PUT", .path = "/upload/*", .status = 503, .times = 6},
         "503 Service Unavailable", all_waits, 6},
        {"200 without an ETag", Fault{.method = "PUT", .path = "/upload/*", .status = 200, .body = ""},
         "Missing ETag header", {}, 1},
        {"200 with an ETag of other bytes",
         Fault{.method = "PUT", .path = "/upload/*", .status = 200, .headers = {{"ETag", "\"caf\xc3\xa9\""}}},
         "Missing ETag header", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx.service.clear_faults();
        fx.service.clear_requests();
        fx.service.inject(c.fault);
        auto job = job_for(file_of(1000));
        auto run = this->run(job);
        if (c.error) {
            ASSERT_FALSE(run.result);
            EXPECT_EQ(run.result.error().message, *c.error);
            // Nothing was confirmed.
            EXPECT_TRUE(fx.service.requests_to("POST", "/api/project/media/update-chunk-status").empty());
        } else {
            ASSERT_TRUE(run.result) << run.result.error().message;
            EXPECT_EQ(media_content(*run.result), content);
        }
        EXPECT_EQ(run.waits, c.waits);
        EXPECT_EQ(fx.part_puts().size(), c.puts);
    }
}

TEST_F(MultipartUpload, PartSendFailuresRetryOnlyWhenTheConnectionFailed) {
    auto path = upload_test::write_file(files / "part.bin", "0123456789");
    http::Client client(http::ClientOptions{.timeout = std::chrono::seconds(60)});
    http::FileBody body{path, 0, 10};

    // Nothing listens on port 1: retried with the waits, then given up.
    auto refused = upload::multipart::upload_part_with_retry(client, "http://127.0.0.1:1/upload/u/1", body, tuning);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, util::ErrorKind::connect) << refused.error().message;
    EXPECT_TRUE(refused.error().message.starts_with("error sending request for url")) << refused.error().message;
    EXPECT_EQ(waits, (std::vector<ms>{ms(2), ms(4), ms(8), ms(16), ms(32)}));

    // Not http or https (also behind a redirect): refused at once, nothing read.
    waits.clear();
    for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/part"}) {
        auto refused_scheme = upload::multipart::upload_part_with_retry(client, url, body, tuning);
        ASSERT_FALSE(refused_scheme);
        EXPECT_EQ(refused_scheme.error().kind, util::ErrorKind::other) << url;
    }
    fx.service.inject(Fault{.method = "PUT", .path = "/upload/*", .status = 307,
                            .headers = {{"Location", "file:///etc/passwd"}}});
    auto redirected =
        upload::multipart::upload_part_with_retry(client, fx.service.base_url() + "/upload/u/1", body, tuning);
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error().kind, util::ErrorKind::other) << redirected.error().message;
    EXPECT_TRUE(waits.empty());
}

// A store that restarts mid-part resets the connection while the body is
// on the wire: the part goes again (from the file) after the usual wait,
// and the object is the file; a store that keeps resetting ends the upload
// after the retries with the connection's own description.
TEST_F(MultipartUpload, APartBrokenOffByAConnectionResetIsSentAgain) {
    fx.service.config().chunk_size = 256 * KiB;
    auto job = job_for(file_of(3 * 256 * KiB));
    fx.service.inject(Fault{.kind = Fault::Kind::ResetBody, .method = "PUT", .path = "/upload/*"});
    auto once = run(job);
    ASSERT_TRUE(once.result) << once.result.error().message;
    EXPECT_EQ(media_content(*once.result), content);
    EXPECT_EQ(once.waits, (std::vector<ms>{ms(2)}));
    EXPECT_EQ(fx.put_parts(), (std::vector<std::uint64_t>{1, 1, 2, 3}));

    fx.service.clear_requests();
    auto always = job_for(file_of(256 * KiB, "always.mov"));
    fx.service.inject(Fault{.kind = Fault::Kind::ResetBody, .method = "PUT", .path = "/upload/*", .times = -1});
    auto failed = run(always);
    ASSERT_FALSE(failed.result);
    EXPECT_EQ(failed.result.error().kind, util::ErrorKind::connection_lost) << failed.result.error().message;
    EXPECT_EQ(failed.waits, (std::vector<ms>{ms(2), ms(4), ms(8), ms(16), ms(32)}));
    EXPECT_EQ(fx.part_puts().size(), 6u);
    EXPECT_TRUE(fx.service.requests_to("POST", kChunkStatus).empty());
}

// A part's confirmation travels while the next part is sent; when the
// service refuses it, the upload ends once that next part is through, and
// the refused part is not counted as done.
TEST_F(MultipartUpload, ARefusedConfirmationEndsTheUploadWithoutCountingItsPart) {
    fx.service.config().chunk_size = 64 * KiB;
    auto job = job_for(file_of(3 * 64 * KiB));
    fx.service.reply_once("POST", kChunkStatus, 409, R"({"message":"Part 1 was not received"})");
    auto run = this->run(job);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message, "Part 1 was not received");
    EXPECT_EQ(fx.put_parts(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(run.progress.empty());
    ASSERT_TRUE(job.upload_progress);
    EXPECT_TRUE(job.upload_progress->completed_parts.empty());
    EXPECT_TRUE(job.upload_id);
}

// The service acknowledged the media record without an id: the upload is
// not finished, whatever else the reply said.
TEST_F(MultipartUpload, AMediaRecordWithoutAnIdFailsTheUpload) {
    auto job = job_for(file_of(1000));
    fx.service.reply_once("POST", "/api/project/p1/media", 200, R"({"data":{"id":""}})");
    auto run = this->run(job);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message, "The service created the media record without an id");
}

TEST_F(MultipartUpload, ARefusedRefreshEndsTheUploadAskingToSignInAgain) {
    auto job = job_for(file_of(1000));
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"no refresh token stored", [&] { fx.app.state->refresher->tokens().remove(); }},
        {"refresh token refused", [&] { fx.app.state->refresher->tokens().store("not-a-valid-token"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        fx.service.expire_bearer_tokens();
        auto run = this->run(job);
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().message, "Authentication expired. Please sign in again from Settings.");
        EXPECT_TRUE(run.refreshed_tokens.empty());
        EXPECT_FALSE(job.upload_id);
    }
}

// What the service says is checked before it steers a byte of the file.
TEST_F(MultipartUpload, ServiceValuesAreCheckedBeforeUse) {
    auto job = job_for(file_of(100 * KiB));
    auto start_reply = [](std::uint64_t chunk, std::uint64_t total, std::uint64_t part) {
        return nlohmann::ordered_json{
            {"uploadId", "u-1"}, {"key", "k"}, {"projectId", "p1"},
            {"presignedUrls", {{{"partNumber", part}, {"url", "http://127.0.0.1:1/part"}}}},
            {"totalChunks", total}, {"currentBatch", 1}, {"totalBatches", 1},
            {"dynamicConfig", {{"chunkSize", chunk}, {"batchSize", 10}, {"category", "standard"}}}}
            .dump();
    };
    struct Case {
        std::string reply;
        std::string error;
    };
    const std::vector<Case> cases = {
        {start_reply(0, 1, 1), "The service chose an invalid part size: 0 bytes"},
        {start_reply(6 * 1024 * MiB, 1, 1), "The service chose an invalid part size: 6442450944 bytes"},
        {start_reply(64 * KiB, 2, 0), "The service sent part number 0, outside the upload's 2 parts"},
        {start_reply(64 * KiB, 2, 3), "The service sent part number 3, outside the upload's 2 parts"},
        {start_reply(64 * KiB, 5, 1), "The service planned 5 parts of 65536 bytes for a file of 102400 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        job.upload_id.reset();
        fx.service.reply_once("POST", "/api/project/media/start-upload", 200, c.reply);
        auto run = this->run(job);
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().message, c.error);
        EXPECT_TRUE(fx.part_puts().empty());
    }
}

// A service that keeps saying "more batches" without handing out a URL:
// one empty batch is waited out, a run of them ends the upload.
TEST_F(MultipartUpload, EmptyBatchesAreBounded) {
    fx.service.config().chunk_size = 64 * KiB;
    fx.service.config().batch_size = 2;
    const std::string empty = R"({"presignedUrls":[],"hasMoreBatches":true})";
    const std::string next = "/api/project/media/get-next-batch";

    auto job = job_for(file_of(3 * 64 * KiB));
    fx.service.reply_once("POST", next, 200, empty);
    auto once = run(job);
    ASSERT_TRUE(once.result) << once.result.error().message;
    EXPECT_EQ(media_content(*once.result), content);
    EXPECT_EQ(fx.service.requests_to("POST", next).size(), 2u);

    fx.service.clear_requests();
    auto stuck = job_for(file_of(3 * 64 * KiB, "stuck.mov"));
    fx.service.inject(Fault{.method = "POST", .path = next, .status = 200, .body = empty, .times = -1});
    auto run = this->run(stuck);
    ASSERT_FALSE(run.result);
    EXPECT_TRUE(run.result.error().message.starts_with("The service sent no part URLs for the 1 missing parts"))
        << run.result.error().message;
    EXPECT_EQ(fx.service.requests_to("POST", next).size(), 3u);
}

TEST_F(MultipartUpload, FileProblemsEndTheUploadBeforeAnyCall) {
    auto job = job_for(file_of(10));
    job.proxy_path.reset();
    auto unset = run(job);
    ASSERT_FALSE(unset.result);
    EXPECT_EQ(unset.result.error().message, "No proxy path set");

    job.proxy_path = files / "gone.mp4";
    auto missing = run(job);
    ASSERT_FALSE(missing.result);
    EXPECT_EQ(missing.result.error().message, "No such file or directory");
    EXPECT_TRUE(fx.service.requests_to("POST", "/api/project/media/start-upload").empty());
}

// A file that changes while its upload runs (rewritten, or replaced by a
// file of the same size and time, or with its time set back, or only its
// metadata changed): the part on its way when the file changed is never
// confirmed, the upload it belonged to is never completed, and a new upload
// sends the file as it is then. The stored object is the new file, never
// the old first parts followed by the new rest.
TEST_F(MultipartUpload, AFileRewrittenWhileItsUploadRunsIsNeverSpliced) {
    using test_support::FileChange;
    fx.service.config().chunk_size = 64 * KiB;
    fx.service.config().batch_size = 3;
    constexpr std::uint64_t kSize = 5 * 64 * KiB - 100;
    struct Case {
        const char* name;
        std::uint64_t part;   // held at the service when the file is rewritten
        bool at_completion;   // rewritten once that part is through, its confirmation held
        std::uint64_t new_size;
        FileChange how = FileChange::rewritten;
    };
    const std::vector<Case> cases{
        {"same size, while part 1 is sent", 1, false, kSize},
        {"same size, while part 4 is sent (second batch)", 4, false, kSize},
        {"cut short, while part 2 is sent", 2, false, 64 * KiB + 7},
        {"grown, while the last part is sent", 5, false, kSize + 3 * 64 * KiB},
        {"same size, before the upload is completed", 5, true, kSize},
        {"renamed over, while part 2 is sent", 2, false, kSize, FileChange::renamed_over_time_kept},
        {"renamed over, before the upload is completed", 5, true, kSize, FileChange::renamed_over_time_kept},
        {"time set back, while part 3 is sent", 3, false, kSize, FileChange::rewritten_time_set_back},
        {"time set back, before the upload is completed", 5, true, kSize, FileChange::rewritten_time_set_back},
        {"mode changed, while part 2 is sent", 2, false, kSize, FileChange::mode_changed},
    };
    std::uint32_t seed = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx.service.clear_faults();
        fx.service.clear_requests();
        const std::size_t uploads_before = fx.service.uploads().size();
        const auto path = file_of(kSize, "take.mov");
        if (c.how == FileChange::rewritten) test_support::date_back(path);
        auto job = job_for(path);

        fx.hold_part_puts();
        upload_test::UploadRun run;
        UploadThread uploader{fx.service, std::thread([&] { run = this->run(job); })};
        ASSERT_TRUE(fx.let_parts_through_until_held(c.part));
        ASSERT_EQ(fx.service.uploads().size(), uploads_before + 1);
        const std::string first = fx.service.uploads().back().id;
        if (c.at_completion) {
            // The parts before it confirmed, then its own confirmation held:
            // every part of the old file is through when it changes.
            ASSERT_TRUE(test_support::eventually(
                [&] { return fx.service.upload(first)->confirmed.size() == c.part - 1; }));
            fx.service.inject(Fault{.kind = Fault::Kind::Hold, .method = "POST", .path = kChunkStatus, .times = -1});
            fx.service.release_held();
            ASSERT_TRUE(test_support::eventually([&] {
                return fx.service.held() == 1 && fx.service.requests_to("POST", kChunkStatus).size() == c.part;
            }));
        }
        const std::string rewritten =
            c.how == FileChange::mode_changed ? content : upload_test::pattern_bytes(c.new_size, ++seed);
        test_support::change_file(path, c.how, rewritten);
        fx.service.clear_faults();
        fx.service.release_held();
        uploader.thread.join();

        ASSERT_TRUE(run.result) << run.result.error().message;
        ASSERT_TRUE(run.result->is_complete());
        EXPECT_TRUE(media_content(*run.result) == rewritten);
        ASSERT_EQ(fx.service.uploads().size(), uploads_before + 2);
        const auto old = *fx.service.upload(first);
        EXPECT_FALSE(old.completed);
        std::set<std::uint64_t> old_confirmed;
        for (std::uint64_t part = 1; part < c.part + (c.at_completion ? 1 : 0); ++part) old_confirmed.insert(part);
        EXPECT_EQ(old.confirmed, old_confirmed) << "the part read from the old file was confirmed";
        ASSERT_TRUE(job.upload_id);
        EXPECT_NE(*job.upload_id, first);
        EXPECT_EQ(completion_requests(), (std::set<std::string>{*job.upload_id}));
        auto upload = fx.service.upload(*job.upload_id);
        ASSERT_TRUE(upload && upload->completed);
        EXPECT_TRUE(upload->content == rewritten);
        EXPECT_EQ(job.upload_progress->total_bytes, c.new_size);
    }
}

// A file that keeps changing under its upload ends it with a clear error
// after a few new starts; no upload of it is completed and no media record
// made.
TEST_F(MultipartUpload, AFileThatKeepsChangingFailsWithoutCompletingAnUpload) {
    fx.service.config().chunk_size = 64 * KiB;
    const auto path = file_of(3 * 64 * KiB, "growing.mov");
    test_support::date_back(path);
    auto job = job_for(path);
    const std::size_t uploads_before = fx.service.uploads().size();
    const std::size_t media_before = fx.service.media_in_project(upload_test::kProject).size();

    fx.hold_part_puts();
    upload_test::UploadRun run;
    UploadThread uploader{fx.service, std::thread([&] { run = this->run(job); })};
    std::uint64_t size = 3 * 64 * KiB;
    for (std::size_t start = 1; start <= 3; ++start) {
        // Part 1 of each new upload is held while the file grows again.
        ASSERT_TRUE(test_support::eventually(
            [&] { return fx.service.held() == 1 && fx.part_puts().size() == start; }))
            << "start " << start;
        size += 1000;
        upload_test::write_file(path, upload_test::pattern_bytes(size, static_cast<std::uint32_t>(start)));
        fx.service.release_held();
    }
    uploader.thread.join();

    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message, "The file kept changing while it was uploaded: " + path.string());
    EXPECT_EQ(fx.service.uploads().size(), uploads_before + 3);
    EXPECT_TRUE(completion_requests().empty());
    for (const auto& upload : fx.service.uploads()) EXPECT_FALSE(upload.completed);
    EXPECT_EQ(fx.service.media_in_project(upload_test::kProject).size(), media_before);
    EXPECT_TRUE(fx.service.requests_to("POST", kChunkStatus).empty());
}

TEST(PartRange, CutsTheFileAndRefusesOffsetsBeyondAnyFile) {
    using upload::multipart::part_range;
    using upload::multipart::PartRange;
    constexpr std::uint64_t size = 25 * MiB;
    EXPECT_EQ(*part_range(size, 1, 10 * MiB), (PartRange{0, 10 * MiB}));
    EXPECT_EQ(*part_range(size, 2, 10 * MiB), (PartRange{10 * MiB, 10 * MiB}));
    EXPECT_EQ(*part_range(size, 3, 10 * MiB), (PartRange{20 * MiB, 5 * MiB}));
    EXPECT_EQ(*part_range(size, 4, 10 * MiB), (PartRange{30 * MiB, 0}));
    EXPECT_FALSE(part_range(size, 0, 10 * MiB));
    EXPECT_FALSE(part_range(size, 1, 0));
    EXPECT_FALSE(part_range(size, std::numeric_limits<std::uint64_t>::max(), 5ULL * 1024 * MiB));
}

}  // namespace
