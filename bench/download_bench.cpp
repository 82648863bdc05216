// A download through our downloader (part file, pause checks, throttled
// progress events) against `curl -o` fetching the same presigned URL from the
// same fake service on 127.0.0.1. Both run as child processes, interleaved,
// timed from start to exit; the downloader's child reports its own peak RSS,
// which shows whether memory stays flat in file size.
// Goals: time ratio <= 1.05; peak RSS < 40 MiB for every size.
//
//   download_bench [runs] [sizes in MiB...]     (default 3 runs; 100 and 1024 MiB)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "bench_support.h"
#include "download/downloader.h"
#include "download/task.h"
#include "fake_service.h"
#include "http/client.h"
#include "pattern_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t MiB = 1024 * 1024;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class QuietHandle : public base::AppHandle {
public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

// The child side: one download as a transfer task runs it (with its progress
// callback); writes its peak RSS into rss_file.
int fetch_once(const char* url, const char* destination, const char* rss_file) {
    http::global_init();
    download::downloader::Downloader downloader;
    auto progress = download::task::make_progress_callback(std::make_shared<QuietHandle>(), "bench");
    auto result = downloader.download(url, {.destination = destination}, progress,
                                      download::downloader::make_pause_signal());
    if (!result || !result->completed()) {
        std::fprintf(stderr, "download failed: %s\n", result ? "paused" : result.error().message.c_str());
        return 1;
    }
    std::ofstream(rss_file) << bench::peak_rss_kib() << "\n";
    return 0;
}

// A file of `mib` MiB whose every MiB differs.
void make_file(const std::filesystem::path& path, std::uint64_t mib) {
    std::string block = test_support::pattern_bytes(MiB);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t m = 0; m < mib; ++m) {
        std::memcpy(block.data(), &m, sizeof m);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::string ba(MiB, '\0'), bb(MiB, '\0');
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
    if (argc == 5 && std::string(argv[1]) == "--fetch") return fetch_once(argv[2], argv[3], argv[4]);

    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<std::uint64_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<std::uint64_t>(std::atoll(argv[i])));
    if (sizes.empty()) sizes = {100, 1024};

    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto folder = std::filesystem::temp_directory_path() / ("vantaclip-download-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto rss_file = folder / "rss";

    test_support::FakeService service;
    if (!service.start()) return 1;

    int missed = 0;
    for (std::uint64_t mib : sizes) {
        auto source = folder / ("source-" + std::to_string(mib) + ".bin");
        std::printf("writing a %llu MiB file...\n", static_cast<unsigned long long>(mib));
        std::fflush(stdout);
        make_file(source, mib);
        // Served from disk in pieces, never held in memory.
        std::string id = "bench-" + std::to_string(mib);
        service.add_media({.id = id, .project_id = "bench", .filename = "bench.bin", .content_file = source});

        std::vector<double> reference, ours;
        long peak_rss = 0;
        for (int r = 0; r < runs; ++r) {
            auto by_curl = folder / "curl.bin";
            auto by_us = folder / "ours.bin";
            auto start = Clock::now();
            if (!bench::run_program({"curl", "-sS", "--fail", "-o", by_curl.string(), service.signed_file_url(id)},
                                    false, true)) {
                std::fprintf(stderr, "curl failed\n");
                return 1;
            }
            reference.push_back(seconds_since(start));

            start = Clock::now();
            if (!bench::run_program({self, "--fetch", service.signed_file_url(id), by_us.string(), rss_file.string()},
                                    false, true)) {
                return 1;
            }
            ours.push_back(seconds_since(start));
            long rss_kib = 0;
            std::ifstream(rss_file) >> rss_kib;
            peak_rss = std::max(peak_rss, rss_kib);
            if (r == 0 && !(same_bytes(by_curl, source) && same_bytes(by_us, source))) {
                std::fprintf(stderr, "downloaded bytes differ from the source\n");
                return 1;
            }
            std::filesystem::remove(by_curl);
            std::filesystem::remove(by_us);
        }
        double ratio = bench::median(ours) / bench::median(reference);
        double rss_mib = static_cast<double>(peak_rss) / 1024.0;
        std::printf("%5llu MiB: curl -o %.3f s, downloader %.3f s, ratio %.3f (goal <= 1.05); "
                    "downloader peak RSS %.1f MiB (goal < 40)\n",
                    static_cast<unsigned long long>(mib), bench::median(reference), bench::median(ours), ratio,
                    rss_mib);
        std::fflush(stdout);
        if (ratio > 1.05 || rss_mib >= 40) ++missed;
        std::filesystem::remove(source);
    }
    service.stop();
    std::filesystem::remove_all(folder);
    return missed == 0 ? 0 : 2;
}
