// A download through our downloader (part file, pause checks, throttled
// progress events) against `curl -o` fetching the same presigned URL from the
// same fake service on 127.0.0.1. Both run as child processes, interleaved,
// and each reports its own transfer time (curl's time_total; the download
// call's wall time), so process start-up counts for neither. The
// downloader's peak RSS shows whether memory stays flat in file size.
// Goals: time ratio <= 1.05; peak RSS < 40 MiB for every size.
//
//   download_bench [runs] [sizes in MiB...]     (default 3 runs; 100 and 1024 MiB)
//   download_bench --fetch URL DESTINATION      (one download, used by the above)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "download/downloader.h"
#include "download/task.h"
#include "fake_service.h"
#include "util/paths.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class QuietHandle : public base::AppHandle {
public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int fetch(const std::string& url, const std::filesystem::path& destination) {
    auto start = Clock::now();
    download::downloader::Downloader downloader;
    auto progress = download::task::make_progress_callback(std::make_shared<QuietHandle>(), "bench");
    auto result = downloader.download(url, destination, 0, 0, progress, download::downloader::make_pause_signal());
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result || !result->completed()) {
        std::fprintf(stderr, "download failed: %s\n", result ? "paused" : result.error().message.c_str());
        return 1;
    }
    std::printf("%.6f %ld\n", seconds, peak_rss_kib());
    return 0;
}

// Runs a program to its end; its standard output.
std::string run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (rc != 0) std::abort();
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    return output;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A file of `mib` MiB of varied bytes, written a block at a time.
void make_file(const std::filesystem::path& path, std::size_t mib) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(1024 * 1024, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t m = 0; m < mib; ++m) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(block.data() + i, &x, 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0) {
            return false;
        }
    }
    return fa.eof() && fb.eof();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--fetch") return fetch(argv[2], argv[3]);

    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<std::size_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::atoi(argv[i])));
    if (sizes.empty()) sizes = {100, 1024};

    auto self = util::paths::executable_dir().value() / "download_bench";
    auto folder = std::filesystem::temp_directory_path() / ("vantaclip-download-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    test_support::FakeService service;
    if (!service.start()) return 1;

    int failures = 0;
    for (std::size_t mib : sizes) {
        auto source = folder / ("source-" + std::to_string(mib) + ".bin");
        std::printf("making a %zu MiB file...\n", mib);
        std::fflush(stdout);
        make_file(source, mib);
        std::string id = "bench-" + std::to_string(mib);
        service.add_media({.id = id, .project_id = "p", .filename = "bench.bin", .content_file = source});

        std::vector<double> curl_times, ours_times;
        long rss_kib = 0;
        for (int r = 0; r < runs; ++r) {
            auto by_curl = folder / "curl.bin";
            auto by_us = folder / "ours.bin";
            curl_times.push_back(std::atof(
                run({"curl", "-s", "-f", "-w", "%{time_total}", "-o", by_curl.string(), service.signed_file_url(id)})
                    .c_str()));
            double seconds = 0;
            long rss = 0;
            auto out = run({self.string(), "--fetch", service.signed_file_url(id), by_us.string()});
            std::sscanf(out.c_str(), "%lf %ld", &seconds, &rss);
            ours_times.push_back(seconds);
            rss_kib = std::max(rss_kib, rss);
            if (r == 0 && !(same_bytes(by_curl, source) && same_bytes(by_us, source))) {
                std::fprintf(stderr, "downloaded bytes differ from the source\n");
                return 1;
            }
            std::filesystem::remove(by_curl);
            std::filesystem::remove(by_us);
        }
        double curl_s = median(curl_times), ours_s = median(ours_times);
        double ratio = ours_s / curl_s;
        double rss_mib = static_cast<double>(rss_kib) / 1024.0;
        std::printf("%5zu MiB: curl -o %.3f s, downloader %.3f s, ratio %.3f (goal <= 1.05); "
                    "downloader peak RSS %.1f MiB (goal < 40)\n",
                    mib, curl_s, ours_s, ratio, rss_mib);
        std::fflush(stdout);
        if (ratio > 1.05 || rss_mib >= 40) ++failures;
        std::filesystem::remove(source);
    }
    service.stop();
    std::filesystem::remove_all(folder);
    return failures == 0 ? 0 : 2;
}
