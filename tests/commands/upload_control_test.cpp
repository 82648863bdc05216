// The queue commands against a running upload: the real loop, pipeline and
// multipart upload sending parts to the fake service, which records every
// part that arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sys/stat.h>

#include "eventually.h"
#include "file_changes.h"
#include "../ffmpeg/clips.h"
#include "commands/job.h"
#include "commands/queue.h"
#include "pattern_bytes.h"
#include "service_queue_fixture.h"

using records::JobStatus;
using test_support::FakeProject;

namespace {

constexpr std::uint64_t kParts = 10;

using test_support::eventually;

struct UploadControl : ::testing::Test, test_support::ServiceQueueFixture {
    UploadControl() : ServiceQueueFixture(1) {
        fx.service.add_project(FakeProject{.id = "p2", .name = "Second"});
    }
    // The loop and its workers end before the fake service goes.
    ~UploadControl() override { state.queue_manager->lock()->shutdown(); }

    // A Pending direct upload of kParts parts of patterned bytes.
    records::Job direct_upload_job(const std::string& project) {
        auto path = fx.app.dir / "clip.mov";
        std::string bytes = test_support::pattern_bytes(kParts * kChunk - 100);
        std::ofstream(path, std::ios::binary) << bytes;
        return insert(records::Job::new_with_type(path, bytes.size(), project, records::ProcessingMode::DirectUpload,
                                                  false, records::JobType::Proxy, std::nullopt, std::nullopt));
    }
    // A direct upload started with every part PUT held, once part `part`
    // has arrived and waits (the parts before it answered).
    records::Job start_held_upload(std::size_t part) {
        auto job = direct_upload_job("p1");
        fx.hold_part_puts();
        EXPECT_TRUE(commands::queue::start_processing(state));
        EXPECT_TRUE(fx.let_parts_through_until_held(part));
        return job;
    }
    // The held part goes on, and no later part is held.
    void release_parts() {
        fx.service.clear_faults();
        fx.service.release_held();
    }
    static std::string bytes_of(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t running_jobs() {
        auto active = state.queue_manager->lock()->active_jobs;
        return active->lock()->size();
    }
    // The job's upload completed on the service and its media record hold
    // exactly these bytes.
    void expect_stored_as(const records::Job& done, const std::string& bytes) {
        ASSERT_TRUE(done.upload_id && done.media_id);
        auto upload = fx.service.upload(*done.upload_id);
        ASSERT_TRUE(upload && upload->completed);
        EXPECT_TRUE(upload->content == bytes);
        auto media = fx.service.media(*done.media_id);
        ASSERT_TRUE(media);
        EXPECT_TRUE(media->content == bytes);
    }
    std::size_t status_events(const std::string& id, const char* status) {
        std::size_t n = 0;
        for (const auto& e : fx.app.handle->events_named("job-status")) {
            if (e.payload["id"] == id && e.payload["status"] == status) ++n;
        }
        return n;
    }
};

}  // namespace

TEST_F(UploadControl, PauseStopsAfterTheRunningPartAndStartResumesTheSameSessionWithTheMissingParts) {
    auto job = start_held_upload(2);

    ASSERT_TRUE(commands::queue::pause_processing(state));
    std::size_t sent_at_pause = fx.put_parts().size();
    // Marked and announced at once, before the upload reaches its next part.
    EXPECT_EQ(status_events(job.id, "paused"), 1u);

    release_parts();
    ASSERT_TRUE(eventually([&] { return running_jobs() == 0; }));
    EXPECT_EQ(fx.put_parts().size(), sent_at_pause);  // the part already on its way, no other
    auto paused = stored(job.id);
    EXPECT_EQ(paused.status, JobStatus::Paused);
    ASSERT_TRUE(paused.upload_id);
    ASSERT_TRUE(paused.upload_progress);
    std::set<std::uint64_t> done(paused.upload_progress->completed_parts.begin(),
                                 paused.upload_progress->completed_parts.end());
    // The part on its way at the pause is finished and counted.
    EXPECT_EQ(done, (std::set<std::uint64_t>{1, 2}));
    EXPECT_LT(done.size(), kParts);

    fx.service.clear_requests();
    ASSERT_TRUE(commands::queue::start_processing(state));
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));

    // The same upload session, continued with the parts it lacked only.
    EXPECT_TRUE(fx.service.requests_to("POST", "/api/project/media/start-upload").empty());
    EXPECT_EQ(fx.service.uploads().size(), 1u);
    auto resent = fx.put_parts();
    std::set<std::uint64_t> after(resent.begin(), resent.end());
    EXPECT_EQ(after.size(), resent.size()) << "a part was sent twice";
    for (auto part : after) EXPECT_FALSE(done.contains(part)) << "part " << part << " sent again";
    EXPECT_EQ(done.size() + after.size(), kParts);
    auto upload = fx.service.upload(*paused.upload_id);
    ASSERT_TRUE(upload);
    EXPECT_TRUE(upload->completed);
    std::ifstream in(job.source_path, std::ios::binary);
    EXPECT_EQ(upload->content, std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(fx.service.media_in_project("p1").size(), 1u);
}

TEST_F(UploadControl, PauseAndResumeOfOneRunningUpload) {
    auto job = start_held_upload(2);

    ASSERT_TRUE(commands::job::pause_job(state, job.id));
    EXPECT_EQ(status_events(job.id, "paused"), 1u);
    release_parts();
    ASSERT_TRUE(eventually([&] { return running_jobs() == 0; }));
    auto paused = stored(job.id);
    ASSERT_TRUE(paused.upload_progress);
    std::set<std::uint64_t> done(paused.upload_progress->completed_parts.begin(),
                                 paused.upload_progress->completed_parts.end());
    EXPECT_EQ(done, (std::set<std::uint64_t>{1, 2}));

    fx.service.clear_requests();
    ASSERT_TRUE(commands::job::resume_job(state, job.id));
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));
    for (auto part : fx.put_parts()) EXPECT_FALSE(done.contains(part)) << "part " << part << " sent again";
    EXPECT_TRUE(fx.service.requests_to("POST", "/api/project/media/start-upload").empty());
}

TEST_F(UploadControl, ResumedBeforeItsNextPartTheUploadGoesOnInTheSameWorker) {
    auto job = start_held_upload(1);

    // Paused and resumed while the first part is held on its way: the pause
    // request is withdrawn, so the upload does not stop at the next part.
    ASSERT_TRUE(commands::job::pause_job(state, job.id));
    ASSERT_TRUE(commands::job::resume_job(state, job.id));
    EXPECT_EQ(fx.service.held(), 1u) << "the part ended before the resume";
    release_parts();
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));
    EXPECT_EQ(status_events(job.id, "paused"), 1u);  // only the command's own
    EXPECT_EQ(fx.service.requests_to("POST", "/api/project/media/start-upload").size(), 1u);
}

// A resume that lands after the upload stopped for the pause, but before the
// pause is stored, wins: the job goes on instead of staying paused.
TEST_F(UploadControl, ResumedJustAsItsPauseIsStoredTheJobGoesOn) {
    auto job = start_held_upload(2);
    ASSERT_TRUE(commands::job::pause_job(state, job.id));

    // The worker announces the pause, then stores it: the resume comes in
    // between, on the worker's own thread.
    std::atomic<int> resumes{0};
    fx.app.handle->on_emit([&](const test_support::RecordedEvent& event) {
        if (event.name != "backend-log" || !event.payload["message"].get<std::string>().starts_with("Upload paused:")) {
            return;
        }
        if (resumes.fetch_add(1) == 0) {
            EXPECT_TRUE(commands::job::resume_job(state, job.id));
        }
    });
    release_parts();
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));
    fx.app.handle->on_emit({});
    EXPECT_EQ(resumes.load(), 1) << "the upload stopped for the pause once";
    EXPECT_EQ(fx.service.requests_to("POST", "/api/project/media/start-upload").size(), 1u);
}

TEST_F(UploadControl, AProcessedJobSentOnUploadsToTheChosenProjectWithItsAiFlag) {
    auto source = fx.app.dir / "take.mov";
    clips::make_clip(source);
    auto job = insert(records::Job::new_with_type(source, std::filesystem::file_size(source), "p1",
                                                  records::ProcessingMode::ProcessOnly, false, records::JobType::Proxy,
                                                  std::nullopt, std::nullopt));
    ASSERT_TRUE(commands::queue::start_processing(state));
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Processed; }, test_support::kEncodeLimit));
    auto processed = stored(job.id);
    ASSERT_TRUE(processed.proxy_path);
    EXPECT_TRUE(fx.service.uploads().empty());

    ASSERT_TRUE(commands::queue::upload_processed_jobs_with_settings(state, {job.id}, "p2", true));
    ASSERT_TRUE(commands::queue::start_processing(state));
    ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));

    auto media = fx.service.media_in_project("p2");
    ASSERT_EQ(media.size(), 1u);
    EXPECT_TRUE(media[0].process_with_azure);
    EXPECT_EQ(media[0].filename, "take_proxy.mp4");
    EXPECT_TRUE(fx.service.media_in_project("p1").empty());
    EXPECT_EQ(stored(job.id).media_id, media[0].id);
    // Uploaded as it was encoded: no second encode.
    EXPECT_EQ(stored(job.id).proxy_path, processed.proxy_path);
}

// A source changed with the same size while its upload is paused (rewritten,
// replaced by a file of the same size and time, rewritten with its time set
// back, or only its mode changed): the service's first parts are of the old
// file, so the resume starts a new upload instead of adding the new file's
// rest to them. The stored object is the file as it is now. An untouched
// file resumes its session, also from rows stored before the file's
// modification or status-change time was kept with it.
TEST_F(UploadControl, ASourceRewrittenDuringAPauseStartsANewUpload) {
    using test_support::FileChange;
    enum class Row { current, without_modified_time, without_changed_time };
    struct Case {
        const char* name;
        std::size_t confirmed_at_pause;
        std::optional<FileChange> change;
        Row row = Row::current;
    };
    const std::vector<Case> cases{
        {"rewritten after part 2", 2, FileChange::rewritten},
        {"rewritten after part 5", 5, FileChange::rewritten},
        {"rewritten after part 8", 8, FileChange::rewritten},
        {"renamed over with its time kept after part 5", 5, FileChange::renamed_over_time_kept},
        {"rewritten with its time set back after part 5", 5, FileChange::rewritten_time_set_back},
        {"its mode changed after part 5", 5, FileChange::mode_changed},
        {"untouched", 5, std::nullopt},
        {"untouched, row without the modification time", 5, std::nullopt, Row::without_modified_time},
        {"untouched, row without the status-change time", 5, std::nullopt, Row::without_changed_time},
    };
    std::uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx.service.clear_requests();
        const std::size_t uploads_before = fx.service.uploads().size();
        auto job = start_held_upload(c.confirmed_at_pause);
        ASSERT_TRUE(commands::queue::pause_processing(state));
        release_parts();
        ASSERT_TRUE(eventually([&] { return running_jobs() == 0 && stored(job.id).status == JobStatus::Paused; }));
        auto paused = stored(job.id);
        ASSERT_TRUE(paused.upload_id && paused.upload_progress);
        ASSERT_EQ(paused.upload_progress->completed_parts.size(), c.confirmed_at_pause);
        ASSERT_TRUE(paused.upload_progress->file_modified_ns && paused.upload_progress->file_changed_ns);
        const std::string first_upload = *paused.upload_id;

        std::string bytes = bytes_of(job.source_path);
        if (c.change) {
            if (*c.change != FileChange::mode_changed) bytes = test_support::pattern_bytes(bytes.size(), ++seed);
            test_support::change_file(job.source_path, *c.change, bytes);
            ASSERT_EQ(std::filesystem::file_size(job.source_path), paused.file_size);
        }
        if (c.row != Row::current) {
            const char* sql = c.row == Row::without_modified_time
                                  ? "UPDATE jobs SET upload_progress = json_remove(upload_progress, '$.file_modified_ns')"
                                  : "UPDATE jobs SET upload_progress = json_remove(upload_progress, '$.file_changed_ns')";
            ASSERT_TRUE(state.db->lock()->connection().execute(sql));
        }

        fx.service.clear_requests();
        ASSERT_TRUE(commands::queue::start_processing(state));
        ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));
        auto done = stored(job.id);
        const bool changed = c.change.has_value();
        EXPECT_EQ(fx.service.requests_to("POST", "/api/project/media/start-upload").size(), changed ? 1u : 0u);
        EXPECT_EQ(fx.service.uploads().size(), uploads_before + (changed ? 2 : 1));
        EXPECT_EQ(*done.upload_id == first_upload, !changed);
        expect_stored_as(done, bytes);
    }
}

// A source rewritten while its upload runs, or in the window of a pause
// while a part is on its way (paused, rewritten and resumed before that part
// settles, so the same worker goes on, with the job's Pause or with Pause
// All), also by a file of the same size and time renamed over it or with
// its time set back: the part read from the old file is never confirmed, the upload it
// belonged to never completed, and a new upload sends the file as it is
// now. The stored object and the media record are the new file, never the
// old first parts followed by the new rest.
TEST_F(UploadControl, ASourceRewrittenWhileItsUploadRunsIsNeverSpliced) {
    using test_support::FileChange;
    enum class Pause { none, job, all };
    constexpr std::uint64_t kOriginal = kParts * kChunk - 100;  // as direct_upload_job writes it
    struct Case {
        const char* name;
        Pause pause;
        std::uint64_t new_size;
        FileChange how = FileChange::rewritten;
    };
    const std::vector<Case> cases{
        {"while it runs, same size", Pause::none, kOriginal},
        {"while it runs, grown", Pause::none, kOriginal + 3 * kChunk + 11},
        {"paused, rewritten and resumed, same size", Pause::job, kOriginal},
        {"paused, rewritten and resumed, cut short", Pause::job, 2 * kChunk + 11},
        {"Pause All, rewritten, Start, same size", Pause::all, kOriginal},
        {"Pause All, rewritten, Start, grown", Pause::all, kOriginal + 3 * kChunk + 11},
        {"while it runs, renamed over with its time kept", Pause::none, kOriginal, FileChange::renamed_over_time_kept},
        {"paused, renamed over with its time kept, resumed", Pause::job, kOriginal,
         FileChange::renamed_over_time_kept},
        {"Pause All, rewritten with its time set back, Start", Pause::all, kOriginal,
         FileChange::rewritten_time_set_back},
    };
    constexpr std::size_t kHeldPart = 3;
    std::uint32_t seed = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx.service.clear_requests();
        const std::size_t uploads_before = fx.service.uploads().size();
        const std::size_t records_before = fx.service.media_in_project("p1").size();
        auto job = direct_upload_job("p1");
        ASSERT_EQ(std::filesystem::file_size(job.source_path), kOriginal);
        if (c.how == FileChange::rewritten) test_support::date_back(job.source_path);
        fx.hold_part_puts();
        ASSERT_TRUE(commands::queue::start_processing(state));
        ASSERT_TRUE(fx.let_parts_through_until_held(kHeldPart));
        ASSERT_EQ(fx.service.uploads().size(), uploads_before + 1);
        const std::string first = fx.service.uploads().back().id;

        // The card says paused at once, while the part is still on its way.
        auto pause = [&] {
            if (c.pause == Pause::job) return commands::job::pause_job(state, job.id);
            if (c.pause == Pause::all) return commands::queue::pause_processing(state);
            return util::Status{};
        };
        auto resume = [&] {
            if (c.pause == Pause::job) return commands::job::resume_job(state, job.id);
            if (c.pause == Pause::all) return commands::queue::start_processing(state);
            return util::Status{};
        };
        ASSERT_TRUE(pause());
        EXPECT_EQ(stored(job.id).status, c.pause == Pause::none ? JobStatus::Uploading : JobStatus::Paused);
        const std::string rewritten = test_support::pattern_bytes(c.new_size, ++seed);
        test_support::change_file(job.source_path, c.how, rewritten);
        ASSERT_TRUE(resume());
        ASSERT_EQ(fx.service.held(), 1u) << "the part settled before the resume";
        release_parts();

        ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }, std::chrono::seconds(60)));
        auto done = stored(job.id);
        ASSERT_TRUE(done.upload_id && done.media_id);
        EXPECT_NE(*done.upload_id, first);
        EXPECT_EQ(fx.service.uploads().size(), uploads_before + 2);
        auto old = fx.service.upload(first);
        ASSERT_TRUE(old);
        EXPECT_FALSE(old->completed);
        std::set<std::uint64_t> before_change;
        for (std::uint64_t part = 1; part < kHeldPart; ++part) before_change.insert(part);
        EXPECT_EQ(old->confirmed, before_change) << "the part read from the old file was confirmed";
        expect_stored_as(done, rewritten);
        EXPECT_EQ(fx.service.media_in_project("p1").size(), records_before + 1);
    }
}

// Camera cards reuse names, and one folder may hold one stem twice: each
// process-only job keeps a proxy of its own (a taken name gives the next
// free "(2)"), a user's own file of that name keeps its bytes, and a later
// upload of the processed jobs sends each job its own proxy.
TEST_F(UploadControl, SameNamedSourcesKeepTheirOwnProxiesThroughALaterUpload) {
    const auto dir = fx.app.dir.path();
    struct Source {
        std::filesystem::path path;
        std::string seconds;  // clips of other lengths make other proxies
    };
    struct Case {
        const char* name;
        std::vector<Source> sources;
        std::optional<std::filesystem::path> output_directory;
        std::set<std::filesystem::path> copies;
        std::optional<std::filesystem::path> users_file;  // there before, never replaced
    };
    const std::vector<Case> cases{
        {"one card name from two folders into one output folder",
         {{dir / "cardA" / "C0001.MP4", "1"}, {dir / "cardB" / "C0001.MP4", "2"}},
         dir / "out",
         {dir / "out" / "C0001_proxy.mp4", dir / "out" / "C0001_proxy (2).mp4"},
         std::nullopt},
        {"clip.mov and clip.mp4 in one folder",
         {{dir / "shoot" / "clip.mov", "1"}, {dir / "shoot" / "clip.mp4", "2"}},
         std::nullopt,
         {dir / "shoot" / "clip_proxy.mp4", dir / "shoot" / "clip_proxy (2).mp4"},
         std::nullopt},
        {"the user's keep_proxy.mp4 beside keep.mp4",
         {{dir / "mine" / "keep.mp4", "1"}},
         std::nullopt,
         {dir / "mine" / "keep_proxy (2).mp4"},
         dir / "mine" / "keep_proxy.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.output_directory) std::filesystem::create_directories(*c.output_directory);
        if (c.users_file) {
            std::filesystem::create_directories(c.users_file->parent_path());
            std::ofstream(*c.users_file) << "the user's own proxy";
        }
        std::vector<records::Job> jobs;
        for (const auto& source : c.sources) {
            std::filesystem::create_directories(source.path.parent_path());
            clips::make_clip(source.path, source.seconds);
            jobs.push_back(insert(records::Job::new_with_type(
                source.path, std::filesystem::file_size(source.path), "p1", records::ProcessingMode::ProcessOnly,
                false, records::JobType::Proxy, std::nullopt, c.output_directory)));
        }
        ASSERT_TRUE(commands::queue::start_processing(state));
        for (const auto& job : jobs) {
            ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Processed; },
                                   test_support::kEncodeLimit));
        }
        std::set<std::filesystem::path> copies;
        std::vector<std::string> ids;
        for (const auto& job : jobs) {
            auto processed = stored(job.id);
            ASSERT_TRUE(processed.proxy_path && processed.local_proxy_path);
            EXPECT_EQ(processed.proxy_path, processed.local_proxy_path);
            copies.insert(*processed.local_proxy_path);
            ids.push_back(job.id);
        }
        EXPECT_EQ(copies, c.copies);
        if (c.users_file) {
            EXPECT_EQ(bytes_of(*c.users_file), "the user's own proxy");
        }

        ASSERT_TRUE(commands::queue::upload_processed_jobs(state, ids));
        ASSERT_TRUE(commands::queue::start_processing(state));
        std::set<std::string> sent;
        for (const auto& job : jobs) {
            ASSERT_TRUE(eventually([&] { return stored(job.id).status == JobStatus::Complete; }));
            auto done = stored(job.id);
            auto media = fx.service.media(*done.media_id);
            ASSERT_TRUE(media);
            EXPECT_TRUE(media->content == bytes_of(*done.proxy_path)) << done.proxy_path->string();
            sent.insert(media->content);
        }
        EXPECT_EQ(sent.size(), jobs.size()) << "two jobs sent one proxy";
        if (c.users_file) {
            EXPECT_EQ(bytes_of(*c.users_file), "the user's own proxy");
        }
    }
}
