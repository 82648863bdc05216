#pragma once
// Everything around the ffmpeg executable that ships beside the application:
// where it is, the exact command line of one proxy encode, whether it has an
// encoder, and the encoding run itself with its progress.
#include <chrono>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "config/settings.h"
#include "records/job.h"
#include "util/result.h"

namespace ffmpeg::encoder {

using config::settings::HardwareEncoder;

// The ffmpeg beside the application executable (the handle's executable
// folder when a handle is given), else the bare name "ffmpeg" for the search
// path. Never fails in practice.
util::Result<std::filesystem::path> get_ffmpeg_path(const base::AppHandle* app);

// The whole argument list of one proxy encode (without the program): a
// 1280x720 H.264 video, AAC audio at 192k, an MP4 with its index at the
// front, machine-readable progress on standard output. Paths enter as UTF-8
// text with invalid sequences replaced.
std::vector<std::string> build_ffmpeg_args(const std::filesystem::path& input, const std::filesystem::path& output,
                                           HardwareEncoder encoder);

// Whether "ffmpeg -hide_banner -encoders" lists the name anywhere in its
// standard output. Every failure reads as false. Blocks until ffmpeg ends.
bool has_encoder_support(std::string_view encoder, const base::AppHandle* app);

// Whether the encoder is listed AND a one-frame encode with it succeeds:
// builds of ffmpeg list hardware encoders whose device is missing.
bool encoder_works(std::string_view encoder, const base::AppHandle* app);
// The same, asked once per process for each ffmpeg and encoder: the answer
// does not change while the program runs, and every job asks.
bool encoder_works_cached(std::string_view encoder, const base::AppHandle* app);

// Whether a proxy of `proxy` length is a whole proxy of a source of
// `source` length: it may end up to 1 s or 2 % early (rounding, a last
// frame), not more (a file whose index survived a cut-off copy decodes only
// up to the cut). An unknown length passes.
util::Status check_proxy_length(std::optional<std::chrono::milliseconds> source,
                                std::optional<std::chrono::milliseconds> proxy);

// Called with each percentage (0 to 100) in the order ffmpeg reported it, on
// the thread that reads ffmpeg's standard output.
using ProgressCallback = std::function<void(double)>;

// A progress callback that emits "job-progress" {id, progress, status
// "encoding"} for the job at once, so the page sees the values in order.
ProgressCallback job_progress_emitter(std::shared_ptr<base::AppHandle> app, std::string job_id);

// Asked a few times a second while ffmpeg runs; true kills it.
using StopCheck = std::function<bool()>;

// Encodes the job's source into "{stem}_{first 8 of id}_proxy.mp4" in the
// output folder (created when missing) and returns the proxy's path. Blocks
// until ffmpeg ends; ffmpeg never outlives the call. A stop ends it with an
// error of kind cancelled ("Encoding stopped").
util::Result<std::filesystem::path> encode_proxy(const records::Job& job, const std::filesystem::path& output_folder,
                                                 HardwareEncoder encoder, const base::AppHandle* app,
                                                 const ProgressCallback& on_progress,
                                                 const StopCheck& should_stop = {});

// encode_proxy with the encoder; when a hardware run fails, one software run
// (logged at warn), whose result is the result. A stopped run is not
// repeated.
util::Result<std::filesystem::path> encode_with_fallback(const records::Job& job,
                                                         const std::filesystem::path& output_folder,
                                                         HardwareEncoder encoder, const base::AppHandle* app,
                                                         const ProgressCallback& on_progress,
                                                         const StopCheck& should_stop = {});

}  // namespace ffmpeg::encoder
