// A proxy belongs to the version of its source it was made from (the
// source's size and modification time). With real ffmpeg and mediainfo and
// the fake service: a job whose source changed since its proxy was made
// encodes again and uploads the new proxy; a processed job sent on for upload
// makes its own copy again; a source that changes while it is encoded is
// encoded again.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "../ffmpeg/clips.h"
#include "app/startup.h"
#include "commands/queue.h"
#include "eventually.h"
#include "file_changes.h"
#include "queue/pipeline.h"
#include "service_fixture.h"
#include "util/file_version.h"

namespace {

using config::settings::HardwareEncoder;
using records::Job;
using records::JobStatus;
using records::JobType;
using records::ProcessingMode;
using test_support::eventually;

struct SourceVersion : ::testing::Test {
    test_support::ServiceFixture fx;
    test_support::TempDir media;
    test_support::TempDir tools;
    test_support::RecordingAppHandle& app = *fx.app.handle;
    // The manager's shutdown as the job's worker sees it.
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);

    SourceVersion() {
        // Small parts, so a proxy of a tiny clip takes several.
        fx.service.config().chunk_size = 4 * 1024;
        fx.service.add_project(test_support::FakeProject{.id = "p1", .name = "Show"});
        fx.sign_in_directly();
        auto settings = fx.app.state->settings->lock();
        settings->auto_detect_hardware = false;
        settings->hardware_encoder = HardwareEncoder::None;
        settings->cache_directory = media / "cache";
        settings->save_proxy_locally = false;
    }

    Job insert(Job job) {
        EXPECT_TRUE(fx.app.state->db->lock()->insert_job(job));
        return job;
    }
    Job stored(const std::string& id) { return **fx.app.state->db->lock()->get_job(id); }
    void run(const Job& job, bool paused = false) {
        queue::pipeline::JobHandles handles{fx.app.handle, fx.app.state->db, fx.app.state->settings,
                                           fx.app.state->refresher, stopping};
        queue::pipeline::process_job(job, handles, std::make_shared<std::atomic<bool>>(paused));
    }
    std::size_t encodes() {
        std::size_t n = 0;
        for (const auto& e : app.events_named("job-status")) n += e.payload["status"] == "encoding" ? 1 : 0;
        return n;
    }
    std::vector<std::string> logs(const std::string& level) { return app.log_messages(level); }
    static std::string bytes_of(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Raw pictures: the file's size follows from the picture's size and
    // length only, so two pictures of one length make two files of one size.
    static void raw_clip(const std::filesystem::path& path, const std::string& picture,
                         const std::string& seconds = "1") {
        const std::string options = picture.find('=') == std::string::npos ? "=" : ":";
        clips::make_media({"-f", "lavfi", "-i", picture + options + "size=160x120:rate=10", "-t", seconds, "-c:v",
                           "rawvideo", "-pix_fmt", "yuv420p", path.string()});
    }
};

// A normal job paused after its encode, or stopped at quitting in the middle
// of its upload (and put back in line at the next start), whose source is
// then replaced or rewritten: it encodes again and uploads the new proxy in
// a new upload. An untouched source resumes as it stood; a source that is
// gone, or a row stored before the version was kept, cannot tell and
// uploads the proxy it has.
TEST_F(SourceVersion, AJobWhoseSourceChangedSinceItsEncodeEncodesAgain) {
    enum class Change {
        none,
        other_clip,
        same_size,
        renamed_over_time_kept,   // another clip of the same size and time renamed over it
        rewritten_time_set_back,  // another clip of the same size written in place, dated as it was
        removed,
        row_without_version,
        row_without_changed_time,  // a version kept before its status-change time was
    };
    struct Case {
        const char* name;
        Change change;
        bool stopped_in_upload;
        bool encodes_again;
    };
    const std::vector<Case> cases{
        {"untouched", Change::none, false, false},
        {"replaced by another clip", Change::other_clip, false, true},
        {"rewritten with the same size", Change::same_size, false, true},
        {"renamed over with its size and time kept", Change::renamed_over_time_kept, false, true},
        {"rewritten with its size kept and its time set back", Change::rewritten_time_set_back, false, true},
        {"untouched, in a row stored without the status-change time", Change::row_without_changed_time, false,
         false},
        {"removed", Change::removed, false, false},
        {"replaced, in a row stored without the version", Change::row_without_version, false, false},
        {"untouched, stopped during its upload", Change::none, true, false},
        {"rewritten with the same size, stopped during its upload", Change::same_size, true, true},
        {"renamed over with its size and time kept, stopped during its upload", Change::renamed_over_time_kept, true,
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = media / ("scene" + std::to_string(++n) + ".avi");
        raw_clip(source, "testsrc2");
        test_support::date_back(source);
        Job job = insert(Job::new_with_type(source, std::filesystem::file_size(source), "p1", ProcessingMode::Normal,
                                            false, JobType::Proxy, std::nullopt, std::nullopt));
        fx.service.clear_requests();
        if (c.stopped_in_upload) {
            fx.hold_part_puts();
            std::thread worker([&] { run(job); });
            struct Joined {
                test_support::FakeService& service;
                std::thread& thread;
                ~Joined() {
                    service.clear_faults();
                    service.release_held();
                    thread.join();
                }
            } joined{fx.service, worker};
            // Part 1 let through, confirmed and stored, part 2 on its way:
            // then the quit.
            ASSERT_TRUE(eventually([&] { return fx.service.held() == 1; }, test_support::kEncodeLimit));
            fx.service.release_held();
            ASSERT_TRUE(eventually(
                [&] {
                    auto now = stored(job.id);
                    return fx.service.held() == 1 && fx.part_puts().size() == 2 && now.upload_progress &&
                           now.upload_progress->completed_parts.size() == 1;
                },
                std::chrono::seconds(60)))
                << "held " << fx.service.held();
            stopping->store(true);
        } else {
            run(job, /*paused=*/true);
        }
        if (c.stopped_in_upload) {
            ASSERT_EQ(stored(job.id).status, JobStatus::Uploading);
            ASSERT_TRUE(app::startup::recover_crashed_jobs(fx.app.state->db));
        } else {
            ASSERT_EQ(stored(job.id).status, JobStatus::Paused);
        }
        const Job before = stored(job.id);
        ASSERT_TRUE(before.proxy_path);
        ASSERT_EQ(before.source_version, util::file_version(source).value());
        const std::string old_proxy = bytes_of(*before.proxy_path);
        ASSERT_FALSE(old_proxy.empty());

        switch (c.change) {
            case Change::none:
                break;
            case Change::other_clip:
                raw_clip(source, "color=c=red", "2");
                break;
            case Change::same_size:
                raw_clip(source, "color=c=red");
                ASSERT_EQ(std::filesystem::file_size(source), before.source_version->size);
                break;
            case Change::renamed_over_time_kept:
            case Change::rewritten_time_set_back: {
                const auto other = media / "other.avi";
                raw_clip(other, "color=c=red");
                ASSERT_EQ(std::filesystem::file_size(other), before.source_version->size);
                test_support::change_file(source,
                                          c.change == Change::renamed_over_time_kept
                                              ? test_support::FileChange::renamed_over_time_kept
                                              : test_support::FileChange::rewritten_time_set_back,
                                          bytes_of(other));
                ASSERT_EQ(util::file_version(source)->modified_ns, before.source_version->modified_ns);
                break;
            }
            case Change::removed:
                std::filesystem::remove(source);
                break;
            case Change::row_without_changed_time:
                ASSERT_TRUE(fx.app.state->db->lock()->connection().execute(
                    "UPDATE jobs SET source_version = json_remove(source_version, '$.changed_ns')"));
                break;
            case Change::row_without_version:
                raw_clip(source, "color=c=red", "2");
                ASSERT_TRUE(fx.app.state->db->lock()->connection().execute("UPDATE jobs SET source_version = NULL"));
                break;
        }

        // The next start.
        stopping->store(false);
        app.clear();
        fx.service.clear_requests();
        run(stored(job.id));
        const Job done = stored(job.id);
        ASSERT_EQ(done.status, JobStatus::Complete) << done.error_message.value_or("");
        EXPECT_EQ(encodes(), c.encodes_again ? 1u : 0u);
        auto media_record = fx.service.media(*done.media_id);
        ASSERT_TRUE(media_record);
        // What went up is the proxy the job has now: the new one, or the
        // one made before.
        EXPECT_TRUE(media_record->content == bytes_of(*done.proxy_path));
        EXPECT_EQ(media_record->content == old_proxy, !c.encodes_again);
        if (c.encodes_again) {
            EXPECT_EQ(done.source_version, util::file_version(source).value());
            EXPECT_EQ(logs("warn"), (std::vector<std::string>{"The source " + source.filename().string() +
                                                              " changed since its proxy was made; encoding it "
                                                              "again"}));
        }
        if (c.stopped_in_upload) {
            // A new upload for a new proxy; the same one resumed otherwise.
            EXPECT_EQ(fx.service.requests_to("POST", "/api/project/media/start-upload").size(),
                      c.encodes_again ? 1u : 0u);
            EXPECT_EQ(done.upload_id == before.upload_id, !c.encodes_again);
            EXPECT_EQ(fx.service.upload(*before.upload_id)->completed, !c.encodes_again);
        }
    }
}

// A processed job sent on for upload whose source changed since: its proxy,
// the copy beside its source, is made again in place while that copy is
// still the file the job wrote. A copy the user replaced since keeps its
// bytes, and the new proxy takes the next free name.
TEST_F(SourceVersion, AProcessedJobSentOnMakesItsOwnCopyAgain) {
    struct Case {
        const char* name;
        bool copy_replaced;
        const char* copy_after;
    };
    const std::vector<Case> cases{
        {"its copy as it wrote it", false, "take_proxy.mp4"},
        {"its copy replaced by the user", true, "take_proxy (2).mp4"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = media / ("card" + std::to_string(++n));
        std::filesystem::create_directories(folder);
        const auto source = folder / "take.avi";
        raw_clip(source, "testsrc2");
        test_support::date_back(source);
        Job job = insert(Job::new_with_type(source, std::filesystem::file_size(source), "p1",
                                            ProcessingMode::ProcessOnly, false, JobType::Proxy, std::nullopt,
                                            std::nullopt));
        run(job);
        const Job processed = stored(job.id);
        ASSERT_EQ(processed.status, JobStatus::Processed) << processed.error_message.value_or("");
        const auto copy = folder / "take_proxy.mp4";
        ASSERT_EQ(processed.proxy_path, copy);
        ASSERT_EQ(processed.local_proxy_path, copy);
        const std::string old_copy = bytes_of(copy);

        raw_clip(source, "color=c=red");
        if (c.copy_replaced) std::ofstream(copy, std::ios::trunc) << "the user's own proxy";
        ASSERT_TRUE(commands::queue::upload_processed_jobs(*fx.app.state, {job.id}));
        app.clear();
        run(stored(job.id));

        const Job done = stored(job.id);
        ASSERT_EQ(done.status, JobStatus::Complete) << done.error_message.value_or("");
        EXPECT_EQ(encodes(), 1u);
        EXPECT_EQ(done.proxy_path, folder / c.copy_after);
        EXPECT_EQ(done.local_proxy_path, folder / c.copy_after);
        EXPECT_EQ(done.local_proxy_version, util::file_version(folder / c.copy_after).value());
        const std::string new_copy = bytes_of(folder / c.copy_after);
        EXPECT_NE(new_copy, old_copy);
        auto media_record = fx.service.media(*done.media_id);
        ASSERT_TRUE(media_record);
        EXPECT_TRUE(media_record->content == new_copy);
        if (c.copy_replaced) {
            EXPECT_EQ(bytes_of(copy), "the user's own proxy");
        }
    }
}

// A source that changes while it is encoded (ffmpeg stood in for by a script
// that appends to the source while it "encodes") is read and encoded again;
// the version kept is the one the kept proxy was made from. A source that
// keeps changing fails the job, and no copy is made.
TEST_F(SourceVersion, ASourceChangingDuringItsEncodeIsEncodedAgain) {
    clips::link_tool(tools.path(), "mediainfo");
    app.set_executable_dir(tools.path());
    struct Case {
        const char* name;
        int changes;  // encodes during which the source changes
        std::size_t encodes;
        bool processed;
    };
    const std::vector<Case> cases{
        {"changed during the first encode", 1, 2, true},
        {"changed during every encode", 10, 3, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.clear();
        const auto folder = media / ("shoot" + std::to_string(++n));
        std::filesystem::create_directories(folder);
        const auto source = folder / "take.avi";
        raw_clip(source, "testsrc2");
        const auto count = folder / "encodes";
        // Only an encode writes its progress to standard output.
        std::filesystem::remove(tools / "ffmpeg");
        clips::write_script(tools / "ffmpeg",
                            "case \" $* \" in *\" -progress \"*) ;; *) exit 1 ;; esac\n"
                            "n=$(( $(cat '" + count.string() + "' 2>/dev/null || echo 0) + 1 ))\n"
                            "echo $n > '" + count.string() + "'\n"
                            "prev=; for a; do [ \"$prev\" = -i ] && src=$a; prev=$a; out=$a; done\n"
                            "[ $n -le " + std::to_string(c.changes) + " ] && printf x >> \"$src\"\n"
                            "printf 'proxy bytes' > \"$out\"");
        Job job = insert(Job::new_with_type(source, std::filesystem::file_size(source), "p1",
                                            ProcessingMode::ProcessOnly, false, JobType::Proxy, std::nullopt,
                                            std::nullopt));
        run(job);

        const Job done = stored(job.id);
        EXPECT_EQ(encodes(), c.encodes);
        EXPECT_EQ(bytes_of(count), std::to_string(c.encodes) + "\n");
        if (c.processed) {
            EXPECT_EQ(done.status, JobStatus::Processed) << done.error_message.value_or("");
            EXPECT_EQ(done.source_version, util::file_version(source).value());
            EXPECT_EQ(done.local_proxy_path, folder / "take_proxy.mp4");
            EXPECT_EQ(logs("warn"), (std::vector<std::string>{
                                        "The source take.avi changed while it was encoded; encoding it again"}));
        } else {
            EXPECT_EQ(done.status, JobStatus::Failed);
            EXPECT_EQ(done.error_message, "Encoding failed: the source kept changing while it was encoded");
            EXPECT_FALSE(done.local_proxy_path);
            EXPECT_FALSE(std::filesystem::exists(folder / "take_proxy.mp4"));
        }
    }
}

}  // namespace
