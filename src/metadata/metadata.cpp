/*
 * Builds a mediainfo-shaped JSON report for a source file. extract_metadata first runs the
 * mediainfo binary found beside the executable with --Output=JSON under a time limit and returns
 * its parsed output. On any failure it logs the reason and runs ffmpeg over the file instead.
 * report_from_ffmpeg_banner then turns ffmpeg's standard error banner into a small report with the
 * same media.track layout. Both paths pass the source as an absolute UTF-8 path, run their program
 * through process::Child, and report problems as util::Result errors.
 */
#include "metadata/metadata.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include <re2/re2.h>

#include "ffmpeg/encoder.h"
#include "json/node.h"
#include "process/child.h"
#include "util/debug_text.h"
#include "util/log.h"
#include "util/text.h"

namespace metadata {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::metadata"); }

// Log form of a path: the native bytes are decoded lossily to UTF-8, then quoted with escapes.
std::string quoted(const std::filesystem::path& path) {
    return util::debug::quoted(util::text::to_utf8_lossy(path.native()));
}

// A relative name such as "-x.mov" must never be read as an option.
std::filesystem::path absolute_path(const std::filesystem::path& path) {
    std::error_code ec;
    // When the path cannot be made absolute, it is used as given rather than failing the call.
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}

// Parses the whole text as a double. Anything unparsed, trailing or out of range yields 0.0, e.g.
// "12a" gives 0.0, not 12.
double to_double(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0.0;
}

// Parses the whole text as an unsigned 32-bit decimal. Trailing characters or a value above
// 4294967295 give none.
std::optional<std::uint32_t> to_u32(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

util::Result<nlohmann::json> mediainfo_report(const std::filesystem::path& source, const base::AppHandle* app,
                                              std::chrono::milliseconds limit) {
    // The folder comes from the app handle when one is given, otherwise from util::paths. An empty
    // result fails exactly like a missing binary.
    auto folder = app != nullptr ? app->executable_dir() : util::paths::executable_dir();
    std::error_code ec;
    if (!folder || !std::filesystem::exists(*folder / "mediainfo", ec)) {
        return util::fail("mediainfo binary not found. Please ensure it is bundled correctly.");
    }
    auto mediainfo = *folder / "mediainfo";
    logger()->debug("Using bundled mediainfo: {}", mediainfo.string());
    logger()->debug("Using mediainfo at: {}", quoted(mediainfo));

    // A path that cannot be expressed as UTF-8 fails here, before any process is started.
    auto path = util::text::path_to_utf8(absolute_path(source));
    if (!path) return util::fail("Invalid file path");

    auto child = process::Child::spawn({.program = mediainfo, .args = {"--Output=JSON", *path}});
    if (!child) return util::fail(child.error().context("Failed to run mediainfo"));
    // Three outcomes: an error, none (still running when the limit passed), or the exit status.
    auto ended = child->wait_for(limit);
    if (!ended) return util::fail(ended.error().context("Failed to check mediainfo status"));
    if (!*ended) {
        // The destructor reaps it; the kill only has to happen now.
        child->kill();
        // The limit is truncated to whole seconds for the message, e.g. 30000 ms gives 30 and 1500
        // ms gives 1.
        return util::fail("Metadata extraction timed out after {} seconds",
                          std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    }
    const process::ExitStatus& status = **ended;
    // A non-zero exit or death by signal fails with mediainfo's standard error text.
    if (!status.success()) {
        return util::fail("mediainfo failed: {}", util::text::to_utf8_lossy(child->stderr_bytes()));
    }
    // No line handler was given, so standard output was kept whole. It is read lossily as UTF-8
    // before parsing.
    auto node = json::parse(util::text::to_utf8_lossy(child->stdout_bytes()));
    if (!node) return util::fail(node.error().context("Failed to parse mediainfo JSON"));
    logger()->info("Metadata extracted successfully via mediainfo");
    return node->to_value();
}

nlohmann::json report_from_ffmpeg_banner(std::string_view text) {
    // Only the input's description counts: after it ffmpeg describes its own
    // null output, whose audio stream would otherwise count as one more track.
    for (std::string_view marker : {"\nStream mapping:", "\nOutput #"}) {
        // Each marker cuts the text at its first occurrence, so whichever marker appears earlier
        // in the text decides the final end.
        if (auto at = text.find(marker); at != std::string_view::npos) text = text.substr(0, at);
    }
    // Compiled per call: a report is made once per source file.
    RE2 duration_pattern(R"(Duration:\s*(\d{2}):(\d{2}):(\d{2})\.(\d+))");
    RE2 timecode_pattern(R"(timecode\s*:\s*(\d{2}:\d{2}:\d{2}[;:]\d{2}))");
    RE2 video_pattern(R"(Stream\s+#\d+:\d+.*?:\s*Video:\s*(\w+).*?,\s*(\d+)x(\d+))");
    RE2 frame_rate_pattern(R"((\d+\.?\d*)\s*(?:fps|tbr))");
    RE2 audio_pattern(R"(Stream\s+#\d+:\d+.*?:\s*Audio:\s*(\w+))");

    nlohmann::json general = {{"@type", "General"}};
    re2::StringPiece h, m, s, f;
    // E.g. "Duration: 00:01:30.50" gives 0*3600 + 1*60 + 30 + 0.50 = 90.5, stored as "90.500". The
    // fraction is read as "0." plus its digits, so any number of digits works.
    if (RE2::PartialMatch(text, duration_pattern, &h, &m, &s, &f)) {
        double seconds = to_double(h) * 3600 + to_double(m) * 60 + to_double(s) + to_double("0." + std::string(f));
        general["Duration"] = fmt::format("{:.3f}", seconds);
    }
    std::string timecode;
    // Only the first timecode in the trimmed text is taken, kept as text with its ':' or ';'
    // separator.
    if (RE2::PartialMatch(text, timecode_pattern, &timecode)) general["TimeCode_FirstFrame"] = timecode;

    nlohmann::json tracks = nlohmann::json::array({general});

    std::string codec;
    re2::StringPiece width, height;
    // Only the first video stream is read. Format always comes from the matched codec word, while
    // Width or Height is left out when it does not fit in 32 bits.
    if (RE2::PartialMatch(text, video_pattern, &codec, &width, &height)) {
        nlohmann::json video = {{"@type", "Video"}, {"Format", codec}};
        if (auto w = to_u32(width)) video["Width"] = std::to_string(*w);
        if (auto v = to_u32(height)) video["Height"] = std::to_string(*v);
        std::string rate;
        // The rate is the first number followed by "fps" or "tbr" anywhere in the trimmed text,
        // kept as written.
        if (RE2::PartialMatch(text, frame_rate_pattern, &rate)) video["FrameRate"] = rate;
        tracks.push_back(std::move(video));
    }

    re2::StringPiece rest(text);
    std::string audio_codec;
    bool first = true;
    // FindAndConsume moves rest past each match, so each audio stream adds one track. Only the
    // first audio track carries a Format.
    while (RE2::FindAndConsume(&rest, audio_pattern, &audio_codec)) {
        nlohmann::json audio = {{"@type", "Audio"}};
        if (first) audio["Format"] = audio_codec;
        first = false;
        tracks.push_back(std::move(audio));
    }
    // Same nesting as mediainfo's report: media.track is an array whose first entry is always the
    // General track.
    return nlohmann::json{{"media", {{"track", std::move(tracks)}}}};
}

util::Result<nlohmann::json> ffmpeg_report(const std::filesystem::path& source, const base::AppHandle* app) {
    auto ffmpeg = ffmpeg::encoder::get_ffmpeg_path(app);
    if (!ffmpeg) return util::fail(ffmpeg.error());
    logger()->debug("Using ffmpeg for metadata at: {}", quoted(*ffmpeg));

    auto path = util::text::path_to_utf8(absolute_path(source));
    if (!path) return util::fail("Invalid file path");

    // ffmpeg decodes the whole file into its null output; its exit status
    // says nothing the banner does not.
    auto output = process::run(*ffmpeg, {"-i", *path, "-hide_banner", "-f", "null", "-"});
    if (!output) return util::fail(output.error().context("Failed to run ffmpeg"));

    // The report is built from standard error whatever the exit status. A run that printed no
    // banner yields only a General track holding just its @type.
    auto report = report_from_ffmpeg_banner(util::text::to_utf8_lossy(output->stderr_bytes));
    logger()->info("Metadata extracted via ffmpeg fallback");
    return report;
}

util::Result<nlohmann::json> extract_metadata(const std::filesystem::path& source, const base::AppHandle* app,
                                              std::chrono::milliseconds mediainfo_limit) {
    logger()->info("Extracting metadata from: {}", quoted(source));
    auto report = mediainfo_report(source, app, mediainfo_limit);
    // A mediainfo report is returned as is. Its failure reason is logged only at info level before
    // ffmpeg is tried.
    if (report) return report;
    logger()->info("mediainfo failed, falling back to ffmpeg: {}", report.error().message);

    auto fallback = ffmpeg_report(source, app);
    if (fallback) return fallback;
    // Only the ffmpeg error is logged here; the caller gets one fixed message.
    logger()->error("All metadata extraction methods failed. ffmpeg error: {}", fallback.error().message);
    return util::fail("All metadata extraction methods failed");
}

}  // namespace metadata
