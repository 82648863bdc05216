// The proxy encoding run against the very same ffmpeg command run bare, on a
// 10-second 1080p clip: what our process handling, output draining and
// progress parsing cost on top of ffmpeg's own work. Goal: ratio <= 1.05.
//
//   encode_bench [runs]      (default 3 runs of each, interleaved)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/app_handle.h"
#include "bench_support.h"
#include "ffmpeg/encoder.h"
#include "process/child.h"
#include "records/job.h"
#include "util/paths.h"

namespace {

using Clock = std::chrono::steady_clock;

// Accepts every event and counts it; one handle is shared by all runs, so the final count is the
// total over every encode_proxy call, not a per-run figure.
class QuietHandle : public base::AppHandle {
public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override {
        ++events;
        return true;
    }
    int events = 0;
};

// ffmpeg started the plainest way: posix_spawn, output to /dev/null.
bool run_bare(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args) {
    // The ffmpeg path becomes args[0]; because it contains a "/", posix_spawnp runs it as given
    // rather than searching PATH.
    std::vector<std::string> argv{ffmpeg.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Both stdout and stderr go to /dev/null, so the bare run pays nothing for draining ffmpeg's
    // output.
    return bench::run_program(argv, false, false);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // A missing count means 3 runs, and anything below 1 is raised to 1: "0" or a non-number (atoi
    // gives 0) becomes 1.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    auto ffmpeg = util::paths::executable_dir().value() / "ffmpeg";
    // The pid in the folder name keeps two benchmarks running at once from sharing files.
    auto folder = std::filesystem::temp_directory_path() / ("vantaclip-encode-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto source = folder / "source.mp4";

    std::printf("making a 10 s 1080p clip...\n");
    // A synthetic source is made from a lavfi test pattern and a sine tone, cut to 10 s, so both
    // sides encode the same input; -shortest stops at the shorter stream.
    auto made = process::run(ffmpeg, {"-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
                                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v",
                                      "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                      "-shortest", source.string()});
    if (!made || !made->status.success()) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }

    auto job = records::Job::new_with_type(source, std::filesystem::file_size(source), "bench",
                                              records::ProcessingMode::Normal, false, records::JobType::Proxy,
                                              std::nullopt, std::nullopt);
    // The bare command writes to its own bare_proxy.mp4, apart from encode_proxy's cache folder,
    // with the same HardwareEncoder::None.
    auto bare_args = ffmpeg::encoder::build_ffmpeg_args(source, folder / "bare_proxy.mp4",
                                                        config::settings::HardwareEncoder::None);
    auto handle = std::make_shared<QuietHandle>();

    std::vector<double> bare;
    std::vector<double> ours;
    // Each iteration runs bare first, then ours, so slow drift in machine load touches both series
    // alike.
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        if (!run_bare(ffmpeg, bare_args)) {
            std::fprintf(stderr, "bare ffmpeg failed\n");
            return 1;
        }
        bare.push_back(seconds_since(start));

        start = Clock::now();
        auto proxy = ffmpeg::encoder::encode_proxy(job, folder / "cache", config::settings::HardwareEncoder::None,
                                                   handle.get(), ffmpeg::encoder::job_progress_emitter(handle, job.id));
        if (!proxy) {
            std::fprintf(stderr, "encode_proxy failed: %s\n", proxy.error().message.c_str());
            return 1;
        }
        ours.push_back(seconds_since(start));
        std::printf("run %d: bare %.3f s, encode_proxy %.3f s\n", i + 1, bare.back(), ours.back());
    }
    std::filesystem::remove_all(folder);

    // For example, bare runs of 2.0, 2.1 and 2.4 s have a median of 2.1; with ours at 2.2 the
    // ratio is 1.048. The goal is only printed; exit status is 0 whenever every run succeeded.
    double ratio = bench::median(ours) / bench::median(bare);
    std::printf("median bare %.3f s, median encode_proxy %.3f s, ratio %.3f (goal <= 1.05), %d progress events\n",
                bench::median(bare), bench::median(ours), ratio, handle->events);
    return 0;
}
