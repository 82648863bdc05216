/*
 * Exercises the settings commands on an app fixture's state: cleaning and checking the endpoint,
 * refusing relative folders, settling stored relative folders on load, which fields save_settings
 * takes from a page's record, and how failed writes leave the in-memory record. It also covers
 * hardware encoder detection through an ffmpeg found in the executable folder, and get_all_jobs.
 * Refused saves are compared against both the stored record and the in-memory snapshot taken
 * before, so a refusal must change neither. get_settings answers a normalised view, while the
 * shared record keeps the text as stored.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "app_fixture.h"
#include "commands/queue.h"
#include "commands/settings.h"
#include "json/writer.h"
#include "process/child.h"
#include "util/paths.h"

using namespace commands::settings;
using test_support::AppFixture;

// Empty or whitespace-only text, Unicode whitespace included, gives the default. Trailing slashes
// are trimmed only when they are the last characters, so a trailing space stops the trim. A
// leading space is kept, and "///" becomes empty.
TEST(SettingsCommands, EndpointNormalisation) {
    const std::pair<const char*, std::string> cases[] = {
        {"", std::string(config::settings::kDefaultApiEndpoint)},
        {" \t\u3000", std::string(config::settings::kDefaultApiEndpoint)},
        {"https://api.example.com///", "https://api.example.com"},
        {"https://api.example.com/ ", "https://api.example.com/ "},
        {" https://x/", " https://x"},
        {"///", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_endpoint(in), out) << in;
}

TEST(SettingsCommands, GetAndSave) {
    auto settings = AppSettings::make_default();
    settings.api_endpoint = "  ";
    AppFixture f(settings);
    EXPECT_EQ(get_settings(*f.state).api_endpoint, config::settings::kDefaultApiEndpoint);
    // Only the view is normalised; the shared record keeps the blank text.
    EXPECT_EQ(f.state->settings->snapshot().api_endpoint, "  ");  // the stored text stays

    auto edited = get_settings(*f.state);
    edited.api_endpoint = "https://api.example.com///";
    edited.max_concurrent_jobs = 4;
    edited.show_debug_logs = true;
    ASSERT_TRUE(save_settings(*f.state, edited));
    // Saving trims the trailing slashes, and an empty endpoint is stored as the default.
    EXPECT_EQ(f.stored_settings().api_endpoint, "https://api.example.com");
    EXPECT_EQ(f.stored_settings().max_concurrent_jobs, 4u);
    EXPECT_EQ(get_settings(*f.state).max_concurrent_jobs, 4u);

    edited.api_endpoint = "";
    ASSERT_TRUE(save_settings(*f.state, edited));
    EXPECT_EQ(f.stored_settings().api_endpoint, config::settings::kDefaultApiEndpoint);

    ASSERT_TRUE(save_last_used_project(*f.state, ""));
    // An empty project id is stored as "", which is distinct from no value at all.
    EXPECT_EQ(f.stored_settings().last_used_project_id, std::optional<std::string>(""));
}

// Non-http schemes, a missing scheme, a bare scheme, a leading space and an oversized address are
// all refused. Schemes are matched case-insensitively on acceptance.
TEST(SettingsCommands, SaveRefusesAnEndpointThatIsNoWebAddress) {
    AppFixture f;
    auto before = f.stored_settings();
    for (std::string endpoint : {std::string("javascript:alert(1)"), std::string("file:///etc/passwd"),
                                 std::string("ftp://files.example.com"), std::string("api.example.com"),
                                 std::string("https://"), std::string(" https://api.example.com"),
                                 "https://" + std::string(10 * 1024 * 1024, 'a') + " "}) {
        auto edited = get_settings(*f.state);
        edited.api_endpoint = endpoint;
        // max_concurrent_jobs is changed as well, so the equality checks below prove that no part
        // of the record was saved.
        edited.max_concurrent_jobs = 9;
        auto saved = save_settings(*f.state, edited);
        ASSERT_FALSE(saved) << endpoint.substr(0, 40);
        EXPECT_TRUE(saved.error().message.starts_with("Invalid API endpoint \"")) << saved.error().message;
        EXPECT_TRUE(saved.error().message.ends_with("only http:// and https:// addresses can be used"));
        // Even for the 10 MiB address, the message stays under 500 characters.
        EXPECT_LT(saved.error().message.size(), 500u);
        // Nothing stored: neither the endpoint nor the rest of the record.
        EXPECT_EQ(f.stored_settings(), before);
        EXPECT_EQ(f.state->settings->snapshot(), before);
    }
    auto edited = get_settings(*f.state);
    for (const char* endpoint : {"http://127.0.0.1:8080", "HTTPS://API.example.com/v1/"}) {
        edited.api_endpoint = endpoint;
        EXPECT_TRUE(save_settings(*f.state, edited)) << endpoint;
    }
}

// Folders named by relative paths would follow the working folder of the
// process: refused, and nothing of the record is stored.
TEST(SettingsCommands, SaveRefusesRelativeFoldersAndStoresNothing) {
    AppFixture f;
    const auto before = f.stored_settings();
    struct Case {
        const char* setting;
        std::function<void(AppSettings&, const std::string&)> set;
        const char* what;
    };
    const Case settings[] = {
        {"cache_directory", [](AppSettings& s, const std::string& v) { s.cache_directory = v; }, "Cache directory"},
        {"custom_proxy_folder", [](AppSettings& s, const std::string& v) { s.custom_proxy_folder = v; },
         "Custom proxy folder"},
    };
    for (const auto& setting : settings) {
        for (std::string folder : {".", "..", "sub", "./proxies", "../proxies", "~/proxies"}) {
            SCOPED_TRACE(std::string(setting.setting) + " = " + folder);
            auto edited = get_settings(*f.state);
            edited.max_concurrent_jobs = 7;
            // The save location is set to Custom alongside each folder.
            edited.proxy_save_location = config::settings::ProxySaveLocation::Custom;
            setting.set(edited, folder);
            auto saved = save_settings(*f.state, edited);
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().message, std::string(setting.what) + " is not an absolute path: " + folder);
            // Each refusal names its field and carries the invalid_argument kind.
            EXPECT_EQ(saved.error().kind, util::ErrorKind::invalid_argument);
            EXPECT_EQ(f.stored_settings(), before);
            EXPECT_EQ(f.state->settings->snapshot(), before);
        }
    }

    // Absolute folders are taken; an empty cache folder is the default one,
    // an empty custom folder names none and stays as it is.
    auto edited = get_settings(*f.state);
    // An absolute path containing ".." is accepted and stored unchanged.
    edited.cache_directory = "/var/cache/proxies/../vc";
    edited.custom_proxy_folder = "/srv/proxies";
    ASSERT_TRUE(save_settings(*f.state, edited));
    EXPECT_EQ(f.stored_settings().cache_directory, "/var/cache/proxies/../vc");
    EXPECT_EQ(f.stored_settings().custom_proxy_folder, std::filesystem::path("/srv/proxies"));
    edited.cache_directory = "";
    edited.custom_proxy_folder = "";
    ASSERT_TRUE(save_settings(*f.state, edited));
    // An empty cache folder becomes the default in both the stored record and the in-memory one,
    // while an empty custom folder stays an empty path, distinct from std::nullopt.
    EXPECT_EQ(f.stored_settings().cache_directory, config::settings::default_cache_directory());
    EXPECT_EQ(f.state->settings->snapshot().cache_directory, config::settings::default_cache_directory());
    EXPECT_EQ(f.stored_settings().custom_proxy_folder, std::filesystem::path());
    edited.custom_proxy_folder = std::nullopt;
    ASSERT_TRUE(save_settings(*f.state, edited));
    EXPECT_EQ(f.stored_settings().custom_proxy_folder, std::nullopt);
}

// Settings stored earlier with relative folders load without them: the
// default cache folder, no custom folder; the page can then save them.
TEST(SettingsCommands, StoredRelativeFoldersAreSettledWhenLoaded) {
    // A relative or empty cache folder loads as the default. A relative custom folder loads as
    // std::nullopt, an empty one stays empty, and absolute values and the other fields load as
    // stored.
    struct Case {
        std::filesystem::path cache;
        std::optional<std::filesystem::path> custom;
        std::filesystem::path loaded_cache;
        std::optional<std::filesystem::path> loaded_custom;
    };
    const auto fallback = config::settings::default_cache_directory();
    const Case cases[] = {
        {"cache", "proxies", fallback, std::nullopt},
        {"", "../proxies", fallback, std::nullopt},
        {".", ".", fallback, std::nullopt},
        {"/var/cache/vc", "", "/var/cache/vc", std::filesystem::path()},
        {"/var/cache/vc", std::nullopt, "/var/cache/vc", std::nullopt},
        {"/var/cache/vc", "/srv/proxies", "/var/cache/vc", std::filesystem::path("/srv/proxies")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cache.string() + " / " + c.custom.value_or("(none)").string());
        auto stored = AppSettings::make_default();
        stored.cache_directory = c.cache;
        stored.custom_proxy_folder = c.custom;
        stored.max_concurrent_jobs = 5;
        AppFixture f(stored);
        auto loaded = store::load_settings_or_default(*f.state->db->lock());
        EXPECT_EQ(loaded.cache_directory, c.loaded_cache);
        EXPECT_EQ(loaded.custom_proxy_folder, c.loaded_custom);
        EXPECT_EQ(loaded.max_concurrent_jobs, 5u);  // the rest as stored
        // Putting the settled folders back and saving must succeed, which shows that loading
        // leaves a record the save checks accept.
        f.state->settings->lock()->cache_directory = loaded.cache_directory;
        f.state->settings->lock()->custom_proxy_folder = loaded.custom_proxy_folder;
        EXPECT_TRUE(save_settings(*f.state, get_settings(*f.state)));
    }
}

// save_settings takes the other fields from the page's copy but keeps the session key of the
// shared record.
TEST(SettingsCommands, PageRecordNeverPutsBackAStaleToken) {
    AppFixture f;
    auto page_copy = get_settings(*f.state);  // read while the old token was held
    f.state->settings->lock()->api_key = "fresh-token";
    page_copy.api_key = "stale-token";
    page_copy.default_project_id = "p9";
    ASSERT_TRUE(save_settings(*f.state, page_copy));
    EXPECT_EQ(get_settings(*f.state).api_key, "fresh-token");
    EXPECT_EQ(get_settings(*f.state).default_project_id, "p9");
    EXPECT_EQ(f.stored_settings().api_key, "fresh-token");
}

// With the settings table gone, a failed save_settings leaves the in-memory value unchanged, while
// a failed save_last_used_project still changes it in memory.
TEST(SettingsCommands, FailedWritesKeepOrChangeSharedRecordAsDocumented) {
    AppFixture f;
    ASSERT_TRUE(f.state->db->lock()->connection().execute("DROP TABLE settings"));
    auto changed = get_settings(*f.state);
    changed.max_concurrent_jobs = 3;
    auto saved = save_settings(*f.state, changed);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message.starts_with("Failed to save settings: ")) << saved.error().message;
    EXPECT_EQ(get_settings(*f.state).max_concurrent_jobs, 2u);

    auto last = save_last_used_project(*f.state, "p1");
    ASSERT_FALSE(last);
    EXPECT_TRUE(last.error().message.starts_with("Failed to save settings: "));
    EXPECT_EQ(get_settings(*f.state).last_used_project_id, std::optional<std::string>("p1"));
}

// Detection with a stand-in ffmpeg: it lists encoders and fails or passes the
// one-frame probe per encoder.
TEST(SettingsCommands, HardwareDetectionNeedsAWorkingEncoder) {
    struct Case {
        const char* listed;
        const char* working;  // encoders whose probe succeeds
        HardwareEncoder expected;
    };
    // NVENC wins when both NVENC and VideoToolbox work. An encoder that is listed but fails its
    // probe counts as absent, and a working h264_qsv still gives None.
    const Case cases[] = {
        {"h264_nvenc h264_videotoolbox", "h264_nvenc h264_videotoolbox", HardwareEncoder::Nvenc},
        {"h264_nvenc h264_qsv h264_vaapi", "", HardwareEncoder::None},  // Debian's build without hardware
        {"h264_videotoolbox", "h264_videotoolbox", HardwareEncoder::VideoToolbox},
        {"h264_nvenc h264_videotoolbox", "h264_videotoolbox", HardwareEncoder::VideoToolbox},
        {"h264_qsv", "h264_qsv", HardwareEncoder::None},
    };
    for (const auto& c : cases) {
        test_support::TempDir bin;
        auto script = bin / "ffmpeg";
        {
            std::ofstream out(script);
            // The script prints the listed names for -encoders, and exits 0 for a probe only when
            // its arguments contain "-c:v <encoder> " with a trailing space, so one name cannot
            // match inside another.
            out << "#!/bin/sh\n"
                << "case \"$*\" in *-encoders*) echo ' V....D " << c.listed << "'; exit 0;; esac\n"
                << "for enc in " << c.working << "; do case \"$*\" in *\"-c:v $enc \"*) exit 0;; esac; done\n"
                << "exit 1\n";
        }
        ::chmod(script.c_str(), 0755);
        test_support::RecordingAppHandle app;
        // Detection runs the ffmpeg found in the app handle's executable folder.
        app.set_executable_dir(bin.path());
        auto info = detect_hardware_encoder_cmd(&app);
        EXPECT_EQ(info.encoder, c.expected) << c.listed << " / " << c.working;
        EXPECT_EQ(info.description, hardware_encoder_info(c.expected).description);
    }
    // Key order is encoder, description, max_concurrent; VideoToolbox allows 2 and software allows
    // 1.
    EXPECT_EQ(json::dump(to_json(hardware_encoder_info(HardwareEncoder::VideoToolbox))),
              R"json({"encoder":"VideoToolbox","description":"Apple VideoToolbox (3-6x faster)","max_concurrent":2})json");
    EXPECT_EQ(json::dump(to_json(hardware_encoder_info(HardwareEncoder::None))),
              R"json({"encoder":"None","description":"Software encoding (libx264)","max_concurrent":1})json");
}

// With the real ffmpeg beside the test program, detection names the first
// of NVENC and VideoToolbox that really encodes a frame into a file on this
// machine, and software encoding where neither does.
TEST(SettingsCommands, RealFfmpegDetectsTheEncoderThatReallyEncodesHere) {
    test_support::TempDir out;
    const auto ffmpeg = util::paths::executable_dir().value() / "ffmpeg";
    // Encodes one frame of the lavfi test source into a file. It counts as working only if ffmpeg
    // ran, exited successfully and left a non-empty file; the error_code form of file_size turns a
    // missing file into false instead of an exception.
    auto encodes = [&](const std::string& encoder) {
        const auto file = out / (encoder + ".mp4");
        auto ran = process::run(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=size=320x240:rate=25", "-frames:v", "1", "-c:v", encoder,
                                         file.string()});
        std::error_code ec;
        return ran && ran->status.success() && std::filesystem::file_size(file, ec) > 0 && !ec;
    };
    // NVENC is tried first, in the same order of preference the detection uses.
    const HardwareEncoder expected = encodes("h264_nvenc")          ? HardwareEncoder::Nvenc
                                     : encodes("h264_videotoolbox") ? HardwareEncoder::VideoToolbox
                                                                    : HardwareEncoder::None;
    test_support::RecordingAppHandle app;  // the ffmpeg beside the test binary
    EXPECT_EQ(detect_hardware_encoder_cmd(&app).encoder, expected);
}

TEST(QueueCommands, GetAllJobsAnswersTheStoredJobsOrTheStoreError) {
    AppFixture f;
    auto job = records::Job::new_with_type("/m/a.mov", 1, "p", records::ProcessingMode::Normal, false,
                                              records::JobType::Proxy, std::nullopt, std::nullopt);
    ASSERT_TRUE(f.state->db->lock()->insert_job(job));
    auto jobs = commands::queue::get_all_jobs(*f.state);
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 1u);
    EXPECT_EQ(jobs->front().id, job.id);
    ASSERT_TRUE(f.state->db->lock()->connection().execute("DROP TABLE jobs"));
    auto failed = commands::queue::get_all_jobs(*f.state);
    ASSERT_FALSE(failed);
    // After the table is dropped, the store's error is passed on behind a "Failed to get jobs:"
    // prefix.
    EXPECT_TRUE(failed.error().message.starts_with("Failed to get jobs: no such table: jobs")) << failed.error().message;
}
