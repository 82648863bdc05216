// The job and download tables at the size of a long-running queue: 10,000 rows each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/database.h"

namespace {

using records::Job;
using store::Database;

// Builds a database in a fresh mkdtemp folder and fills it with `count` jobs and downloads. It
// keeps in-memory copies so benchmarks can pick ids of stored rows.
struct Store {
    std::filesystem::path dir;
    std::optional<Database> db;
    std::vector<Job> jobs;
    std::vector<records::DownloadJob> downloads;

    explicit Store(int count) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantaclip-bench-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in the pattern buffer and returns that same buffer, which is
        // copied into dir.
        dir = mkdtemp(pattern.data());
        db.emplace(std::move(*Database::open_in(dir)));
        for (int i = 0; i < count; ++i) {
            // Each job gets a distinct path and a distinct size of 1,000,000 + i bytes.
            auto job = Job::new_with_type("/media/clip_" + std::to_string(i) + ".mov", 1'000'000 + i, "project",
                                          records::ProcessingMode::Normal, false, records::JobType::Proxy,
                                          std::nullopt, std::nullopt);
            (void)db->insert_job(job);
            // The job is moved only after insert_job has used it, so the kept copy matches the
            // stored row.
            jobs.push_back(std::move(job));
            auto download = records::DownloadJob::make("media-" + std::to_string(i), "project",
                                                       "clip_" + std::to_string(i) + ".mov",
                                                       "/downloads/clip_" + std::to_string(i) + ".mov", "original");
            (void)db->insert_download_job(download);
            downloads.push_back(std::move(download));
        }
    }
    ~Store() {
        // The database is closed before its folder is deleted, so its files are no longer open
        // when they are removed.
        db.reset();
        std::filesystem::remove_all(dir);
    }
};

// A function-local static: the 10,000-row store is built once, on first use, and shared by every
// benchmark that calls this.
Store& store() {
    static Store instance(10'000);
    return instance;
}

void BM_InsertJob(benchmark::State& state) {
    // Each run starts from an empty table that grows by one row per iteration.
    Store s(0);
    for (auto _ : state) {
        auto job = Job::new_with_type("/media/x.mov", 1, "p", records::ProcessingMode::Normal, false,
                                      records::JobType::Proxy, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(s.db->insert_job(job));
    }
}
BENCHMARK(BM_InsertJob)->Unit(benchmark::kMicrosecond);

void BM_GetAllJobs10k(benchmark::State& state) {
    auto& s = store();
    for (auto _ : state) benchmark::DoNotOptimize(s.db->get_all_jobs());
}
BENCHMARK(BM_GetAllJobs10k)->Unit(benchmark::kMillisecond);

void BM_GetJob10k(benchmark::State& state) {
    auto& s = store();
    // Takes the middle row, index 5,000 of 10,000.
    const auto& id = s.jobs[s.jobs.size() / 2].id;
    for (auto _ : state) benchmark::DoNotOptimize(s.db->get_job(id));
}
BENCHMARK(BM_GetJob10k)->Unit(benchmark::kMillisecond);

void BM_GetDownloadJob10k(benchmark::State& state) {
    auto& s = store();
    const auto& id = s.downloads[s.downloads.size() / 2].id;
    for (auto _ : state) benchmark::DoNotOptimize(s.db->get_download_job(id));
}
BENCHMARK(BM_GetDownloadJob10k)->Unit(benchmark::kMillisecond);

void BM_UpdateJob10k(benchmark::State& state) {
    auto& s = store();
    // This is a copy of the middle job; raising progress on every iteration makes each update
    // write a changed value.
    auto job = s.jobs[s.jobs.size() / 2];
    for (auto _ : state) {
        job.progress += 1.0;
        benchmark::DoNotOptimize(s.db->update_job(job));
    }
}
BENCHMARK(BM_UpdateJob10k)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
