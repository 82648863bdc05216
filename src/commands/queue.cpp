#include "commands/queue.h"

#include <filesystem>
#include <span>
#include <system_error>

#include "util/log.h"
#include "util/text.h"

namespace commands::queue {
namespace {

using records::Job;
using records::JobType;
using records::ProcessingMode;

auto logger() { return util::log::get("vantaclip_proxy_client_lib::commands::queue"); }

ProcessingMode parse_mode(std::string_view text) {
    const std::string lower = util::text::to_lower(text);
    if (lower == "direct_upload") return ProcessingMode::DirectUpload;
    if (lower == "process_only") return ProcessingMode::ProcessOnly;
    return ProcessingMode::Normal;
}

// The path as the page sent it, safe for a log line.
std::string shown(const std::string& path) { return util::text::to_utf8_lossy(path); }

}  // namespace

util::Result<std::vector<Job>> get_all_jobs(state::AppState& state) {
    auto jobs = state.db->lock()->get_all_jobs();
    if (!jobs) return util::fail("Failed to get jobs: {}", jobs.error().message);
    return std::move(*jobs);
}

JobType job_type_for(ProcessingMode mode, const std::filesystem::path& canonical_path) {
    if (mode != ProcessingMode::DirectUpload) return JobType::Proxy;
    std::string name = util::text::file_name(canonical_path).value_or("");
    if (auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    return util::text::to_lower(name).ends_with("_proxy") ? JobType::Proxy : JobType::HiRes;
}

util::Result<std::vector<Job>> add_files_to_queue(state::AppState& state, std::vector<std::string> paths,
                                                  std::string project_id, std::string processing_mode,
                                                  bool process_with_azure,
                                                  std::optional<std::string> output_directory,
                                                  std::optional<bool> upload_source_after_proxy) {
    const ProcessingMode mode = parse_mode(processing_mode);
    {
        auto settings = state.settings->lock();
        settings->last_used_project_id = project_id;
        auto db = state.db->lock();
        if (auto saved = db->save_settings(*settings); !saved) {
            logger()->warn("Failed to save last used project: {}", saved.error().message);
        }
    }

    // Jobs are stored in batches, each under one commit and one short hold
    // of the database lock: a long list costs one disk write per batch, not
    // per file, and the loop and other commands get the lock in between.
    constexpr std::size_t kBatch = 64;
    std::vector<Job> added;
    std::size_t stored = 0;
    auto store_pending = [&]() -> util::Status {
        std::size_t inserted = 0;
        auto outcome = state.db->lock()->insert_jobs(std::span(added).subspan(stored), inserted);
        stored += inserted;
        if (!outcome) {
            added.resize(stored);
            return util::fail("Failed to insert job: {}", outcome.error().message);
        }
        return {};
    };

    for (const std::string& path : paths) {
        std::error_code ec;
        const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
        // A job's path travels to the page as JSON text: a name that is not
        // UTF-8 could only be stored mangled, so it is refused like a path
        // that does not resolve.
        if (ec || !util::text::path_to_utf8(canonical)) {
            logger()->warn("File does not exist or invalid path: {}", shown(path));
            continue;
        }
        const auto status = std::filesystem::status(canonical, ec);
        if (ec || !std::filesystem::is_regular_file(status)) {
            logger()->warn("Path is not a regular file: {}", shown(path));
            continue;
        }
        const auto size = std::filesystem::file_size(canonical, ec);
        if (ec) {
            // The jobs made so far stay stored, as if each had been stored
            // at once.
            if (auto flushed = store_pending(); !flushed) return std::unexpected(flushed.error());
            return util::fail("Failed to read file metadata: {}", ec.message());
        }

        std::optional<std::filesystem::path> output;
        if (output_directory) output = std::filesystem::path(*output_directory);
        Job job = Job::new_with_type(canonical, size, project_id, mode, process_with_azure,
                                     job_type_for(mode, canonical), std::nullopt, std::move(output));
        if (mode == ProcessingMode::Normal) {
            job.upload_source_after_proxy = upload_source_after_proxy.value_or(false);
            logger()->info("Job {} upload_source_after_proxy set to {}", job.id, job.upload_source_after_proxy);
        }
        added.push_back(std::move(job));
        if (added.size() - stored == kBatch) {
            if (auto flushed = store_pending(); !flushed) return std::unexpected(flushed.error());
        }
    }
    if (auto flushed = store_pending(); !flushed) return std::unexpected(flushed.error());
    logger()->info("Added {} jobs to queue (mode: {}, azure: {})", added.size(), records::debug_name(mode),
                   process_with_azure);
    return added;
}

}  // namespace commands::queue
