#include "ffmpeg/encoder.h"

#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "ffmpeg/progress.h"
#include "process/child.h"
#include "util/debug_text.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/mutex.h"
#include "util/text.h"

namespace ffmpeg::encoder {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::ffmpeg::encoder"); }

std::string path_text(const std::filesystem::path& path) { return util::text::to_utf8_lossy(path.native()); }

// An absolute path can never be read by ffmpeg as an option ("-x") or as a
// protocol ("concat:", "http:").
std::filesystem::path absolute_path(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}

}  // namespace

util::Result<std::filesystem::path> get_ffmpeg_path(const base::AppHandle* app) {
    auto folder = app != nullptr ? app->executable_dir() : util::paths::executable_dir();
    if (folder) {
        auto bundled = *folder / "ffmpeg";
        std::error_code ec;
        if (std::filesystem::exists(bundled, ec)) {
            logger()->debug("Using bundled ffmpeg: {}", bundled.string());
            return bundled;
        }
        logger()->warn("Bundled ffmpeg not found at: {}", bundled.string());
    }
    logger()->debug("Falling back to system ffmpeg in PATH");
    return std::filesystem::path("ffmpeg");
}

std::vector<std::string> build_ffmpeg_args(const std::filesystem::path& input, const std::filesystem::path& output,
                                           HardwareEncoder encoder) {
    std::vector<std::string> args{"-hide_banner", "-y"};
    const std::string in = path_text(input);
    const std::string scale = "scale=1280:720:flags=lanczos";
    switch (encoder) {
        case HardwareEncoder::Nvenc:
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
            args.insert(args.end(), {"-i", in, "-c:v", "libx264", "-crf", "23", "-preset", "medium", "-profile:v",
                                     "high", "-vf", scale, "-pix_fmt", "yuv420p"});
            break;
    }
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
    std::string key = (program ? program->string() : std::string()) + '\n' + std::string(encoder);
    {
        std::lock_guard lock(mutex);
        if (auto it = known.find(key); it != known.end()) return it->second;
    }
    bool works = encoder_works(encoder, app);
    std::lock_guard lock(mutex);
    known.emplace(std::move(key), works);
    return works;
}

std::string get_proxy_filename(std::string_view file_name) {
    auto stem = util::text::file_stem(std::filesystem::path(file_name));
    return fmt::format("{}_proxy.mp4", stem.value_or("output"));
}

ProgressCallback job_progress_emitter(std::shared_ptr<base::AppHandle> app, std::string job_id) {
    return [app = std::move(app), id = std::move(job_id)](double percent) {
        records::JobProgressPayload payload{id, percent, records::JobStatus::Encoding};
        app->emit("job-progress", records::to_json(payload));
    };
}

util::Result<std::filesystem::path> encode_proxy(const records::Job& job, const std::filesystem::path& output_folder,
                                                 HardwareEncoder encoder, const base::AppHandle* app,
                                                 const ProgressCallback& on_progress) {
    // The proxy folder is the program's own (under the cache folder).
    if (auto ec = util::paths::create_private_dirs(output_folder)) return util::fail(ec.message());

    auto stem = util::text::file_stem(std::filesystem::path(job.filename())).value_or("output");
    auto output = absolute_path(output_folder) / fmt::format("{}_{}_proxy.mp4", stem, job.id.substr(0, 8));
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
    progress::ProgressParser local_parser;
    std::string error_text;

    process::Command command{
        .program = *ffmpeg,
        .args = std::move(args),
        .on_stdout_line =
            [&](std::string_view raw) {
                auto line = util::text::to_utf8_lossy(raw);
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
    auto status = child->wait();
    if (!status) return util::fail(status.error());

    if (!status->success()) {
        return util::fail("FFmpeg failed with exit code {}: {}", status->code_or_minus_one(), error_text);
    }
    std::error_code ec;
    if (!std::filesystem::exists(output, ec)) return util::fail("Output file was not created");
    logger()->info("Encoding complete: {}", output.string());
    return output;
}

util::Result<std::filesystem::path> encode_with_fallback(const records::Job& job,
                                                         const std::filesystem::path& output_folder,
                                                         HardwareEncoder encoder, const base::AppHandle* app,
                                                         const ProgressCallback& on_progress) {
    auto result = encode_proxy(job, output_folder, encoder, app, on_progress);
    if (result || encoder == HardwareEncoder::None) return result;
    logger()->warn("Hardware encoding ({}) failed: {}, falling back to software", config::settings::to_text(encoder),
                   result.error().message);
    return encode_proxy(job, output_folder, HardwareEncoder::None, app, on_progress);
}

}  // namespace ffmpeg::encoder
