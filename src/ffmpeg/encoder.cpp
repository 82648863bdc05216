/*
 * Finds ffmpeg, builds the argument list of one proxy encode, probes whether an encoder really
 * works (cached per ffmpeg path and encoder name) and runs the encode as a child process.
 * encode_proxy gives the child two line readers: standard error feeds a shared progress parser,
 * which learns the total length, and a StderrWatch; standard output feeds a local parser that
 * reports percentages and copies the total over from the shared one. The calling thread polls the
 * child every 100 ms and stops it when the input has no picture or a stop is asked. After exit the
 * status, the output file and the proxy's length are checked in that order. encode_with_fallback
 * repeats a failed hardware run once in software.
 */
#include "ffmpeg/encoder.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "ffmpeg/progress.h"
#include "process/child.h"
#include "records/events.h"
#include "records/proxy_name.h"
#include "util/debug_text.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/paths.h"
#include "util/text.h"

namespace ffmpeg::encoder {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::ffmpeg::encoder"); }

// Returned both when the encode is stopped early and when it is found after ffmpeg exits.
constexpr std::string_view kNoVideoStream = "The source has no video stream to make a proxy from";
// How often the encode looks whether ffmpeg found a picture in the input.
constexpr std::chrono::milliseconds kInputCheckInterval{100};
// A proxy may end this much before its source (rounding, a last frame).
constexpr std::chrono::milliseconds kShortProxyTolerance{1000};
// Percent of the source's length a proxy may miss, used alongside kShortProxyTolerance; the larger
// of the two allowances applies.
constexpr int kShortProxyPercent = 2;

std::string path_text(const std::filesystem::path& path) { return util::text::to_utf8_lossy(path.native()); }

// An absolute path can never be read by ffmpeg as an option ("-x") or as a
// protocol ("concat:", "http:").
std::filesystem::path absolute_path(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    // When the absolute form cannot be made, the path is passed on as given.
    return ec ? path : absolute;
}

// What the encode learns from ffmpeg's standard error besides the error
// lines: whether the input has a picture, and the last line that says
// something (ffmpeg's reason for a failure often holds no "error").
class StderrWatch {
public:
    // Called for each standard error line on the reader thread. The input section runs from "Input
    // #" to "Stream mapping:" or "Output #". If no non-cover video stream line appeared inside it,
    // the flag is raised when the section closes.
    void feed(std::string_view line) {
        // Statistics overwrite themselves with carriage returns.
        if (auto cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
        // Only the text after the last carriage return counts, so "frame= 10 ...\rInput #0" is
        // read as "Input #0".
        line = util::text::trim(line);
        if (line.starts_with("Input #")) {
            in_input_ = true;
        } else if (in_input_ && (line.starts_with("Stream mapping:") || line.starts_with("Output #"))) {
            in_input_ = false;
            // Once raised, the flag is never lowered.
            if (!input_has_video_) input_without_video_.store(true);
        } else if (in_input_ && RE2::PartialMatch(line, video_stream_) &&
                   line.find("(attached pic)") == std::string_view::npos) {
            // Cover art is a still in a video stream; it makes no proxy.
            input_has_video_ = true;
        }
        // Progress statistics and ffmpeg's closing "Conversion failed!" are skipped, so the line
        // kept is the one that gives the reason.
        if (!line.empty() && !line.starts_with("frame=") && !line.starts_with("size=") &&
            line != "Conversion failed!") {
            last_line_ = std::string(line);
        }
    }

    // Set from ffmpeg's reader thread once the input is described.
    bool input_without_video() const { return input_without_video_.load(); }
    const std::string& last_line() const { return last_line_; }

private:
    // Matches a stream description such as "Stream #0:0(und): Video: h264 ..." at the start of the
    // trimmed line.
    RE2 video_stream_{R"(^Stream #\d+:\d+.*?: Video: )"};
    bool in_input_ = false;
    bool input_has_video_ = false;
    // Atomic because encode_proxy's waiting thread polls it while the reader thread writes it.
    std::atomic<bool> input_without_video_{false};
    std::string last_line_;
};

}  // namespace

util::Result<std::filesystem::path> get_ffmpeg_path(const base::AppHandle* app) {
    // With no handle, the process's own executable folder is asked; when neither yields a folder,
    // the search path is used.
    auto folder = app != nullptr ? app->executable_dir() : util::paths::executable_dir();
    if (folder) {
        auto bundled = *folder / "ffmpeg";
        std::error_code ec;
        // An error while checking reads as "not there".
        if (std::filesystem::exists(bundled, ec)) {
            logger()->debug("Using bundled ffmpeg: {}", bundled.string());
            return bundled;
        }
        logger()->warn("Bundled ffmpeg not found at: {}", bundled.string());
    }
    logger()->debug("Falling back to system ffmpeg in PATH");
    // A bare name is left for the process spawn to look up on the search path.
    return std::filesystem::path("ffmpeg");
}

std::vector<std::string> build_ffmpeg_args(const std::filesystem::path& input, const std::filesystem::path& output,
                                           HardwareEncoder encoder) {
    // "-y" lets a proxy left by an earlier attempt be overwritten without ffmpeg stopping to ask.
    std::vector<std::string> args{"-hide_banner", "-y"};
    const std::string in = path_text(input);
    // Every encoder gets the same filter, so each proxy is scaled to 1280x720 with lanczos.
    const std::string scale = "scale=1280:720:flags=lanczos";
    switch (encoder) {
        case HardwareEncoder::Nvenc:
            // The hardware decoding options come before "-i" because ffmpeg applies options to the
            // file that follows them.
            args.insert(args.end(), {"-hwaccel", "cuda", "-i", in, "-c:v", "h264_nvenc", "-preset", "p4", "-cq", "23",
                                     "-vf", scale});
            break;
        case HardwareEncoder::Qsv:
            args.insert(args.end(), {"-hwaccel", "qsv", "-i", in, "-c:v", "h264_qsv", "-preset", "medium",
                                     "-global_quality", "23", "-vf", scale});
            break;
        case HardwareEncoder::VideoToolbox:
            args.insert(args.end(), {"-hwaccel", "videotoolbox", "-i", in, "-c:v", "h264_videotoolbox", "-b:v", "5M",
                                     "-vf", scale});
            break;
        case HardwareEncoder::None:
            // Only the software path sets the H.264 profile and forces 4:2:0 pixels.
            args.insert(args.end(), {"-i", in, "-c:v", "libx264", "-crf", "23", "-preset", "medium", "-profile:v",
                                     "high", "-vf", scale, "-pix_fmt", "yuv420p"});
            break;
    }
    // "-progress pipe:1" writes key=value reports to standard output, which encode_proxy's output
    // reader parses; the output path must be the last argument.
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-progress", "pipe:1",
                             path_text(output)});
    return args;
}

bool has_encoder_support(std::string_view encoder, const base::AppHandle* app) {
    auto ffmpeg = get_ffmpeg_path(app);
    if (!ffmpeg) {
        logger()->warn("Could not get ffmpeg path: {}", ffmpeg.error().message);
        return false;
    }
    auto output = process::run(*ffmpeg, {"-hide_banner", "-encoders"});
    if (!output) return false;
    // The exit status does not matter: a listing is a listing.
    return util::text::to_utf8_lossy(output->stdout_bytes).find(encoder) != std::string::npos;
}

bool encoder_works(std::string_view encoder, const base::AppHandle* app) {
    if (!has_encoder_support(encoder, app)) return false;
    auto program = get_ffmpeg_path(app);
    if (!program) return false;
    // The probe encodes one 256x256 black frame from lavfi and throws the result away in the null
    // muxer; only errors are printed.
    auto child = process::Child::spawn(process::Command{
        *program,
        {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=black:s=256x256:d=0.1", "-frames:v", "1",
         "-c:v", std::string(encoder), "-f", "null", "-"},
        nullptr,
        nullptr});
    if (!child) {
        logger()->debug("Encoder probe for {} could not start: {}", encoder, child.error().message);
        return false;
    }
    auto status = child->wait_for(std::chrono::seconds(10));
    // A failed wait, or no exit within 10 s, ends in a kill and a reap so no child is left behind.
    if (!status || !*status) {
        child->kill();
        (void)child->wait();
        logger()->warn("Encoder probe for {} did not finish in time", encoder);
        return false;
    }
    bool works = (*status)->success();
    logger()->debug("Encoder probe for {}: {}", encoder, works ? "works" : "unavailable");
    return works;
}

bool encoder_works_cached(std::string_view encoder, const base::AppHandle* app) {
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    auto program = get_ffmpeg_path(app);
    // The ffmpeg path is part of the key, so another ffmpeg is probed anew.
    std::string key = (program ? program->string() : std::string()) + '\n' + std::string(encoder);
    {
        std::lock_guard lock(mutex);
        if (auto it = known.find(key); it != known.end()) return it->second;
    }
    // The probe runs outside the lock, so two threads may probe the same key at once; emplace
    // keeps the first stored answer, and each caller returns its own.
    bool works = encoder_works(encoder, app);
    std::lock_guard lock(mutex);
    known.emplace(std::move(key), works);
    return works;
}

util::Status check_proxy_length(std::optional<std::chrono::milliseconds> source,
                                std::optional<std::chrono::milliseconds> proxy) {
    // An unknown length, or a source of zero or less, passes.
    if (!source || !proxy || source->count() <= 0) return {};
    auto missing = *source - *proxy;
    // Source 120000 ms, proxy 118000: 2000 missing is over 1 s, but 200000 <= 240000, so it
    // passes. Source 30000, proxy 28500: 150000 > 60000 fails. A proxy longer than its source
    // always passes.
    if (missing <= kShortProxyTolerance || missing * 100 <= *source * kShortProxyPercent) return {};
    auto seconds = [](std::chrono::milliseconds d) { return static_cast<double>(d.count()) / 1000.0; };
    return util::fail("The proxy is {:.2f} s long but the source is {:.2f} s: the source is probably truncated",
                      seconds(*proxy), seconds(*source));
}

ProgressCallback job_progress_emitter(std::shared_ptr<base::AppHandle> app, std::string job_id) {
    return [app = std::move(app), id = std::move(job_id)](double percent) {
        records::events::job_progress(*app, {id, percent, records::JobStatus::Encoding});
    };
}

util::Result<std::filesystem::path> encode_proxy(const records::Job& job, const std::filesystem::path& output_folder,
                                                 HardwareEncoder encoder, const base::AppHandle* app,
                                                 const ProgressCallback& on_progress, const StopCheck& should_stop) {
    // Checked before any folder is created or ffmpeg is started.
    if (should_stop && should_stop()) return util::fail(util::ErrorKind::cancelled, "Encoding stopped");
    // The proxy folder is the program's own (under the cache folder).
    if (auto ec = util::paths::create_private_dirs(output_folder)) return util::fail(util::ErrorKind::io, ec.message());

    // Both paths are made absolute so ffmpeg cannot take them for an option or a protocol.
    auto output = absolute_path(output_folder) / records::proxy_name::for_job(job.filename(), job.id);
    auto args = build_ffmpeg_args(absolute_path(job.source_path), output, encoder);
    auto ffmpeg = get_ffmpeg_path(app);
    if (!ffmpeg) return util::fail(ffmpeg.error());

    logger()->info("Starting FFmpeg encode: {} with {}", util::text::file_name(job.source_path).value_or("unknown"),
                   config::settings::to_text(encoder));
    logger()->debug("FFmpeg path: {}", ffmpeg->string());
    logger()->debug("FFmpeg args: {}", util::debug::list(args));

    // The banner with the total length arrives on standard error, the
    // progress report on standard output; the error reader teaches the shared
    // parser the total and the output reader copies it over.
    util::Mutex<progress::ProgressParser> shared_parser;
    // Used only by the output reader while ffmpeg runs; its last position is the proxy's length.
    progress::ProgressParser local_parser;
    std::string error_text;
    StderrWatch watch;

    process::Command command{
        .program = *ffmpeg,
        .args = std::move(args),
        .on_stdout_line =
            [&](std::string_view raw) {
                auto line = util::text::to_utf8_lossy(raw);
                // The total is copied after the line is parsed, and only while the local parser
                // still lacks one.
                if (auto percent = local_parser.parse_line(line); percent && on_progress) on_progress(*percent);
                auto shared = shared_parser.lock();
                if (shared->total_duration() && !local_parser.total_duration()) {
                    local_parser.set_total_duration(shared->total_duration());
                }
            },
        .on_stderr_line =
            [&](std::string_view raw) {
                auto line = util::text::to_utf8_lossy(raw);
                shared_parser.lock()->parse_line(line);
                watch.feed(line);
                // Every line holding "Error" or "error" is kept, one per line, as the failure's
                // reason.
                if (line.find("Error") != std::string::npos || line.find("error") != std::string::npos) {
                    error_text += line;
                    error_text += '\n';
                }
            },
    };
    // On every early return below the child is killed and reaped by its
    // destructor, which also joins the readers that use the locals above.
    auto child = process::Child::spawn(std::move(command));
    if (!child) return util::fail(child.error());
    std::optional<process::ExitStatus> status;
    // Each wait lasts at most kInputCheckInterval, so the checks below run a few times a second.
    while (!status) {
        auto ended = child->wait_for(kInputCheckInterval);
        // A failed wait returns at once; the child's destructor ends ffmpeg.
        if (!ended) return util::fail(ended.error());
        status = *ended;
        // Without a picture there is nothing to make a proxy of: stop before
        // ffmpeg spends the time encoding the sound alone.
        if (!status && watch.input_without_video()) {
            logger()->warn("Stopped the encode of {}: no video stream", path_text(job.source_path));
            return util::fail("{}", kNoVideoStream);
        }
        if (!status && should_stop && should_stop()) {
            logger()->info("Encoding stopped: {}", output.string());
            return util::fail(util::ErrorKind::cancelled, "Encoding stopped");
        }
    }
    // Checked again after exit: ffmpeg may end before a poll saw the flag, and a sound-only encode
    // can succeed.
    if (watch.input_without_video()) return util::fail("{}", kNoVideoStream);

    if (!status->success()) {
        // ffmpeg's reason ("moov atom not found", "Invalid data found when
        // processing input") may hold no "error": then its last word counts.
        // The reason quotes ffmpeg's output, so the whole text is capped.
        std::string_view reason = error_text.empty() ? std::string_view(watch.last_line()) : error_text;
        return util::fail(util::text::capped_line(
            fmt::format("FFmpeg failed with exit code {}: {}", status->code_or_minus_one(), reason)));
    }
    std::error_code ec;
    // An error while checking reads as a missing file.
    if (!std::filesystem::exists(output, ec)) return util::fail(util::ErrorKind::io, "Output file was not created");
    // The source's total comes from the standard error banner and the proxy's length from the last
    // standard output report.
    if (auto whole = check_proxy_length(shared_parser.lock()->total_duration(), local_parser.position()); !whole) {
        return util::fail(whole.error());
    }
    logger()->info("Encoding complete: {}", output.string());
    return output;
}

util::Result<std::filesystem::path> encode_with_fallback(const records::Job& job,
                                                         const std::filesystem::path& output_folder,
                                                         HardwareEncoder encoder, const base::AppHandle* app,
                                                         const ProgressCallback& on_progress,
                                                         const StopCheck& should_stop) {
    auto result = encode_proxy(job, output_folder, encoder, app, on_progress, should_stop);
    // A success, a software run or a stop is returned as it is; only a failed hardware run is
    // tried again.
    if (result || encoder == HardwareEncoder::None || result.error().is(util::ErrorKind::cancelled)) return result;
    logger()->warn("Hardware encoding ({}) failed: {}, falling back to software", config::settings::to_text(encoder),
                   result.error().message);
    return encode_proxy(job, output_folder, HardwareEncoder::None, app, on_progress, should_stop);
}

}  // namespace ffmpeg::encoder
