// The multipart upload of a 1 GiB file to the fake service's presigned URLs
// against curl sending the very same parts (-T, one process, one connection)
// to the same server: what our part streaming, confirmations and completion
// cost on top of the transfer itself. Goals: ratio <= 1.05, and the
// uploading process's peak RSS at most one part plus 40 MiB.
//
//   upload_bench [runs] [MiB]      (default 3 runs of each, interleaved; 1024 MiB)
//
// The fake service runs in this process and counts the part bodies instead of
// keeping them; each upload (ours and curl's) runs in a child process so that
// its peak RSS is its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "fake_service.h"
#include "fake_service_token_store.h"
#include "http/client.h"
#include "pattern_bytes.h"
#include "records/job.h"
#include "service/session.h"
#include "upload/multipart.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t MiB = 1024 * 1024;
// The part size the service gives a file between 500 MiB and 2 GiB.
constexpr std::uint64_t kChunk = 20 * MiB;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The child side: one whole upload, as the job pipeline runs it; writes its
// peak RSS into rss_file.
int upload_once(const char* endpoint, const char* token, const char* file, const char* rss_file) {
    http::global_init();
    test_support::TestTokenStore private_tokens;
    auto job = records::Job::new_with_type(file, std::filesystem::file_size(file), "bench",
                                           records::ProcessingMode::DirectUpload, false, records::JobType::Proxy,
                                           std::nullopt, std::nullopt);
    job.proxy_path = file;
    auto refresher = std::make_shared<service::Refresher>(private_tokens.shared());
    auto result = upload::multipart::upload_video_with_pause(job, refresher, endpoint, token, false, std::nullopt, {},
                                                             {}, {}, {});
    if (!result || !result->is_complete()) {
        std::fprintf(stderr, "upload failed: %s\n", result ? "paused" : result.error().message.c_str());
        return 1;
    }
    std::ofstream(rss_file) << bench::peak_rss_kib() << "\n";
    return 0;
}

// Presigned URLs for every part of a new upload of that size.
std::vector<std::string> part_urls(const std::string& base, const std::string& token, std::uint64_t size) {
    http::Client client;
    auto reply = client.send(http::Request::post(base + "/api/project/media/start-upload")
                                 .bearer(token)
                                 .json({{"fileName", "curl_proxy.mp4"},
                                        {"projectId", "bench"},
                                        {"fileSize", size},
                                        {"fileType", "video/mp4"}}));
    std::vector<std::string> urls;
    if (!reply || reply->status != 200) {
        std::fprintf(stderr, "start-upload: %s\n", reply ? reply->text().c_str() : reply.error().message.c_str());
        return urls;
    }
    auto parsed = nlohmann::json::parse(reply->body);
    for (const auto& url : parsed["presignedUrls"]) urls.push_back(url["url"]);
    return urls;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--upload") return upload_once(argv[2], argv[3], argv[4], argv[5]);

    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::uint64_t size = (argc > 2 ? std::max(1, std::atoi(argv[2])) : 1024) * MiB;
    http::global_init();
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto folder = std::filesystem::temp_directory_path() / ("vantaclip-upload-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto file = folder / "source.mov";

    // The file, and the same bytes cut into part files for curl.
    std::printf("writing a %llu MiB file and its %llu parts...\n", static_cast<unsigned long long>(size / MiB),
                static_cast<unsigned long long>((size + kChunk - 1) / kChunk));
    std::vector<std::filesystem::path> part_files;
    {
        std::string block = test_support::pattern_bytes(MiB);
        std::ofstream whole(file, std::ios::binary);
        std::ofstream part;
        for (std::uint64_t offset = 0; offset < size; offset += MiB) {
            if (offset % kChunk == 0) {
                part_files.push_back(folder / ("part" + std::to_string(part_files.size() + 1)));
                part = std::ofstream(part_files.back(), std::ios::binary);
            }
            block[0] = static_cast<char>(offset / MiB);  // every MiB differs
            auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(MiB, size - offset));
            whole.write(block.data(), n);
            part.write(block.data(), n);
        }
    }

    test_support::FakeService service;
    service.config().chunk_size = kChunk;
    service.config().batch_size = 1000;
    service.config().keep_part_bodies = false;
    service.add_user(test_support::FakeUser{.id = "u1", .email = "bench@example.com", .password = "x",
                                            .accounts = {{"acc-1", "Bench", "admin"}}});
    service.add_project(test_support::FakeProject{.id = "bench", .name = "Bench"});
    if (!service.start()) return 1;
    std::string token = service.issue_bearer_token("bench@example.com", std::chrono::hours(24));

    std::vector<double> ours;
    std::vector<double> reference;
    long peak_rss = 0;
    for (int i = 0; i < runs; ++i) {
        auto urls = part_urls(service.base_url(), token, size);
        if (urls.size() != part_files.size()) {
            std::fprintf(stderr, "the fake handed out %zu URLs for %zu parts\n", urls.size(), part_files.size());
            return 1;
        }
        std::vector<std::string> curl = {"curl", "-sS", "--fail", "-o", "/dev/null", "-H", "Expect:"};
        for (std::size_t p = 0; p < urls.size(); ++p) {
            curl.push_back("-T");
            curl.push_back(part_files[p].string());
            curl.push_back(urls[p]);
        }
        auto start = Clock::now();
        if (!bench::run_program(curl, false, true)) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        reference.push_back(seconds_since(start));

        service.clear_requests();
        auto rss_file = folder / "rss";
        start = Clock::now();
        bool uploaded =
            bench::run_program({self, "--upload", service.base_url(), token, file.string(), rss_file.string()}, true, true);
        ours.push_back(seconds_since(start));
        long rss_kib = 0;
        std::ifstream(rss_file) >> rss_kib;
        if (!uploaded || rss_kib <= 0) {
            std::fprintf(stderr, "upload failed\n");
            return 1;
        }
        peak_rss = std::max(peak_rss, rss_kib);
        std::printf("run %d: curl -T %.3f s, upload_video_with_pause %.3f s (peak RSS %.1f MiB)\n", i + 1,
                    reference.back(), ours.back(), rss_kib / 1024.0);
    }
    service.stop();
    std::filesystem::remove_all(folder);

    double ratio = bench::median(ours) / bench::median(reference);
    // On a busy machine the fastest runs show the cost of the work itself.
    double best_ratio = *std::min_element(ours.begin(), ours.end()) /
                        *std::min_element(reference.begin(), reference.end());
    double rss_mib = peak_rss / 1024.0;
    double rss_goal = static_cast<double>(kChunk / MiB) + 40.0;
    std::printf("median curl %.3f s, median upload %.3f s, ratio %.3f (best runs %.3f; goal <= 1.05); "
                "peak RSS %.1f MiB (goal <= %.0f MiB)\n",
                bench::median(reference), bench::median(ours), ratio, best_ratio, rss_mib, rss_goal);
    return 0;
}
