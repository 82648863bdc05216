// One job's pipeline run to its end with real parts: the job table in a
// temporary SQLite file, ffmpeg and mediainfo (real, or a stand-in that
// fails or writes a file at once), and the fake service for the duplicate
// check. Checks the saved outcome and the events in their order.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "../ffmpeg/clips.h"
#include "commands/projects.h"
#include "eventually.h"
#include "file_changes.h"
#include "ffmpeg/encoder.h"
#include "queue/pipeline.h"
#include "service_fixture.h"
#include "util/file_version.h"

namespace {

using config::settings::HardwareEncoder;
using config::settings::ProxySaveLocation;
using records::Job;
using records::JobStatus;
using records::JobType;
using records::ProcessingMode;
using test_support::FakeMedia;
using test_support::FakeProject;

struct Pipeline : ::testing::Test {
    test_support::ServiceFixture fx;
    test_support::TempDir media;
    test_support::TempDir tools;
    test_support::RecordingAppHandle& app = *fx.app.handle;

    void SetUp() override {
        fx.service.add_project(FakeProject{.id = "p1", .name = "Show"});
        auto settings = fx.app.state->settings->lock();
        settings->auto_detect_hardware = false;
        settings->hardware_encoder = HardwareEncoder::None;
        settings->cache_directory = media / "cache";
    }

    // ffmpeg that writes its output file at once; mediainfo stays the real one.
    void use_instant_ffmpeg() {
        clips::write_script(tools / "ffmpeg", "for a; do out=$a; done; printf 'proxy bytes' > \"$out\"");
        clips::link_tool(tools.path(), "mediainfo");
        app.set_executable_dir(tools.path());
    }

    Job insert(Job job) {
        EXPECT_TRUE(fx.app.state->db->lock()->insert_job(job));
        return job;
    }
    Job new_job(const std::filesystem::path& source, ProcessingMode mode, JobType type = JobType::Proxy) {
        return Job::new_with_type(source, 1, "p1", mode, true, type, std::nullopt, std::nullopt);
    }
    std::filesystem::path clip(const std::string& name) {
        auto path = media / name;
        clips::make_clip(path);
        return path;
    }
    std::filesystem::path plain_file(const std::string& name) {
        auto path = media / name;
        std::ofstream(path) << "not really video";
        return path;
    }

    void run(const Job& job, bool paused = false) {
        queue::pipeline::JobHandles handles{fx.app.handle, fx.app.state->db, fx.app.state->settings,
                                           fx.app.state->refresher};
        queue::pipeline::process_job(job, handles, std::make_shared<std::atomic<bool>>(paused));
    }
    Job stored(const std::string& id) { return **fx.app.state->db->lock()->get_job(id); }

    // The events as "name" or "name:status" for the job events.
    std::vector<std::string> timeline(bool with_progress = false) {
        std::vector<std::string> out;
        for (const auto& e : app.events()) {
            if (e.name == "backend-log") continue;
            if (e.name == "job-progress" && !with_progress) continue;
            if (e.name == "job-status" || e.name == "job-progress") {
                out.push_back(e.name + ":" + e.payload["status"].get<std::string>());
            } else {
                out.push_back(e.name);
            }
        }
        return out;
    }
    std::vector<std::string> logs(const std::string& level) { return app.log_messages(level); }
};

TEST_F(Pipeline, ProcessOnlyEncodesARealClipIntoTheCacheWithOrderedProgress) {
    auto job = insert(new_job(clip("clip.mov"), ProcessingMode::ProcessOnly));
    run(job);

    auto done = stored(job.id);
    EXPECT_EQ(done.status, JobStatus::Processed);
    EXPECT_EQ(done.progress, 100.0);
    // Encoded into the cache; the job's proxy is its copy beside the source.
    const auto encoded = media / "cache" / ("clip_" + job.id.substr(0, 8) + "_proxy.mp4");
    ASSERT_TRUE(std::filesystem::exists(encoded));
    EXPECT_EQ(done.proxy_path, media / "clip_proxy.mp4");
    EXPECT_EQ(done.proxy_file_size, std::filesystem::file_size(encoded));
    EXPECT_EQ(done.proxy_file_size, std::filesystem::file_size(*done.proxy_path));
    EXPECT_EQ(done.hardware_encoder, HardwareEncoder::None);

    EXPECT_EQ(timeline(), (std::vector<std::string>{"job-status:encoding", "job-status:processed"}));
    double last = -1;
    auto progress = app.events_named("job-progress");
    ASSERT_FALSE(progress.empty());
    for (const auto& e : progress) {
        EXPECT_EQ(e.payload["status"], "encoding");
        EXPECT_GE(e.payload["progress"].get<double>(), last);
        last = e.payload["progress"].get<double>();
    }
    EXPECT_EQ(last, 100.0);
    auto info = logs("info");
    ASSERT_GE(info.size(), 4u);
    EXPECT_EQ(info[0], "Processing job: clip.mov (" + job.id + ") - mode=ProcessOnly");
    EXPECT_EQ(info[1], "Extracting metadata from: \"" + (media / "clip.mov").string() + "\"");
    EXPECT_EQ(info[2], "Metadata extracted successfully");
    EXPECT_EQ(info[3], "Starting proxy encoding: clip.mov (encoder: None)");
    // Nothing was asked of the service.
    EXPECT_TRUE(fx.service.requests().empty());
}

// A hardware encoder that cannot open on this machine: one software run
// makes the proxy, and the job still records the hardware choice.
TEST_F(Pipeline, AFailedHardwareEncodeFallsBackToSoftwareOnce) {
    fx.app.state->settings->lock()->hardware_encoder = HardwareEncoder::Nvenc;
    auto job = insert(new_job(clip("clip.mov"), ProcessingMode::ProcessOnly));
    run(job);
    auto done = stored(job.id);
    EXPECT_EQ(done.status, JobStatus::Processed);
    EXPECT_EQ(done.hardware_encoder, HardwareEncoder::Nvenc);
    ASSERT_TRUE(done.proxy_path);
    EXPECT_GT(std::filesystem::file_size(*done.proxy_path), 0u);
}

// Auto-detection counts only an encoder that opens: this machine's ffmpeg
// lists NVENC without the hardware, so the job goes straight to software
// instead of failing a hardware run first.
TEST_F(Pipeline, AutoDetectionPassesOverAListedEncoderThatCannotOpen) {
    if (!ffmpeg::encoder::has_encoder_support("h264_nvenc", &app) ||
        ffmpeg::encoder::encoder_works("h264_nvenc", &app)) {
        GTEST_SKIP() << "needs an ffmpeg that lists NVENC without the hardware";
    }
    fx.app.state->settings->lock()->auto_detect_hardware = true;
    auto job = insert(new_job(clip("clip.mov"), ProcessingMode::ProcessOnly));
    run(job);
    auto done = stored(job.id);
    EXPECT_EQ(done.status, JobStatus::Processed);
    EXPECT_EQ(done.hardware_encoder, HardwareEncoder::None);
    EXPECT_TRUE(logs("warn").empty());
}

TEST_F(Pipeline, AFailedEncodeFailsTheJobWithFfmpegsError) {
    clips::write_script(tools / "ffmpeg", "echo 'Error opening input' >&2; exit 3");
    app.set_executable_dir(tools.path());
    auto job = insert(new_job(plain_file("clip.mov"), ProcessingMode::ProcessOnly));
    run(job);
    auto done = stored(job.id);
    EXPECT_EQ(done.status, JobStatus::Failed);
    EXPECT_EQ(done.error_message, "Encoding failed: FFmpeg failed with exit code 3: Error opening input\n");
    EXPECT_FALSE(done.proxy_path);
    EXPECT_EQ(timeline(), (std::vector<std::string>{"job-status:encoding", "job-status:failed"}));
    ASSERT_EQ(logs("error").size(), 1u);
    EXPECT_TRUE(logs("error")[0].starts_with("Encoding failed for clip.mov: FFmpeg failed with exit code 3"));
}

// Where the local copy of the proxy goes; it never fails the job. A
// process-only job always gets one (beside its source when nothing else is
// set) and then points at it; a job that uploads keeps the cache's file. The
// jobs that upload are run paused, so they stop before the upload.
TEST_F(Pipeline, LocalCopyRules) {
    use_instant_ffmpeg();
    std::filesystem::create_directories(media / "out");
    std::filesystem::create_directories(media / "custom");
    const auto PO = ProcessingMode::ProcessOnly;
    const auto N = ProcessingMode::Normal;
    struct Case {
        const char* name;
        ProcessingMode mode;
        std::optional<std::filesystem::path> output_directory;
        bool save_locally;
        ProxySaveLocation location;
        std::optional<std::filesystem::path> custom;
        std::optional<std::filesystem::path> copy;  // where the copy must be; none: no copy anywhere
    };
    const std::vector<Case> cases{
        {"job folder wins over the settings", PO, media / "out", true, ProxySaveLocation::Custom, media / "custom",
         media / "out" / "shot.take1_proxy.mp4"},
        {"beside the source", PO, std::nullopt, true, ProxySaveLocation::SameAsSource, std::nullopt,
         media / "src" / "shot.take1_proxy.mp4"},
        {"custom folder", PO, std::nullopt, true, ProxySaveLocation::Custom, media / "custom",
         media / "custom" / "shot.take1_proxy.mp4"},
        {"custom without a folder, process only", PO, std::nullopt, true, ProxySaveLocation::Custom, std::nullopt,
         media / "src" / "shot.take1_proxy.mp4"},
        {"not asked, process only", PO, std::nullopt, false, ProxySaveLocation::SameAsSource, media / "custom",
         media / "src" / "shot.take1_proxy.mp4"},
        {"job folder missing", PO, media / "nowhere", false, ProxySaveLocation::SameAsSource, std::nullopt,
         media / "src" / "shot.take1_proxy.mp4"},
        {"custom without a folder, upload", N, std::nullopt, true, ProxySaveLocation::Custom, std::nullopt,
         std::nullopt},
        {"not asked, upload", N, std::nullopt, false, ProxySaveLocation::SameAsSource, media / "custom", std::nullopt},
        {"beside the source, upload", N, std::nullopt, true, ProxySaveLocation::SameAsSource, std::nullopt,
         media / "src" / "shot.take1_proxy.mp4"},
    };
    std::filesystem::create_directories(media / "src");
    const auto source = media / "src" / "shot.take1.mov";
    std::ofstream(source) << "source";
    for (const auto& c : cases) {
        {
            auto settings = fx.app.state->settings->lock();
            settings->save_proxy_locally = c.save_locally;
            settings->proxy_save_location = c.location;
            settings->custom_proxy_folder = c.custom;
        }
        Job job = new_job(source, c.mode);
        job.output_directory = c.output_directory;
        const bool uploads = c.mode != PO;
        run(insert(job), /*paused=*/uploads);
        auto done = stored(job.id);
        EXPECT_EQ(done.status, uploads ? JobStatus::Paused : JobStatus::Processed) << c.name;
        ASSERT_TRUE(done.proxy_path) << c.name;
        if (c.copy && !uploads) {
            EXPECT_EQ(*done.proxy_path, *c.copy) << c.name;
        } else {
            EXPECT_EQ(done.proxy_path->parent_path(), media / "cache") << c.name;
        }
        for (const auto& folder : {media / "out", media / "src", media / "custom"}) {
            auto candidate = folder / "shot.take1_proxy.mp4";
            bool expected = c.copy && *c.copy == candidate;
            EXPECT_EQ(std::filesystem::exists(candidate), expected) << c.name << ": " << candidate;
            if (expected) {
                std::ifstream in(candidate);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "proxy bytes") << c.name;
            }
            std::filesystem::remove(candidate);
        }
    }
}

// The local copy is the job's own: where its name is taken (by the user's
// file, another job's copy, a link, even a dangling one, or a folder) it
// takes the next free "{stem}_proxy (2).mp4"; the job's own earlier copy,
// recorded in its row, is written again in place while it is still the file
// the job wrote (a file the user put there since keeps its bytes, and so does
// one a row recorded without its version). The row and the card
// learn where the copy is. A chosen folder that is gone is not made: the
// copy goes beside its source and the user is told. A copy that cannot be
// made is told too, and a process-only job then keeps its proxy in the cache.
TEST_F(Pipeline, ALocalCopyNeverTakesTheNameOfAFileItDidNotWrite) {
    use_instant_ffmpeg();
    const auto PO = ProcessingMode::ProcessOnly;
    auto write = [](const std::filesystem::path& path, const std::string& bytes) { std::ofstream(path) << bytes; };
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto user_file = media / "user.txt";
    write(user_file, "the user's own file");
    using Folder = const std::filesystem::path&;
    // A chosen folder that is gone: the setting's (Custom) or the job's.
    enum class Gone { none, setting, job };
    // How the row recorded the job's earlier copy.
    enum class Recorded { as_written, replaced_since, without_version };
    struct EarlierCopy {
        std::string name;
        Recorded recorded;
        test_support::FileChange how = test_support::FileChange::rewritten;  // when replaced_since
    };
    struct Case {
        const char* name;
        ProcessingMode mode;
        std::function<void(Folder)> before;  // what the source's folder holds already
        std::optional<EarlierCopy> earlier_copy;  // the job's own, as its row recorded it
        Gone gone;
        std::optional<std::string> copy;  // its name in the source's folder; none: no copy
        std::function<void(Folder)> kept;  // what must still be as it was
    };
    // The job's earlier copy, replaced by the user since (in the way `how`):
    // not the job's to write again, so the copy takes the next free name.
    auto replaced_since = [&](const char* name, test_support::FileChange how) {
        return Case{name, PO,
                    [&](Folder f) {
                        write(f / "C0001_proxy.mp4", "mine");
                        write(f / "C0001_proxy (2).mp4", "an older copy of this job");
                    },
                    EarlierCopy{"C0001_proxy (2).mp4", Recorded::replaced_since, how}, Gone::none,
                    "C0001_proxy (3).mp4",
                    [&](Folder f) {
                        EXPECT_EQ(read(f / "C0001_proxy.mp4"), "mine");
                        EXPECT_EQ(read(f / "C0001_proxy (2).mp4"), "the user's own file since");
                    }};
    };
    const std::vector<Case> cases{
        {"a free name", PO, [](Folder) {}, std::nullopt, Gone::none, "C0001_proxy.mp4", [](Folder) {}},
        {"a free name, a job that uploads", ProcessingMode::Normal, [](Folder) {}, std::nullopt, Gone::none,
         "C0001_proxy.mp4", [](Folder) {}},
        {"the user's file of that name", PO, [&](Folder f) { write(f / "C0001_proxy.mp4", "mine"); },
         std::nullopt, Gone::none, "C0001_proxy (2).mp4",
         [&](Folder f) { EXPECT_EQ(read(f / "C0001_proxy.mp4"), "mine"); }},
        {"two earlier copies of other jobs", PO,
         [&](Folder f) {
             write(f / "C0001_proxy.mp4", "first");
             write(f / "C0001_proxy (2).mp4", "second");
         },
         std::nullopt, Gone::none, "C0001_proxy (3).mp4",
         [&](Folder f) {
             EXPECT_EQ(read(f / "C0001_proxy.mp4"), "first");
             EXPECT_EQ(read(f / "C0001_proxy (2).mp4"), "second");
         }},
        {"a link by that name", PO, [&](Folder f) { std::filesystem::create_symlink(user_file, f / "C0001_proxy.mp4"); },
         std::nullopt, Gone::none, "C0001_proxy (2).mp4",
         [&](Folder f) {
             EXPECT_TRUE(std::filesystem::is_symlink(f / "C0001_proxy.mp4"));
             EXPECT_EQ(read(user_file), "the user's own file");
         }},
        {"a dangling link by that name", PO,
         [&](Folder f) { std::filesystem::create_symlink(media / "nothing-here", f / "C0001_proxy.mp4"); },
         std::nullopt, Gone::none, "C0001_proxy (2).mp4",
         [&](Folder) { EXPECT_FALSE(std::filesystem::exists(media / "nothing-here")); }},
        {"a folder by that name", PO, [&](Folder f) { std::filesystem::create_directory(f / "C0001_proxy.mp4"); },
         std::nullopt, Gone::none, "C0001_proxy (2).mp4",
         [&](Folder f) { EXPECT_TRUE(std::filesystem::is_directory(f / "C0001_proxy.mp4")); }},
        {"the job's own earlier copy", PO,
         [&](Folder f) {
             write(f / "C0001_proxy.mp4", "mine");
             write(f / "C0001_proxy (2).mp4", "an older copy of this job");
         },
         EarlierCopy{"C0001_proxy (2).mp4", Recorded::as_written}, Gone::none, "C0001_proxy (2).mp4",
         [&](Folder f) { EXPECT_EQ(read(f / "C0001_proxy.mp4"), "mine"); }},
        replaced_since("the job's earlier copy, replaced by the user since", test_support::FileChange::rewritten),
        replaced_since("the job's earlier copy, replaced by the user since, renamed over with its time kept",
                       test_support::FileChange::renamed_over_time_kept),
        replaced_since("the job's earlier copy, replaced by the user since, rewritten with its time set back",
                       test_support::FileChange::rewritten_time_set_back),
        {"the job's earlier copy, recorded without its version", PO,
         [&](Folder f) { write(f / "C0001_proxy.mp4", "an older copy of this job"); },
         EarlierCopy{"C0001_proxy.mp4", Recorded::without_version}, Gone::none, "C0001_proxy (2).mp4",
         [&](Folder f) { EXPECT_EQ(read(f / "C0001_proxy.mp4"), "an older copy of this job"); }},
        {"the custom folder is gone", PO, [](Folder) {}, std::nullopt, Gone::setting, "C0001_proxy.mp4",
         [&](Folder) { EXPECT_FALSE(std::filesystem::exists(media / "unplugged")); }},
        {"the job's folder is gone", PO, [](Folder) {}, std::nullopt, Gone::job, "C0001_proxy.mp4",
         [&](Folder) { EXPECT_FALSE(std::filesystem::exists(media / "unplugged")); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.clear();
        const auto folder = media / ("card" + std::to_string(++n));
        std::filesystem::create_directories(folder);
        const auto source = folder / "C0001.MP4";
        write(source, "source");
        c.before(folder);
        {
            auto settings = fx.app.state->settings->lock();
            settings->save_proxy_locally = true;
            settings->proxy_save_location = c.gone == Gone::setting ? ProxySaveLocation::Custom
                                                                          : ProxySaveLocation::SameAsSource;
            settings->custom_proxy_folder = media / "unplugged";
        }
        Job job = new_job(source, c.mode);
        if (c.earlier_copy) {
            const auto earlier = folder / c.earlier_copy->name;
            job.local_proxy_path = earlier;
            if (c.earlier_copy->recorded != Recorded::without_version) {
                job.local_proxy_version = *util::file_version(earlier);
            }
            if (c.earlier_copy->recorded == Recorded::replaced_since) {
                // The same size as the job's copy. Rewritten, it is dated an
                // hour back: another version also within one tick of the file
                // system's clock; else its times are as the copy's were.
                test_support::change_file(earlier, c.earlier_copy->how, "the user's own file since");
                if (c.earlier_copy->how == test_support::FileChange::rewritten) test_support::date_back(earlier);
            }
        }
        if (c.gone == Gone::job) job.output_directory = media / "unplugged";
        const bool uploads = c.mode != PO;
        run(insert(job), /*paused=*/uploads);

        auto done = stored(job.id);
        ASSERT_TRUE(done.proxy_path);
        ASSERT_TRUE(done.local_proxy_path);
        EXPECT_EQ(*done.local_proxy_path, folder / *c.copy);
        EXPECT_EQ(read(*done.local_proxy_path), "proxy bytes");
        // The row knows the copy as written, so a later run may write it again.
        EXPECT_EQ(done.local_proxy_version, util::file_version(*done.local_proxy_path).value());
        if (uploads) {
            EXPECT_EQ(done.proxy_path->parent_path(), media / "cache");
        } else {
            EXPECT_EQ(done.proxy_path, done.local_proxy_path);
        }
        c.kept(folder);
        auto statuses = app.events_named("job-status");
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back().payload["local_proxy_path"], done.local_proxy_path->string());
        EXPECT_EQ((*records::to_json(done))["local_proxy_path"], done.local_proxy_path->string());
        if (c.gone != Gone::none) {
            EXPECT_EQ(logs("warn"), (std::vector<std::string>{"The proxy folder " + (media / "unplugged").string() +
                                                              " is missing; the proxy was saved beside its source: " +
                                                              done.local_proxy_path->string()}));
        } else {
            EXPECT_TRUE(logs("warn").empty());
        }
        EXPECT_TRUE(logs("error").empty());
    }

    // No copy can be made (a folder in which nothing can be created, even
    // by root): the user is told, and the process-only job keeps the
    // cache's proxy as its own.
    app.clear();
    Job job = new_job(media / "card1" / "C0001.MP4", PO);
    const std::filesystem::path unwritable = "/proc/self";
    job.output_directory = unwritable;
    run(insert(job));
    auto done = stored(job.id);
    EXPECT_EQ(done.status, JobStatus::Processed);
    ASSERT_TRUE(done.proxy_path);
    EXPECT_EQ(done.proxy_path->parent_path(), media / "cache");
    EXPECT_FALSE(done.local_proxy_path);
    EXPECT_FALSE(app.events_named("job-status").back().payload.contains("local_proxy_path"));
    EXPECT_EQ((*records::to_json(done))["local_proxy_path"], nullptr);
    auto errors = logs("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Failed to save proxy locally: " + unwritable.string() + "/")) << errors[0];
    EXPECT_TRUE(errors[0].ends_with("The proxy stays in the cache: " + done.proxy_path->string())) << errors[0];
}

TEST_F(Pipeline, ADuplicateOnTheServiceFailsTheJobBeforeEncoding) {
    fx.sign_in_directly();
    fx.service.add_media(FakeMedia{.id = "m1", .project_id = "p1", .filename = "clip_proxy.mp4"});
    auto job = insert(new_job(plain_file("clip.mov"), ProcessingMode::Normal));
    run(job);
    auto done = stored(job.id);
    EXPECT_EQ(done.status, JobStatus::Failed);
    EXPECT_EQ(done.error_message, "File already exists on VantaClip: 'clip_proxy.mp4'. Skipping to avoid duplicate.");
    EXPECT_EQ(timeline(), (std::vector<std::string>{"job-status:failed"}));
    EXPECT_FALSE(std::filesystem::exists(media / "cache"));
}

TEST_F(Pipeline, ALostSessionAnnouncesAuthExpiredBeforeTheFailure) {
    fx.app.state->settings->lock()->api_key =
        fx.service.issue_bearer_token(test_support::kUserEmail, std::chrono::seconds(-10));
    auto job = insert(new_job(plain_file("clip.mov"), ProcessingMode::Normal));
    run(job);
    auto done = stored(job.id);
    EXPECT_EQ(done.status, JobStatus::Failed);
    EXPECT_EQ(done.error_message, "Authentication expired. Please sign in again from Settings.");
    EXPECT_EQ(timeline(), (std::vector<std::string>{"auth-expired", "job-status:failed"}));
    EXPECT_TRUE(app.events_named("auth-expired")[0].payload.is_null());
}

// A renewed token reaches the shared settings and the store; the job goes
// on to encoding.
TEST_F(Pipeline, ATokenRenewedByTheDuplicateCheckIsSaved) {
    use_instant_ffmpeg();
    fx.sign_in_directly(std::chrono::seconds(-10));
    const std::string expired = fx.api_key();
    Job job = new_job(plain_file("clip.mov"), ProcessingMode::Normal);
    run(insert(job), /*paused=*/true);
    const std::string renewed = fx.api_key();
    EXPECT_NE(renewed, expired);
    EXPECT_TRUE(fx.service.bearer_owner(renewed));
    EXPECT_EQ(fx.app.stored_settings().api_key, renewed);
    EXPECT_EQ(stored(job.id).status, JobStatus::Paused);
}

TEST_F(Pipeline, SignedOutSkipsTheCheckAndAPausedJobStopsBeforeTheUpload) {
    use_instant_ffmpeg();
    fx.app.state->settings->lock()->api_key.clear();
    Job job = new_job(plain_file("clip.mov"), ProcessingMode::Normal);
    job.upload_id = "up-1";
    job.upload_progress = records::UploadProgress{10, 20, {1}, 1};
    run(insert(job), /*paused=*/true);
    auto done = stored(job.id);
    EXPECT_EQ(done.status, JobStatus::Paused);
    EXPECT_EQ(done.upload_id, "up-1");
    EXPECT_EQ(done.upload_progress, job.upload_progress);
    ASSERT_TRUE(done.proxy_path);
    EXPECT_TRUE(fx.service.requests().empty());
    EXPECT_EQ(timeline(), (std::vector<std::string>{"job-status:encoding", "job-status:paused"}));

    // Resumed, the proxy is not made again.
    app.clear();
    run(done, /*paused=*/true);
    EXPECT_EQ(timeline(), (std::vector<std::string>{"job-status:paused"}));
}

// The metadata is not stored with the job: a job picked again with its
// proxy made (after a pause or a restart) reads it again from its source,
// so its media record carries it like an uninterrupted one; a source gone
// since then gives a record without it.
TEST_F(Pipeline, AnUploadResumedAfterTheEncodeReadsTheSourceMetadataAgain) {
    fx.sign_in_directly();
    const auto proxy = plain_file("clip_proxy.mp4");
    struct Case {
        const char* name;
        bool source_kept;
    };
    for (const Case& c : {Case{"source still there", true}, Case{"source removed", false}}) {
        SCOPED_TRACE(c.name);
        fx.service.clear_requests();
        const auto source = clip(std::string("clip-") + (c.source_kept ? "kept" : "gone") + ".mov");
        Job job = new_job(source, ProcessingMode::Normal);
        job.proxy_path = proxy;
        insert(job);
        if (!c.source_kept) std::filesystem::remove(source);
        run(job);

        auto done = stored(job.id);
        ASSERT_EQ(done.status, JobStatus::Complete) << done.error_message.value_or("");
        auto media = fx.service.media(*done.media_id);
        ASSERT_TRUE(media);
        auto create = fx.service.requests_to("POST", "/api/project/p1/media");
        ASSERT_EQ(create.size(), 1u);
        bool sent = nlohmann::json::parse(create[0].body).contains("metadata");
        EXPECT_EQ(sent, c.source_kept);
        if (c.source_kept) {
            ASSERT_TRUE(media->metadata.contains("track"));
            bool has_video = false;
            for (const auto& track : media->metadata["track"]) has_video |= track.value("@type", "") == "Video";
            EXPECT_TRUE(has_video) << media->metadata.dump();
        }
    }
}

// The part's own failure text goes into the job behind one "Upload failed".
TEST_F(Pipeline, AnUploadFailureIsWordedOnce) {
    fx.sign_in_directly();
    fx.service.inject(test_support::Fault{.method = "PUT", .path = "/upload/*", .status = 200, .body = ""});
    auto job = insert(new_job(plain_file("clip.mov"), ProcessingMode::DirectUpload));
    run(job);
    auto done = stored(job.id);
    EXPECT_EQ(done.status, JobStatus::Failed);
    EXPECT_EQ(done.error_message, "Upload failed: Missing ETag header");
    EXPECT_EQ(logs("error"), (std::vector<std::string>{"Upload failed: clip.mov - Missing ETag header"}));
}

// A refresh that hangs is bounded by its own 30 s, not by the upload's 300 s
// per call, and a command that needs the same refresh waits no longer than
// that refresh may take. The checks allow 90 s: far from both limits.
TEST_F(Pipeline, AHangingRefreshFailsTheJobAndFreesItsWaitersWithinItsOwnLimit) {
    using namespace std::chrono_literals;
    fx.sign_in_directly(-10s);
    // Held past both checks (the fake releases a forgotten hold after 120 s).
    fx.service.inject(test_support::Fault{.kind = test_support::Fault::Kind::Hold, .method = "POST",
                                          .path = "/api/auth/refresh", .times = -1});
    auto job = insert(new_job(plain_file("clip.mov"), ProcessingMode::DirectUpload));

    std::atomic<bool> job_done{false};
    std::thread worker([&] {
        run(job);
        job_done = true;
    });
    ASSERT_TRUE(test_support::eventually([&] { return !fx.service.requests_to("POST", "/api/auth/refresh").empty(); }));
    std::atomic<bool> answered{false};
    std::optional<util::Result<commands::projects::ProjectsResult>> projects;
    std::thread command([&] {
        projects = commands::projects::get_projects(*fx.app.state);
        answered = true;
    });

    EXPECT_TRUE(test_support::eventually([&] { return job_done.load(); }, 90s));
    EXPECT_TRUE(test_support::eventually([&] { return answered.load(); }, 90s));
    // Past the bounds something is broken already: stop the fake's hold.
    fx.service.stop();
    worker.join();
    command.join();

    auto done = stored(job.id);
    EXPECT_EQ(done.status, JobStatus::Failed);
    EXPECT_EQ(done.error_message, "Upload failed: Authentication expired. Please sign in again from Settings.");
    // The command joined the running refresh instead of sending its own.
    EXPECT_EQ(fx.service.requests_to("POST", "/api/auth/refresh").size(), 1u);
    ASSERT_TRUE(projects);
}

// A job that cannot be saved is still announced.
TEST_F(Pipeline, AFailedSaveStillSendsTheStatus) {
    Job job = new_job(plain_file("clip.mov"), ProcessingMode::Normal);
    job.status = JobStatus::Failed;
    job.error_message = "Encoding failed: x";
    ASSERT_TRUE(fx.app.state->db->lock()->connection().execute("DROP TABLE jobs"));
    queue::pipeline::update_job_and_emit(job, fx.app.state->db, app);
    auto statuses = app.events_named("job-status");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].payload.dump(),
              R"({"id":")" + job.id + R"(","status":"failed","error":"Encoding failed: x","media_id":null})");
}

}  // namespace
