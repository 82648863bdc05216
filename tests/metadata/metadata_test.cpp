/*
 * Checks metadata extraction, which asks mediainfo for its JSON report and, when that fails,
 * builds a report of the same media/track shape from the banner ffmpeg prints. Each test points a
 * Handle at a tools directory holding the real tools or stub scripts, so each kind of mediainfo
 * failure can be staged. The banner parser is checked on fixed texts, the rest on a clip made
 * fresh for each test: mediainfo output passing through unchanged, each failure's reason and
 * fallback, a time limit that kills and reaps a stuck mediainfo, inputs that are not videos, and
 * failure only when neither tool runs.
 */
#include "metadata/metadata.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "../ffmpeg/clips.h"
#include "process/child.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The processes this one started that are still there, zombies included.
std::vector<pid_t> own_children() {
    std::vector<pid_t> out;
    std::error_code ec;
    // Reads each numeric /proc entry; an error from the directory iterator ends the scan with what
    // was found so far.
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // ended meanwhile
        // The command name sits in parentheses and may itself hold spaces or ')', so the fields
        // are read after the last ')': state first, then parent id.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        // Only entries whose parent is this process count; a zombie still has a stat file, so
        // unreaped children show up too.
        if (fields >> state >> parent && parent == ::getpid()) out.push_back(std::stoi(name));
    }
    return out;
}

// What ffmpeg 5.1 prints for a .mov with one video and two audio streams,
// followed by the description of its own null output.
const std::string kVideoTwoAudio = R"(Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'two.mov':
  Metadata:
    major_brand     : qt
  Duration: 00:01:02.03, start: 0.000000, bitrate: 5000 kb/s
  Stream #0:0(und): Video: h264 (High), yuv420p(tv, bt709), 1920x1080 [SAR 1:1 DAR 16:9], 5000 kb/s, 29.97 fps, 29.97 tbr, 90k tbn (default)
    Metadata:
      timecode        : 01:00:00;00
  Stream #0:1[0x2]: Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp, 192 kb/s (default)
  Stream #0:2[0x3]: Audio: pcm_s24le (in24 / 0x34326E69), 48000 Hz, stereo, s32, 2304 kb/s
Stream mapping:
  Stream #0:0 -> #0:0 (h264 (native) -> wrapped_avframe (native))
  Stream #0:1 -> #0:1 (aac (native) -> pcm_s16le (native))
Output #0, null, to 'pipe:':
  Stream #0:0: Video: wrapped_avframe, yuv420p(progressive), 1920x1080, q=2-31, 200 kb/s, 29.97 fps, 29.97 tbn (default)
  Stream #0:1: Audio: pcm_s16le, 48000 Hz, stereo, s16, 1536 kb/s (default)
)";

// Its Chapter line mentions fps outside any stream, which must not become a frame rate.
const std::string kAudioOnly = R"(Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.m4a':
  Duration: 00:00:01.00, start: 0.000000, bitrate: 79 kb/s
  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 70 kb/s (default)
  Chapter at 25 fps
Stream mapping:
  Stream #0:0 -> #0:0 (aac (native) -> pcm_s16le (native))
Output #0, null, to 'pipe:':
  Stream #0:0: Audio: pcm_s16le, 44100 Hz, mono, s16, 705 kb/s (default)
)";

// Expected texts list keys sorted because nlohmann::json objects dump sorted, which puts @type
// first. Duration 00:01:02.03 becomes 62.030 seconds and 00:00:02.0005 rounds to 2.001; the Output
// section's streams add no tracks, so the first banner gives one video and two audio tracks.
TEST(ReportFromFfmpegBanner, BuildsTheTracksInMediainfoShape) {
    struct Case {
        std::string name;
        std::string banner;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"video and two audio streams", kVideoTwoAudio,
         R"({"media":{"track":[{"@type":"General","Duration":"62.030","TimeCode_FirstFrame":"01:00:00;00"},)"
         R"({"@type":"Video","Format":"h264","FrameRate":"29.97","Height":"1080","Width":"1920"},)"
         R"({"@type":"Audio","Format":"aac"},{"@type":"Audio"}]}})"},
        {"audio only: a frame rate elsewhere is not reported", kAudioOnly,
         R"({"media":{"track":[{"@type":"General","Duration":"1.000"},{"@type":"Audio","Format":"aac"}]}})"},
        {"nothing recognisable", "moov atom not found\nInvalid data found when processing input\n",
         R"({"media":{"track":[{"@type":"General"}]}})"},
        {"every fraction digit counts", "  Duration: 00:00:02.0005, start: 0.0",
         R"({"media":{"track":[{"@type":"General","Duration":"2.001"}]}})"},
        {"a size too large for 32 bits is left out",
         "  Stream #0:0: Video: prores, yuv422p10le, 99999999999x720, 25 tbr\n",
         R"({"media":{"track":[{"@type":"General"},{"@type":"Video","Format":"prores","FrameRate":"25","Height":"720"}]}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(metadata::report_from_ffmpeg_banner(c.banner).dump(), c.expected) << c.name;
    }
}

// dir_ is declared before clip_, so it exists when clip_ is built from it; make_clip writes a
// fresh clip for each test.
class MetadataTest : public ::testing::Test {
protected:
    void SetUp() override { clips::make_clip(clip_); }

    test_support::TempDir dir_;
    std::filesystem::path clip_ = dir_ / "clip.mov";
};

// The report must equal mediainfo's own JSON for the clip, parsed; track 1 is the video, 320 wide.
TEST_F(MetadataTest, MediainfoReportComesBackAsPrinted) {
    clips::Handle handle(clips::tools_dir());
    auto report = metadata::extract_metadata(clip_, &handle);
    ASSERT_TRUE(report) << report.error().message;

    auto direct = process::run(clips::tools_dir() / "mediainfo", {"--Output=JSON", clip_.string()});
    ASSERT_TRUE(direct && direct->status.success());
    EXPECT_EQ(*report, nlohmann::json::parse(direct->stdout_bytes));
    EXPECT_EQ((*report)["media"]["track"][1]["Width"], "320");
}

// Each case builds a tools directory with a stub mediainfo, or none, and ffmpeg linked in;
// mediainfo_report must fail with that case's reason, and extract_metadata must then give the
// banner-based report of the 1 s, 320x240, 25 fps clip. A stub killed by a signal prints nothing,
// so its reason is the bare prefix.
TEST_F(MetadataTest, EveryMediainfoFailureHasItsReasonAndFallsBackToFfmpeg) {
    struct Case {
        std::string name;
        std::optional<std::string> stub;  // none: no mediainfo at all
        std::string reason;
    };
    const std::vector<Case> cases{
        {"missing", std::nullopt, "mediainfo binary not found. Please ensure it is bundled correctly."},
        {"failure exit", "echo 'cannot open' >&2; exit 1", "mediainfo failed: cannot open\n"},
        {"killed", "kill -KILL $$", "mediainfo failed: "},
        {"empty output", "exit 0", "Failed to parse mediainfo JSON: EOF while parsing a value at line 1 column 0"},
        {"trailing text", "echo '{} x'", "Failed to parse mediainfo JSON: trailing characters at line 1 column 4"},
    };
    const std::string expected_fallback =
        R"({"media":{"track":[{"@type":"General","Duration":"1.000"},)"
        R"({"@type":"Video","Format":"h264","FrameRate":"25","Height":"240","Width":"320"},)"
        R"({"@type":"Audio","Format":"aac"}]}})";
    for (const Case& c : cases) {
        test_support::TempDir tools;
        if (c.stub) clips::write_script(tools / "mediainfo", *c.stub);
        clips::link_tool(tools.path(), "ffmpeg");
        clips::Handle handle(tools.path());

        auto attempt = metadata::mediainfo_report(clip_, &handle, metadata::kMediainfoTimeLimit);
        ASSERT_FALSE(attempt) << c.name;
        EXPECT_EQ(attempt.error().message, c.reason) << c.name;

        auto report = metadata::extract_metadata(clip_, &handle);
        ASSERT_TRUE(report) << c.name << ": " << report.error().message;
        EXPECT_EQ(report->dump(), expected_fallback) << c.name;
    }
}

TEST_F(MetadataTest, AMediainfoPastItsTimeLimitIsKilledAndReaped) {
    test_support::TempDir tools;
    // The stub writes its process id and then execs sleep, so that id is the sleeping process the
    // limit must end.
    clips::write_script(tools / "mediainfo", "echo $$ > \"" + (tools / "pid").string() + "\"; exec sleep 60");
    clips::link_tool(tools.path(), "ffmpeg");
    clips::Handle handle(tools.path());

    auto attempt = metadata::mediainfo_report(clip_, &handle, 1s);
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error().message, "Metadata extraction timed out after 1 seconds");
    // Killed and reaped: nothing this process started is left, not even a
    // zombie. This holds also where a busy machine let the limit pass before
    // the stub could note its process id; where it did, that one is gone.
    EXPECT_EQ(own_children(), std::vector<pid_t>{}) << "mediainfo stub still there";
    // The pid file stays empty if the kill came before the stub wrote it, leaving stub at 0 and
    // skipping the probe; kill with signal 0 only checks that the process exists, so nonzero means
    // it is gone.
    pid_t stub = 0;
    std::ifstream(tools / "pid") >> stub;
    if (stub > 0) {
        EXPECT_NE(::kill(stub, 0), 0) << "mediainfo stub still there";
    }

    // With the same 1 s limit the whole extraction still succeeds through the ffmpeg fallback.
    auto report = metadata::extract_metadata(clip_, &handle, 1s);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ((*report)["media"]["track"][1]["Format"], "h264");
}

// mediainfo output need not be an object: it passes through as parsed, and dump sorts keys, so a
// comes before b.
TEST_F(MetadataTest, AnyJsonValueFromMediainfoPassesThrough) {
    test_support::TempDir tools;
    clips::write_script(tools / "mediainfo", "echo '[1, \"two\", {\"b\": 1, \"a\": null}]'");
    clips::Handle handle(tools.path());
    auto report = metadata::extract_metadata(clip_, &handle);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->dump(), R"([1,"two",{"a":null,"b":1}])");
}

TEST_F(MetadataTest, InputsThatAreNotVideosStillGetAReport) {
    auto text_file = dir_ / "notes.mov";
    std::ofstream(text_file) << "this is not a video\n";
    auto truncated = dir_ / "truncated.mov";
    std::filesystem::copy_file(clip_, truncated);
    // Half the clip's size cuts it in the middle.
    std::filesystem::resize_file(truncated, std::filesystem::file_size(clip_) / 2);

    test_support::TempDir only_ffmpeg;
    clips::link_tool(only_ffmpeg.path(), "ffmpeg");
    // With the full tools and with ffmpeg alone, each bad input must still yield a report whose
    // first track is General.
    for (const auto& tools : {clips::tools_dir(), only_ffmpeg.path()}) {
        clips::Handle handle(tools);
        for (const auto& source : {text_file, truncated}) {
            auto report = metadata::extract_metadata(source, &handle);
            ASSERT_TRUE(report) << source << " with " << tools;
            EXPECT_EQ((*report)["media"]["track"][0]["@type"], "General") << source << " with " << tools;
        }
    }
}

// The Handle names an empty directory, which ScopedPath is also given, so ffmpeg_report fails to
// run and extract_metadata reports that every method failed.
TEST_F(MetadataTest, FailsOnlyWhenNeitherProgramCanRun) {
    test_support::TempDir empty;
    clips::ScopedPath path(empty.path().string());
    clips::Handle none(empty.path());
    auto fallback = metadata::ffmpeg_report(clip_, &none);
    ASSERT_FALSE(fallback);
    EXPECT_TRUE(fallback.error().message.starts_with("Failed to run ffmpeg: ")) << fallback.error().message;

    auto report = metadata::extract_metadata(clip_, &none);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, "All metadata extraction methods failed");
}

// The 0xFF byte makes the name invalid UTF-8; each attempt refuses it with its own message, and
// together they give the generic failure.
TEST_F(MetadataTest, APathThatIsNotUtf8IsRefusedByBothAttempts) {
    auto odd = dir_ / "cl\xFFip.mov";
    std::filesystem::copy_file(clip_, odd);
    clips::Handle handle(clips::tools_dir());
    EXPECT_EQ(metadata::mediainfo_report(odd, &handle, 1s).error().message, "Invalid file path");
    EXPECT_EQ(metadata::ffmpeg_report(odd, &handle).error().message, "Invalid file path");
    EXPECT_EQ(metadata::extract_metadata(odd, &handle).error().message, "All metadata extraction methods failed");
}

}  // namespace
