/*
 * Tests the proxy encoder from both ends: the exact ffmpeg argument list for each hardware
 * encoder, where the ffmpeg program is looked up, encoder detection from ffmpeg's listing, real
 * encodes checked with mediainfo and progress events, the wording of each failure, and the proxy
 * length check. The real tools come from the test binary's folder through clips. A clips::Handle
 * pointing its executable folder at a temporary directory lets a case swap in a shell script as
 * ffmpeg, or have no ffmpeg at all.
 */
#include "ffmpeg/encoder.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clips.h"
#include "process/child.h"
#include "temp_dir.h"

namespace {

using config::settings::HardwareEncoder;
using ffmpeg::encoder::build_ffmpeg_args;

// Takes the first list by value, appends the second and returns the copy, so the fixed head, an
// encoder's middle and the fixed tail can be chained without touching the originals.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A Proxy job for the given source. encode_proxy puts the first 8 characters of this job's id into
// the proxy's name, as the streamable proxy test checks.
records::Job job_for(const std::filesystem::path& source) {
    return records::Job::new_with_type(source, 0, "project", records::ProcessingMode::Normal, false,
                                          records::JobType::Proxy, std::nullopt, std::nullopt);
}

// Each expected list is head + middle + tail, and the count is checked on its own as well. For
// None that is 2 + 14 + 9 = 25, for Nvenc and Qsv 2 + 12 + 9 = 23, and for VideoToolbox 2 + 10 + 9
// = 21. "-progress pipe:1" has ffmpeg write its progress to standard output.
TEST(BuildFfmpegArgs, GivesTheExactListForEachEncoder) {
    const std::vector<std::string> head{"-hide_banner", "-y"};
    const std::vector<std::string> tail{"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart",
                                        "-progress", "pipe:1", "/out/clip_proxy.mp4"};
    struct Case {
        HardwareEncoder encoder;
        std::vector<std::string> middle;
        std::size_t total;
    };
    const std::vector<Case> cases{
        {HardwareEncoder::Nvenc,
         {"-hwaccel", "cuda", "-i", "/in/clip.mov", "-c:v", "h264_nvenc", "-preset", "p4", "-cq", "23", "-vf",
          "scale=1280:720:flags=lanczos"},
         23},
        {HardwareEncoder::Qsv,
         {"-hwaccel", "qsv", "-i", "/in/clip.mov", "-c:v", "h264_qsv", "-preset", "medium", "-global_quality", "23",
          "-vf", "scale=1280:720:flags=lanczos"},
         23},
        {HardwareEncoder::VideoToolbox,
         {"-hwaccel", "videotoolbox", "-i", "/in/clip.mov", "-c:v", "h264_videotoolbox", "-b:v", "5M", "-vf",
          "scale=1280:720:flags=lanczos"},
         21},
        {HardwareEncoder::None,
         {"-i", "/in/clip.mov", "-c:v", "libx264", "-crf", "23", "-preset", "medium", "-profile:v", "high", "-vf",
          "scale=1280:720:flags=lanczos", "-pix_fmt", "yuv420p"},
         25},
    };
    for (const Case& c : cases) {
        auto args = build_ffmpeg_args("/in/clip.mov", "/out/clip_proxy.mp4", c.encoder);
        // Streaming the encoder's text names the failing case, since all cases share one test.
        EXPECT_EQ(args, joined(joined(head, c.middle), tail)) << config::settings::to_text(c.encoder);
        EXPECT_EQ(args.size(), c.total) << config::settings::to_text(c.encoder);
    }
}

TEST(BuildFfmpegArgs, InvalidUtf8InAPathBecomesTheReplacementCharacter) {
    auto args = build_ffmpeg_args("/in/cl\xFFip.mov", "/out/x.mp4", HardwareEncoder::None);
    // For HardwareEncoder::None the input path sits at index 3, after "-hide_banner", "-y" and
    // "-i". The lone 0xFF byte must come out as EF BF BD, the UTF-8 form of U+FFFD.
    EXPECT_EQ(args[3], "/in/cl\xEF\xBF\xBDip.mov");
}

// Both a plain file and a folder named ffmpeg beside the executable are taken, so only the name's
// presence counts there. An empty folder, or no executable folder at all, falls back to the bare
// name "ffmpeg".
TEST(GetFfmpegPath, PrefersTheOneBesideTheExecutable) {
    test_support::TempDir with_file;
    std::ofstream(with_file / "ffmpeg") << "";
    test_support::TempDir with_folder;
    std::filesystem::create_directory(with_folder / "ffmpeg");
    test_support::TempDir empty;

    struct Case {
        std::optional<std::filesystem::path> executable_dir;
        std::filesystem::path expected;
    };
    for (const Case& c : std::vector<Case>{
             {with_file.path(), with_file / "ffmpeg"},
             {with_folder.path(), with_folder / "ffmpeg"},
             {empty.path(), "ffmpeg"},
             {std::nullopt, "ffmpeg"},
         }) {
        clips::Handle handle(c.executable_dir);
        auto path = ffmpeg::encoder::get_ffmpeg_path(&handle);
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, c.expected);
    }
    // Without a handle: the folder of this very binary, where the build links it.
    EXPECT_EQ(ffmpeg::encoder::get_ffmpeg_path(nullptr).value(), clips::tools_dir() / "ffmpeg");
}

TEST(HasEncoderSupport, LooksForTheNameInTheListing) {
    clips::Handle real(clips::tools_dir());
    EXPECT_TRUE(ffmpeg::encoder::has_encoder_support("libx264", &real));
    EXPECT_TRUE(ffmpeg::encoder::has_encoder_support("aac", &real));
    // An empty encoder name counts as found in any listing.
    EXPECT_TRUE(ffmpeg::encoder::has_encoder_support("", &real));
    EXPECT_FALSE(ffmpeg::encoder::has_encoder_support("h264_no_such_encoder", &real));

    // A listing that ends with a failure status still counts.
    test_support::TempDir stub_dir;
    // The stub prints one listing line and then exits with status 1. my_encoder must still be
    // found, and libx264 must not, because that listing lacks it.
    clips::write_script(stub_dir / "ffmpeg", "echo ' V..... my_encoder  Stub'; exit 1");
    clips::Handle stub(stub_dir.path());
    EXPECT_TRUE(ffmpeg::encoder::has_encoder_support("my_encoder", &stub));
    EXPECT_FALSE(ffmpeg::encoder::has_encoder_support("libx264", &stub));

    // No ffmpeg anywhere reads as no encoder.
    test_support::TempDir empty;
    // PATH points at the same empty folder the handle uses, so no ffmpeg can be found either
    // beside the executable or on the system.
    clips::ScopedPath path(empty.path().string());
    clips::Handle none(empty.path());
    EXPECT_FALSE(ffmpeg::encoder::has_encoder_support("libx264", &none));
}

// Returns the given key of the first mediainfo track whose "@type" matches, or "" when no track or
// key matches. mediainfo's JSON holds these values as strings, hence the comparison with "1280"
// rather than 1280.
std::string track_value(const nlohmann::json& report, const std::string& type, const std::string& key) {
    for (const auto& track : report["media"]["track"]) {
        if (track.value("@type", "") == type) return track.value(key, "");
    }
    return "";
}

// The output folder cache/nested does not exist yet, so encode_proxy must create both levels. The
// name keeps the source's inner dot: "clip.final" + "_" + 8 id characters + "_proxy.mp4".
// IsStreamable "Yes" comes from the "+faststart" in the argument tail.
TEST(EncodeProxy, MakesAStreamable720pProxyWithRisingProgress) {
    test_support::TempDir dir;
    auto source = dir / "clip.final.mov";
    clips::make_clip(source);
    auto job = job_for(source);
    auto handle = std::make_shared<clips::Handle>(clips::tools_dir());

    // The handle is shared because job_progress_emitter keeps a shared pointer to it and emits
    // job-progress events through it.
    auto proxy = ffmpeg::encoder::encode_proxy(job, dir / "cache" / "nested", HardwareEncoder::None, handle.get(),
                                               ffmpeg::encoder::job_progress_emitter(handle, job.id));
    ASSERT_TRUE(proxy) << proxy.error().message;
    EXPECT_EQ(*proxy, dir / "cache" / "nested" / ("clip.final_" + job.id.substr(0, 8) + "_proxy.mp4"));

    auto info = process::run(clips::tools_dir() / "mediainfo", {"--Output=JSON", proxy->string()});
    ASSERT_TRUE(info && info->status.success());
    auto report = nlohmann::json::parse(info->stdout_bytes);
    EXPECT_EQ(track_value(report, "Video", "Width"), "1280");
    EXPECT_EQ(track_value(report, "Video", "Height"), "720");
    EXPECT_EQ(track_value(report, "Video", "Format"), "AVC");
    EXPECT_EQ(track_value(report, "Audio", "Format"), "AAC");
    EXPECT_EQ(track_value(report, "General", "IsStreamable"), "Yes");

    auto events = handle->events_named("job-progress");
    ASSERT_FALSE(events.empty());
    std::vector<double> values;
    for (const auto& event : events) {
        EXPECT_EQ(event.payload["id"], job.id);
        EXPECT_EQ(event.payload["status"], "encoding");
        values.push_back(event.payload["progress"].get<double>());
    }
    // Progress must never fall back, must start above 0 and must end at exactly 100.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_GT(values.front(), 0.0);
    EXPECT_EQ(values.back(), 100.0);
}

// ffmpeg reads a leading "concat:" as one of its protocols. Here a real file carries that name in
// the working directory, and the proxy must still be made from it.
TEST(EncodeProxy, ANameThatLooksLikeAProtocolIsReadAsAFile) {
    test_support::TempDir dir;
    clips::make_clip(dir / "concat:clip.mov");
    auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    clips::Handle handle(clips::tools_dir());
    auto proxy = ffmpeg::encoder::encode_proxy(job_for("concat:clip.mov"), "cache", HardwareEncoder::None, &handle,
                                               nullptr);
    // The working directory is restored before any ASSERT can leave the test early, so later tests
    // do not run inside the temporary folder.
    std::filesystem::current_path(saved);
    ASSERT_TRUE(proxy) << proxy.error().message;
    // The output folder was given as relative, yet the returned proxy path must be absolute.
    EXPECT_TRUE(proxy->is_absolute());
    EXPECT_TRUE(std::filesystem::exists(*proxy));
}

TEST(EncodeProxy, ReportsEachFailureClearly) {
    test_support::TempDir dir;
    auto empty = dir / "empty.mov";
    std::ofstream(empty) << "";
    auto garbage = dir / "garbage.mov";
    std::ofstream(garbage) << std::string(20000, '\x5a') << "this is not a video\n";
    auto clip = dir / "clip.mp4";
    clips::make_clip(clip);
    // The index at the end (ffmpeg's default): cut off with the second half.
    auto truncated = dir / "truncated.mp4";
    // Halving the default MP4 loses the index at its end, so ffmpeg cannot read the file at all.
    std::filesystem::copy_file(clip, truncated);
    std::filesystem::resize_file(truncated, std::filesystem::file_size(clip) / 2);
    // The index at the front survives the cut: the file still says 6 s but
    // holds pictures for about 3.
    auto indexed = dir / "indexed.mp4";
    clips::make_media({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000", "-t", "6", "-c:v", "libx264", "-preset", "ultrafast",
                       "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-movflags", "+faststart", indexed.string()});
    // With "+faststart" the index sits at the front and survives the cut, so the file claims 6 s.
    // The encode succeeds but comes out short, which the length check must refuse.
    std::filesystem::resize_file(indexed, std::filesystem::file_size(indexed) / 2);
    // Sound only, under a video file's name.
    auto audio_only = dir / "interview.mov";
    clips::make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:a", "aac",
                       audio_only.string()});
    // "blocked" is a regular file, so creating blocked/sub beneath it fails with the system's "Not
    // a directory".
    std::ofstream(dir / "blocked") << "";

    const std::string invalid_data = "Invalid data found when processing input";
    struct Case {
        std::string name;
        std::filesystem::path source;
        HardwareEncoder encoder;
        std::optional<std::string> stub;  // an ffmpeg script in place of the real one
        std::filesystem::path output_folder;
        std::string expected_start;
        // None: the message is exactly expected_start; empty: any reason follows.
        std::optional<std::string> expected_end;
    };
    const std::vector<Case> cases{
        // ffmpeg's own reason holds no "error": its last line is the reason.
        {"empty file", empty, HardwareEncoder::None, std::nullopt, dir / "out", "FFmpeg failed with exit code 1: ",
         invalid_data},
        {"garbage", garbage, HardwareEncoder::None, std::nullopt, dir / "out", "FFmpeg failed with exit code 1: ",
         invalid_data},
        {"truncated file", truncated, HardwareEncoder::None, std::nullopt, dir / "out",
         "FFmpeg failed with exit code 1: ", invalid_data},
        {"truncated file whose index survived", indexed, HardwareEncoder::None, std::nullopt, dir / "out",
         "The proxy is ", " s long but the source is 6.00 s: the source is probably truncated"},
        {"audio only", audio_only, HardwareEncoder::None, std::nullopt, dir / "out",
         "The source has no video stream to make a proxy from", std::nullopt},
        // The detection probes first; a listed encoder without its device fails here.
        {"hardware encoder without the hardware", clip, HardwareEncoder::Nvenc, std::nullopt, dir / "out",
         "FFmpeg failed with exit code 1: ", ""},
        {"no error lines", clip, HardwareEncoder::None,
         "echo 'nothing to see' >&2; echo 'last word' >&2; echo '' >&2; exit 3", dir / "out",
         "FFmpeg failed with exit code 3: last word", std::nullopt},
        {"only error lines are kept", clip, HardwareEncoder::None,
         "echo 'fine' >&2; echo 'Error opening input' >&2; echo 'an error here' >&2; echo 'done' >&2; exit 2",
         dir / "out", "FFmpeg failed with exit code 2: Error opening input\nan error here\n", std::nullopt},
        // Nothing printed at all: nothing to quote.
        {"ended by a signal", clip, HardwareEncoder::None, "kill -KILL $$", dir / "out",
         "FFmpeg failed with exit code -1: ", std::nullopt},
        {"success without a file", clip, HardwareEncoder::None, "exit 0", dir / "out", "Output file was not created", std::nullopt},
        {"output folder cannot be made", clip, HardwareEncoder::None, std::nullopt, dir / "blocked" / "sub",
         "Not a directory", std::nullopt},
    };
    // Each case gets a fresh tools folder holding either the stub script or a symlink to the real
    // ffmpeg, so one case's stub never leaks into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tools;
        if (c.stub) {
            clips::write_script(tools / "ffmpeg", *c.stub);
        } else {
            clips::link_tool(tools.path(), "ffmpeg");
        }
        clips::Handle handle(tools.path());
        auto result = ffmpeg::encoder::encode_proxy(job_for(c.source), c.output_folder, c.encoder, &handle, nullptr);
        ASSERT_FALSE(result);
        const std::string& message = result.error().message;
        // With no expected end the message must match exactly. Otherwise it must start and end as
        // given and be strictly longer than both parts together. So even with an empty end, at
        // least one character of reason must follow "FFmpeg failed with exit code 1: ".
        if (!c.expected_end) {
            EXPECT_EQ(message, c.expected_start);
        } else {
            EXPECT_TRUE(message.starts_with(c.expected_start)) << message;
            EXPECT_TRUE(message.ends_with(*c.expected_end)) << message;
            EXPECT_GT(message.size(), c.expected_start.size() + c.expected_end->size()) << message;
        }
    }
}

// A proxy may end up to 1 s or 2 % before its source; more than both is a
// source that could not be read to its end.
TEST(EncodeProxy, AProxyMuchShorterThanItsSourceIsRefused) {
    using ffmpeg::encoder::check_proxy_length;
    using ms = std::chrono::milliseconds;
    struct Case {
        std::optional<ms> source;
        std::optional<ms> proxy;
        bool accepted;
    };
    // A proxy is refused only when its shortfall exceeds both 1 s and 2 % of the source. For 6000
    // ms, 2 % is 120 ms, so the 1000 ms shortfall passes and 1010 ms fails. For 100000 ms, 2 % is
    // 2000 ms, so 2000 passes and 2010 fails. A missing duration on either side, zero lengths, or
    // a proxy longer than its source are all accepted.
    const std::vector<Case> cases{
        {ms(6000), ms(6000), true},    {ms(6000), ms(5000), true},    {ms(6000), ms(4990), false},
        {ms(100000), ms(98000), true}, {ms(100000), ms(97990), false}, {ms(6000), std::nullopt, true},
        {std::nullopt, ms(10), true},  {ms(0), ms(0), true},           {ms(6000), ms(7000), true},
    };
    for (const auto& c : cases) {
        auto checked = check_proxy_length(c.source, c.proxy);
        EXPECT_EQ(checked.has_value(), c.accepted)
            << (c.source ? c.source->count() : -1) << " / " << (c.proxy ? c.proxy->count() : -1);
    }
    // Durations are printed in seconds with two decimals: 3020 ms reads "3.02" and 6000 ms reads
    // "6.00".
    EXPECT_EQ(check_proxy_length(ms(6000), ms(3020)).error().message,
              "The proxy is 3.02 s long but the source is 6.00 s: the source is probably truncated");
}

}  // namespace
