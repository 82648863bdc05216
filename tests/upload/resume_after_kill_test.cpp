// A process killed with SIGKILL in the middle of an upload, started again
// over the same SQLite file, continues the same upload session from the last
// confirmed part: no confirmed part goes out twice and the service's object
// is the file. Stopped while its media record is asked for, it keeps one
// record.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "eventually.h"
#include "file_changes.h"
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
    // Runs the worker to its end: the media id it printed, or why it failed.
    util::Result<std::string> finish_upload(const std::string& job_id) {
        auto worker = start_worker(job_id);
        if (!worker) return std::unexpected(worker.error());
        auto ended = worker->wait_for(std::chrono::seconds(60));
        if (!ended || !*ended) return util::fail("the worker did not end");
        if (!(*ended)->success()) return util::fail("the worker failed: {}", worker->stderr_bytes());
        return worker->stdout_bytes().substr(0, worker->stdout_bytes().find('\n'));
    }
    // The parts the service has confirmed of the newest upload (the fake
    // lists its uploads in the order they started).
    std::set<std::uint64_t> confirmed_parts() {
        auto uploads = fx.service.uploads();
        return uploads.empty() ? std::set<std::uint64_t>{} : uploads.back().confirmed;
    }
    // Where a case starts: no faults or recorded requests at the service, and
    // a new data folder whose table holds the job alone.
    std::optional<store::Database> start_case(const records::Job& job) {
        fx.service.clear_faults();
        fx.service.clear_requests();
        std::filesystem::remove_all(data_dir);
        auto db = store::Database::open_in(data_dir);
        if (!db || !db->insert_job(job)) return std::nullopt;
        return std::move(*db);
    }
    // The media records of the project.
    std::size_t records() { return fx.service.media_in_project(upload_test::kProject).size(); }
    // The job as the worker last saved it.
    std::optional<records::Job> saved_job(store::Database& db, const std::string& id) {
        auto job = db.get_job(id);
        if (!job || !*job) return std::nullopt;
        return **job;
    }
    bool stored_parts_are(store::Database& db, const std::string& id, const std::vector<std::uint64_t>& parts) {
        auto job = saved_job(db, id);
        return job && job->upload_progress && job->upload_progress->chunk_size &&
               job->upload_progress->completed_parts == parts;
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

// A file replaced or changed while its killed upload was down, in ways its
// size and modification time do not tell (a file of the same size renamed
// over it with the old time kept, a rewrite in place with the time set back,
// a change of its mode alone): started again, the worker starts a new
// upload of the file as it is now instead of adding its rest to the parts
// the service holds of the old one.
TEST_F(ResumeAfterKill, AFileChangedWhileTheUploadWasDownStartsANewUpload) {
    using test_support::FileChange;
    constexpr std::uint64_t kChunk = 64 * 1024;
    constexpr std::uint64_t kParts = 6;
    fx.service.config().chunk_size = kChunk;
    const FileChange changes[] = {FileChange::renamed_over_time_kept, FileChange::rewritten_time_set_back,
                                  FileChange::mode_changed};
    std::uint32_t seed = 40;
    for (auto how : changes) {
        SCOPED_TRACE(test_support::name_of(how));
        const std::string content = upload_test::pattern_bytes(kParts * kChunk - 300, ++seed);
        auto file = upload_test::write_file(files / "card.mov", content);
        auto job = job_for(file);
        auto db = start_case(job);
        ASSERT_TRUE(db);
        const std::size_t uploads_before = fx.service.uploads().size();

        fx.service.inject(Fault{.kind = Fault::Kind::Hold, .method = "PUT", .path = "/upload/*", .times = -1});
        auto first = start_worker(job.id);
        ASSERT_TRUE(first) << first.error().message;
        ASSERT_TRUE(eventually([&] { return fx.service.held() == 1; }));
        fx.service.release_held();
        // Killed with part 1 confirmed and stored, part 2 on its way.
        ASSERT_TRUE(eventually([&] { return stored_parts_are(*db, job.id, {1}) && fx.service.held() == 1; }));
        first->kill();
        ASSERT_TRUE(first->wait());
        fx.service.clear_faults();
        fx.service.release_held();
        const std::string first_upload = fx.service.uploads().back().id;

        const std::string now = how == FileChange::mode_changed ? content : upload_test::pattern_bytes(content.size(), ++seed);
        test_support::change_file(file, how, now);
        fx.service.clear_requests();
        auto media_id = finish_upload(job.id);
        ASSERT_TRUE(media_id) << media_id.error().message;

        EXPECT_EQ(fx.service.requests_to("POST", "/api/project/media/start-upload").size(), 1u);
        ASSERT_EQ(fx.service.uploads().size(), uploads_before + 2);
        EXPECT_FALSE(fx.service.upload(first_upload)->completed);
        auto media = fx.service.media(*media_id);
        ASSERT_TRUE(media);
        EXPECT_TRUE(media->content == now);
    }
}

// Killed early in its upload (right after the service started it, or once a
// part's confirmation has returned while the next part is still on the
// wire), the worker resumes the same upload when started again: no second
// start, no part the service lists sent again, and the stored object is the
// file. A row stored before the part size was kept with the upload keeps the
// older rule: its part size is known only from confirmed parts, and without
// them a new upload starts.
TEST_F(ResumeAfterKill, KilledBeforeTheNextPartSettlesResumesTheSameUpload) {
    constexpr std::uint64_t kChunk = 64 * 1024;
    constexpr std::uint64_t kParts = 5;
    constexpr const char* kChunkStatus = "/api/project/media/update-chunk-status";
    fx.service.config().chunk_size = kChunk;
    fx.service.config().batch_size = 3;
    const std::string content = upload_test::pattern_bytes(kParts * kChunk - 777);
    const auto file = upload_test::write_file(files / "interview.mov", content);

    // Every part PUT waits at the service until released. reach() drives the
    // worker to the state of the kill and answers whether it got there.
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        std::function<bool(ResumeAfterKill&, store::Database&, const std::string&)> reach;
        std::vector<std::uint64_t> stored_parts;  // the row's confirmed parts at the kill
        std::set<std::uint64_t> service_has;       // what the service lists on resumption
        bool old_row;                              // the row rewritten without its part size
        bool same_upload;
        std::vector<std::uint64_t> parts_sent;     // PUTs after the restart
    };
    const Fault hold_parts{.kind = Fault::Kind::Hold, .method = "PUT", .path = "/upload/*", .times = -1};
    const Fault hold_first_confirmation{.kind = Fault::Kind::Hold, .method = "POST", .path = kChunkStatus};
    auto first_part_held = [](ResumeAfterKill& t, store::Database& db, const std::string& id) {
        return eventually([&] { return t.fx.service.held() == 1 && t.stored_parts_are(db, id, {}); });
    };
    // Lets n parts through one by one; each one's confirmation has returned
    // and is stored while the part after it is held.
    auto parts_confirmed = [](std::uint64_t n) {
        return [n](ResumeAfterKill& t, store::Database& db, const std::string& id) {
            if (!eventually([&] { return t.fx.service.held() == 1; })) return false;
            std::vector<std::uint64_t> parts;
            for (std::uint64_t part = 1; part <= n; ++part) {
                parts.push_back(part);
                t.fx.service.release_held();
                if (!eventually([&] {
                        return t.confirmed_parts().size() == part && t.fx.service.held() == 1 &&
                               t.stored_parts_are(db, id, parts);
                    })) {
                    return false;
                }
            }
            return true;
        };
    };
    // Part 1 is through, its confirmation and part 2 are held: the service
    // takes the confirmation only after the kill, so the row never saw it.
    auto first_confirmation_held = [](ResumeAfterKill& t, store::Database& db, const std::string& id) {
        if (!eventually([&] { return t.fx.service.held() == 1; })) return false;
        t.fx.service.release_held();
        return eventually([&] { return t.fx.service.held() == 2 && t.stored_parts_are(db, id, {}); });
    };

    const std::vector<Case> cases = {
        {"right after the start answer, part 1 held", {hold_parts}, first_part_held, {}, {}, false, true,
         {1, 2, 3, 4, 5}},
        {"part 1 confirmed, part 2 held", {hold_parts}, parts_confirmed(1), {1}, {1}, false, true, {2, 3, 4, 5}},
        {"part 1's confirmation taken after the kill", {hold_parts, hold_first_confirmation},
         first_confirmation_held, {}, {1}, false, true, {2, 3, 4, 5}},
        {"old row, parts 1 and 2 confirmed", {hold_parts}, parts_confirmed(2), {1, 2}, {1, 2}, true, true,
         {3, 4, 5}},
        {"old row, right after the start answer", {hold_parts}, first_part_held, {}, {}, true, false,
         {1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t uploads_before = fx.service.uploads().size();
        auto job = job_for(file);
        auto db = start_case(job);
        ASSERT_TRUE(db);

        for (const auto& fault : c.faults) fx.service.inject(fault);
        auto first = start_worker(job.id);
        ASSERT_TRUE(first) << first.error().message;
        ASSERT_TRUE(c.reach(*this, *db, job.id)) << "held " << fx.service.held() << "; " << first->stderr_bytes();
        first->kill();
        auto killed = first->wait();
        ASSERT_TRUE(killed);
        ASSERT_EQ(killed->signal, SIGKILL) << "the worker ended before it was killed: " << first->stderr_bytes();

        // What the service holds once the held requests of the dead process
        // have run (a held confirmation is taken now).
        fx.service.clear_faults();
        fx.service.release_held();
        ASSERT_TRUE(eventually([&] { return fx.service.held() == 0 && confirmed_parts() == c.service_has; }));
        ASSERT_EQ(fx.service.uploads().size(), uploads_before + 1);
        const std::string first_upload = fx.service.uploads().back().id;

        // The row left behind: the upload id and the service's part size,
        // with the parts whose confirmations had returned.
        auto left = saved_job(*db, job.id);
        ASSERT_TRUE(left && left->upload_id && left->upload_progress);
        EXPECT_EQ(*left->upload_id, first_upload);
        EXPECT_EQ(left->upload_progress->completed_parts, c.stored_parts);
        EXPECT_EQ(left->upload_progress->chunk_size, kChunk);
        if (c.old_row) {
            // As a version that did not keep the part size wrote it.
            ASSERT_TRUE(db->connection().execute(
                "UPDATE jobs SET upload_progress = json_remove(upload_progress, '$.chunk_size')"));
            auto old = saved_job(*db, job.id);
            ASSERT_TRUE(old && old->upload_progress);
            ASSERT_FALSE(old->upload_progress->chunk_size);
        }

        fx.service.clear_requests();
        auto media_id = finish_upload(job.id);
        ASSERT_TRUE(media_id) << media_id.error().message;

        EXPECT_EQ(fx.service.requests_to("POST", "/api/project/media/start-upload").size(), c.same_upload ? 0u : 1u);
        EXPECT_EQ(fx.service.uploads().size(), uploads_before + (c.same_upload ? 1 : 2));
        EXPECT_EQ(fx.put_parts(), c.parts_sent);
        auto media = fx.service.media(*media_id);
        ASSERT_TRUE(media);
        EXPECT_TRUE(media->content == content);
        auto done = saved_job(*db, job.id);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, records::JobStatus::Complete);
        EXPECT_EQ(done->upload_id == first_upload, c.same_upload);
    }
}

// Stopped while its media record is asked for, the job knows on its next
// run that the service had completed the upload: it creates no second upload
// and, where the service had made the record, takes that one (found by the
// upload's object key; another file of the same name in the project has
// another key) instead of making a second.
TEST_F(ResumeAfterKill, StoppedWhileItsMediaRecordIsMadeTheJobKeepsOneRecord) {
    constexpr std::uint64_t kChunk = 64 * 1024;
    constexpr const char* kCreateMedia = "/api/project/p1/media";
    fx.service.config().chunk_size = kChunk;
    const std::string content = upload_test::pattern_bytes(3 * kChunk - 5);
    const auto file = upload_test::write_file(files / "interview.mov", content);
    // Another file of the same name, uploaded earlier.
    fx.service.add_media(test_support::FakeMedia{.id = "other-take", .project_id = upload_test::kProject,
                                                 .filename = "interview_proxy.mp4", .content = "another take"});

    struct Case {
        const char* name;
        Fault fault;
        bool killed;                // else the call failed and the worker ended on its own
        bool service_made_record;
    };
    const std::vector<Case> cases{
        {"killed while the service makes the record",
         Fault{.kind = Fault::Kind::Hold, .method = "POST", .path = kCreateMedia}, true, true},
        {"the record was refused", Fault{.method = "POST", .path = kCreateMedia, .status = 503, .body = "{}"}, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t uploads_before = fx.service.uploads().size();
        const std::size_t records_before = records();
        auto job = job_for(file);
        auto db = start_case(job);
        ASSERT_TRUE(db);

        fx.service.inject(c.fault);
        auto first = start_worker(job.id);
        ASSERT_TRUE(first) << first.error().message;
        if (c.killed) {
            ASSERT_TRUE(eventually([&] { return fx.service.held() == 1; })) << first->stderr_bytes();
            first->kill();
            auto killed = first->wait();
            ASSERT_TRUE(killed);
            ASSERT_EQ(killed->signal, SIGKILL) << "the worker ended before it was killed: " << first->stderr_bytes();
            fx.service.release_held();
        } else {
            auto ended = first->wait_for(std::chrono::seconds(60));
            ASSERT_TRUE(ended && *ended);
            ASSERT_FALSE((*ended)->success());
        }
        const std::size_t made = c.service_made_record ? 1 : 0;
        ASSERT_TRUE(eventually([&] {
            return fx.service.held() == 0 &&
                   records() == records_before + made;
        }));

        // The row knows the object is whole, and which one it is.
        ASSERT_EQ(fx.service.uploads().size(), uploads_before + 1);
        const auto upload = fx.service.uploads().back();
        ASSERT_TRUE(upload.completed);
        auto left = saved_job(*db, job.id);
        ASSERT_TRUE(left && left->upload_progress);
        EXPECT_EQ(left->upload_id, upload.id);
        EXPECT_EQ(left->upload_progress->completed_key, upload.key);

        fx.service.clear_faults();
        fx.service.clear_requests();
        auto media_id = finish_upload(job.id);
        ASSERT_TRUE(media_id) << media_id.error().message;

        EXPECT_EQ(fx.service.uploads().size(), uploads_before + 1);
        EXPECT_TRUE(fx.service.requests_to("POST", "/api/project/media/get-resume-urls").empty());
        EXPECT_TRUE(fx.put_parts().empty());
        EXPECT_EQ(fx.service.requests_to("POST", kCreateMedia).size(), c.service_made_record ? 0u : 1u);
        auto records = fx.service.media_in_project(upload_test::kProject);
        EXPECT_EQ(records.size(), records_before + 1);
        EXPECT_NE(*media_id, "other-take");
        auto media = fx.service.media(*media_id);
        ASSERT_TRUE(media);
        EXPECT_TRUE(media->content == content);
        EXPECT_EQ(media->storage_path, upload.key);
        auto done = saved_job(*db, job.id);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, records::JobStatus::Complete);
        EXPECT_EQ(done->media_id, *media_id);
    }
}

// Stopped while the service completes its upload (the complete-upload call
// on its way), the job finishes on its next run without a second upload:
// every part was confirmed and the start answer's object key kept, so when
// the service refuses to resume the upload as it stands (400 or 409) and
// refuses a repeated completion the same way, the object is whole and the
// job finds or makes its one media record. A completion the service had
// not made yet is made then. Other refusals are not taken for a completed
// upload (404: the upload is gone; a row stored before the object key was
// kept cannot tell): the job fails with the service's words and makes no
// record.
TEST_F(ResumeAfterKill, StoppedWhileItsUploadIsCompletedTheJobFinishesWithOneRecord) {
    constexpr std::uint64_t kChunk = 64 * 1024;
    constexpr const char* kComplete = "/api/project/media/complete-upload";
    constexpr const char* kResume = "/api/project/media/get-resume-urls";
    constexpr const char* kCreateMedia = "/api/project/p1/media";
    fx.service.config().chunk_size = kChunk;
    fx.service.config().batch_size = 2;
    const std::string content = upload_test::pattern_bytes(3 * kChunk - 5);
    const auto file = upload_test::write_file(files / "interview.mov", content);

    enum class First { killed_while_completing, completion_refused };
    struct Case {
        const char* name;
        First first;
        std::optional<Fault> resume_answer;  // the service's answer to the resumption
        bool old_row;                        // the row rewritten without the object key
        std::optional<std::string> error;    // none: the job completes with one record
        std::size_t completions;             // complete-upload calls after the restart
    };
    const Fault refused{.method = "POST", .path = kResume, .status = 409,
                        .body = R"({"message":"Upload is being assembled"})"};
    const Fault gone{.method = "POST", .path = kResume, .status = 404, .body = R"({"message":"Upload not found"})"};
    const std::vector<Case> cases{
        {"killed while the service completes it", First::killed_while_completing, std::nullopt, false, std::nullopt,
         1},
        {"its completion failed, the resumption refused as it stands", First::completion_refused, refused, false,
         std::nullopt, 1},
        {"its completion failed, the upload gone", First::completion_refused, gone, false, "Upload not found", 0},
        {"killed while completing, a row without the object key", First::killed_while_completing, std::nullopt, true,
         "Upload already completed", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t uploads_before = fx.service.uploads().size();
        const std::size_t records_before = records();
        auto job = job_for(file);
        auto db = start_case(job);
        ASSERT_TRUE(db);

        if (c.first == First::killed_while_completing) {
            fx.service.inject(Fault{.kind = Fault::Kind::Hold, .method = "POST", .path = kComplete});
            auto first = start_worker(job.id);
            ASSERT_TRUE(first) << first.error().message;
            ASSERT_TRUE(eventually([&] { return fx.service.held() == 1; }, std::chrono::seconds(60)))
                << first->stderr_bytes();
            first->kill();
            auto killed = first->wait();
            ASSERT_TRUE(killed);
            ASSERT_EQ(killed->signal, SIGKILL) << "the worker ended before it was killed: " << first->stderr_bytes();
            // The service completes the upload of the dead process.
            fx.service.release_held();
            ASSERT_TRUE(eventually([&] { return fx.service.held() == 0 && fx.service.uploads().back().completed; }));
        } else {
            fx.service.inject(Fault{.method = "POST", .path = kComplete, .status = 503, .body = "{}"});
            auto failed = finish_upload(job.id);
            ASSERT_FALSE(failed);
            ASSERT_FALSE(fx.service.uploads().back().completed);
        }
        ASSERT_EQ(fx.service.uploads().size(), uploads_before + 1);
        const auto upload = fx.service.uploads().back();

        // The row holds every part confirmed and the start answer's key, but
        // no word of a completion.
        auto left = saved_job(*db, job.id);
        ASSERT_TRUE(left && left->upload_id && left->upload_progress);
        EXPECT_EQ(*left->upload_id, upload.id);
        EXPECT_EQ(left->upload_progress->completed_parts, (std::vector<std::uint64_t>{1, 2, 3}));
        EXPECT_EQ(left->upload_progress->object_key, upload.key);
        EXPECT_FALSE(left->upload_progress->completed_key);
        if (c.old_row) {
            ASSERT_TRUE(db->connection().execute(
                "UPDATE jobs SET upload_progress = json_remove(upload_progress, '$.object_key')"));
        }

        fx.service.clear_faults();
        fx.service.clear_requests();
        if (c.resume_answer) fx.service.inject(*c.resume_answer);
        auto media_id = finish_upload(job.id);

        EXPECT_EQ(fx.service.uploads().size(), uploads_before + 1) << "a second upload was started";
        EXPECT_TRUE(fx.service.requests_to("POST", "/api/project/media/start-upload").empty());
        EXPECT_TRUE(fx.put_parts().empty());
        EXPECT_EQ(fx.service.requests_to("POST", kComplete).size(), c.completions);
        auto done = saved_job(*db, job.id);
        ASSERT_TRUE(done);
        if (c.error) {
            ASSERT_FALSE(media_id);
            EXPECT_NE(media_id.error().message.find(*c.error), std::string::npos) << media_id.error().message;
            EXPECT_TRUE(fx.service.requests_to("POST", kCreateMedia).empty());
            EXPECT_EQ(records(), records_before);
            EXPECT_NE(done->status, records::JobStatus::Complete);
            continue;
        }
        ASSERT_TRUE(media_id) << media_id.error().message;
        EXPECT_EQ(records(), records_before + 1);
        auto media = fx.service.media(*media_id);
        ASSERT_TRUE(media);
        EXPECT_TRUE(media->content == content);
        EXPECT_EQ(media->storage_path, upload.key);
        EXPECT_EQ(done->status, records::JobStatus::Complete);
        EXPECT_EQ(done->media_id, *media_id);
        ASSERT_TRUE(done->upload_progress);
        EXPECT_EQ(done->upload_progress->completed_key, upload.key);

        // Run once more (as after a kill before the job's last save): the
        // record is found, not made again.
        fx.service.clear_requests();
        auto again = finish_upload(job.id);
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(*again, *media_id);
        EXPECT_TRUE(fx.service.requests_to("POST", kCreateMedia).empty());
    }
}

}  // namespace
