// The processing queue at the size of a long-running queue: 10,000 jobs in
// the table. One scheduling tick (one read of the table, every pass over it)
// beside the reference of reading the table once per pass; adding 1,000
// files beside bare inserts of the same jobs; the CPU an idle loop uses
// while a worker runs and nothing else can start; queueing 1,000
// downloads with a get_all_jobs waiting meanwhile; and queueing 2,000
// downloads of one name, fresh and after 2,000 of that name, with the
// readers of both queues waiting meanwhile.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "commands/download.h"
#include "commands/queue.h"
#include "queue/manager.h"
#include "state/app_state.h"

namespace {

using records::Job;
using records::JobStatus;
using records::JobType;

struct Folder {
    std::filesystem::path path;
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantaclip-bench-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

// 10,000 jobs: finished and failed ones and, oldest of all, a pending hi-res
// job held back by a pending proxy that is already running: the worst case,
// where every pass walks the whole table and nothing is chosen.
constexpr const char* kRunningProxy = "running-proxy";

struct Table {
    Folder folder;
    std::optional<store::Database> db;
    Table() {
        db.emplace(std::move(*store::Database::open_in(folder.path)));
        (void)db->connection().execute("BEGIN");
        for (int i = 0; i < 10'000; ++i) {
            auto job = Job::new_with_type("/media/clip_" + std::to_string(i) + ".mov", 1'000'000 + i, "project",
                                          records::ProcessingMode::Normal, false,
                                          i == 0 ? JobType::HiRes : JobType::Proxy, std::nullopt, std::nullopt);
            job.status = i < 2 ? JobStatus::Pending : (i % 3 == 0 ? JobStatus::Failed : JobStatus::Complete);
            if (i == 1) job.id = kRunningProxy;
            (void)db->insert_job(job);
        }
        (void)db->connection().execute("COMMIT");
    }
};

Table& table() {
    static Table instance;
    return instance;
}

void BM_SchedulingTick10k(benchmark::State& state) {
    auto& t = table();
    const queue::manager::ActiveIds active{kRunningProxy};
    for (auto _ : state) {
        auto jobs = t.db->get_all_jobs();
        benchmark::DoNotOptimize(queue::manager::choose_next_job(*jobs, active));
    }
}
BENCHMARK(BM_SchedulingTick10k)->Unit(benchmark::kMillisecond);

// Reference: the table read once per pass, as many reads as the passes and
// the gate's two counts take (seven).
void BM_SchedulingTick10kSevenReads(benchmark::State& state) {
    auto& t = table();
    const queue::manager::ActiveIds active{kRunningProxy};
    for (auto _ : state) {
        for (int pass = 0; pass < 6; ++pass) benchmark::DoNotOptimize(t.db->get_all_jobs());
        auto jobs = t.db->get_all_jobs();
        benchmark::DoNotOptimize(queue::manager::choose_next_job(*jobs, active));
    }
}
BENCHMARK(BM_SchedulingTick10kSevenReads)->Unit(benchmark::kMillisecond);

struct Files {
    Folder folder;
    std::vector<std::string> paths;
    explicit Files(int count) {
        for (int i = 0; i < count; ++i) {
            auto path = folder.path / ("clip_" + std::to_string(i) + ".mov");
            std::ofstream(path) << "video";
            paths.push_back(path.string());
        }
    }
};

struct QuietHandle : base::AppHandle {
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

std::shared_ptr<state::AppState> app_state(const std::filesystem::path& dir) {
    auto db = store::Database::open_in(dir);
    return state::AppState::make(std::make_shared<QuietHandle>(), std::move(*db),
                                 config::settings::AppSettings::make_default());
}

void BM_AddFilesToQueue1000(benchmark::State& state) {
    Files files(1000);
    for (auto _ : state) {
        state.PauseTiming();
        Folder data;
        auto app = app_state(data.path);
        state.ResumeTiming();
        auto jobs = commands::queue::add_files_to_queue(*app, files.paths, "project", "normal", false, std::nullopt,
                                                        std::nullopt);
        if (!jobs || jobs->size() != 1000) state.SkipWithError("not all files were queued");
    }
}
BENCHMARK(BM_AddFilesToQueue1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: the same 1,000 jobs inserted one statement each, nothing else.
void BM_BareInserts1000(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Folder data;
        auto db = store::Database::open_in(data.path);
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i) {
            auto job = Job::new_with_type("/media/clip_" + std::to_string(i) + ".mov", 5, "project",
                                          records::ProcessingMode::Normal, false, JobType::Proxy, std::nullopt,
                                          std::nullopt);
            (void)db->insert_job(job);
        }
    }
}
BENCHMARK(BM_BareInserts1000)->Unit(benchmark::kMillisecond)->Iterations(3);

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The loop beside one running worker, with the 10,000-job table and nothing
// it may start: CPU seconds used per wall second of idling.
void BM_IdleLoopCpu10k(benchmark::State& state) {
    Folder data;
    auto app = app_state(data.path);
    {
        const auto jobs = table().db->get_all_jobs();
        auto db = app->db->lock();
        (void)db->connection().execute("BEGIN");
        for (const auto& job : *jobs) (void)db->insert_job(job);
        (void)db->connection().execute("COMMIT");
    }
    auto& manager = *app->queue_manager->lock();
    // One worker that never ends while we watch: the loop may not stop.
    *manager.active_count->lock() = 1;
    manager.active_jobs->lock()->emplace(kRunningProxy, std::make_shared<std::atomic<bool>>(false));
    manager.start_loop();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto _ : state) {
        const double before = process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        state.counters["cpu_per_wall_second"] = (process_cpu_seconds() - before) / 5.0;
    }
    (void)app->db->lock()->connection().execute("DELETE FROM jobs");
    *manager.active_count->lock() = 0;
    manager.active_jobs->lock()->clear();
    while (manager.is_running->load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
BENCHMARK(BM_IdleLoopCpu10k)->Unit(benchmark::kSecond)->Iterations(1);

// Queueing a long download list: queue_downloads of 1,000 items (names that
// meet, so the distinct-name rule works too), and how long a get_all_jobs
// issued meanwhile waits for the database. Reference: the same 1,000 rows
// inserted one commit each.
// 1,000 items; every tenth name is used twice.
std::vector<records::QueueDownloadItem> items() {
    std::vector<records::QueueDownloadItem> out;
    for (int i = 0; i < 1000; ++i) {
        out.push_back({"media-" + std::to_string(i), "clip_" + std::to_string(i % 10 == 9 ? i - 1 : i) + ".mov"});
    }
    return out;
}

void BM_QueueDownloads1000(benchmark::State& state) {
    Folder downloads;
    for (auto _ : state) {
        state.PauseTiming();
        Folder data;
        auto app = app_state(data.path);
        auto list = items();
        state.ResumeTiming();
        auto jobs = commands::download::queue_downloads(*app, std::move(list), "project", downloads.path.string(),
                                                        "original");
        if (!jobs || jobs->size() != 1000) state.SkipWithError("not all items were queued");
    }
}
BENCHMARK(BM_QueueDownloads1000)->Unit(benchmark::kMillisecond)->Iterations(5);

// How long a reader issued again and again while `queue` runs waits for its
// answer: the longest wait and the number of answers.
struct ReaderWaits {
    double longest_ms = 0;
    int calls = 0;
};

template <class Queue, class Reader>
ReaderWaits read_while(Queue queue, Reader reader) {
    std::atomic<bool> queued = false;
    std::thread queueing([&] {
        queue();
        queued = true;
    });
    ReaderWaits waits;
    while (!queued) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(reader());
        waits.longest_ms = std::max(
            waits.longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ++waits.calls;
    }
    queueing.join();
    return waits;
}

// get_all_jobs (100 processing jobs in the table) issued again and again
// while queue_downloads of 1,000 items runs: the longest answer.
void BM_GetAllJobsDuringQueueDownloads(benchmark::State& state) {
    Folder downloads;
    for (auto _ : state) {
        Folder data;
        auto app = app_state(data.path);
        {
            auto db = app->db->lock();
            for (int i = 0; i < 100; ++i) {
                (void)db->insert_job(records::Job::new_with_type("/media/clip_" + std::to_string(i) + ".mov", 5,
                                                                 "project", records::ProcessingMode::Normal, false,
                                                                 records::JobType::Proxy, std::nullopt, std::nullopt));
            }
        }
        auto waits = read_while(
            [&] {
                (void)commands::download::queue_downloads(*app, items(), "project", downloads.path.string(),
                                                          "original");
            },
            [&] { return commands::queue::get_all_jobs(*app); });
        state.counters["longest_get_all_jobs_ms"] = waits.longest_ms;
        state.counters["get_all_jobs_calls"] = waits.calls;
    }
}
BENCHMARK(BM_GetAllJobsDuringQueueDownloads)->Unit(benchmark::kMillisecond)->Iterations(5);

// A batch of one name: 2,000 items all called "clip.mov" (goal < 200 ms),
// into a folder where `claimed` downloads of that name are already queued
// ("clip.mov", "clip (2).mov", ...), while get_download_jobs and
// get_all_jobs are asked again and again (goal: each answers < 50 ms).
std::vector<records::QueueDownloadItem> same_named(int count) {
    std::vector<records::QueueDownloadItem> out;
    for (int i = 0; i < count; ++i) out.push_back({"media-" + std::to_string(i), "clip.mov"});
    return out;
}

void queue_same_named(benchmark::State& state, int claimed) {
    for (auto _ : state) {
        state.PauseTiming();
        Folder downloads;
        Folder data;
        auto app = app_state(data.path);
        if (claimed > 0) {
            auto earlier = commands::download::queue_downloads(*app, same_named(claimed), "project",
                                                               downloads.path.string(), "original");
            if (!earlier || earlier->size() != static_cast<std::size_t>(claimed)) {
                state.SkipWithError("the earlier batch was not queued");
                break;
            }
        }
        state.ResumeTiming();
        auto jobs = commands::download::queue_downloads(*app, same_named(2000), "project", downloads.path.string(),
                                                        "original");
        if (!jobs || jobs->size() != 2000) state.SkipWithError("not all items were queued");
    }
}

void BM_QueueDownloads2000SameName(benchmark::State& state) { queue_same_named(state, 0); }
BENCHMARK(BM_QueueDownloads2000SameName)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_QueueDownloads2000SameNameWith2000Claimed(benchmark::State& state) { queue_same_named(state, 2000); }
BENCHMARK(BM_QueueDownloads2000SameNameWith2000Claimed)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadersDuringSameNamedQueueDownloads(benchmark::State& state) {
    for (auto _ : state) {
        Folder downloads;
        Folder data;
        auto app = app_state(data.path);
        auto queue = [&] {
            (void)commands::download::queue_downloads(*app, same_named(2000), "project", downloads.path.string(),
                                                      "original");
        };
        auto jobs = read_while(queue, [&] { return commands::download::get_download_jobs(*app); });
        auto processing = read_while(queue, [&] { return commands::queue::get_all_jobs(*app); });
        state.counters["longest_get_download_jobs_ms"] = jobs.longest_ms;
        state.counters["get_download_jobs_calls"] = jobs.calls;
        state.counters["longest_get_all_jobs_ms"] = processing.longest_ms;
        state.counters["get_all_jobs_calls"] = processing.calls;
    }
}
BENCHMARK(BM_ReadersDuringSameNamedQueueDownloads)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: the 1,000 rows stored one statement (one commit) each.
void BM_BareDownloadInserts1000(benchmark::State& state) {
    Folder downloads;
    for (auto _ : state) {
        state.PauseTiming();
        Folder data;
        auto db = store::Database::open_in(data.path);
        state.ResumeTiming();
        for (const auto& item : items()) {
            (void)db->insert_download_job(records::DownloadJob::make(item.media_id, "project", item.filename,
                                                                     downloads.path / item.filename, "original"));
        }
    }
}
BENCHMARK(BM_BareDownloadInserts1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
