/*
 * Commands behind the page's queue view: listing stored jobs, turning source paths into stored
 * jobs, starting and pausing the shared queue manager, deleting finished jobs, turning Processed
 * jobs into pending direct uploads, adding one hi-res job, and asking the service whether a hi-res
 * file has a matching proxy. Adding files runs in two passes. First every path and the output
 * folder are checked as absolute. Then each path is resolved, filtered and built into a Job whose
 * type comes from job_type_for, and the jobs go to the database in batches. Shared state is
 * reached only through AppState's database, settings and queue manager locks, each held briefly.
 */
#include "commands/queue.h"

#include <filesystem>
#include <span>
#include <system_error>

#include "commands/account_session.h"
#include "records/proxy_name.h"
#include "util/debug_text.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace commands::queue {
namespace {

using records::Job;
using records::JobType;
using records::ProcessingMode;

auto logger() { return util::log::get("vantaclip_proxy_client_lib::commands::queue"); }

// The path as the page sent it, safe for a log line.
std::string shown(const std::string& path) { return util::text::to_utf8_lossy(path); }

}  // namespace

// The database lock is held only for the query. A failed read comes back as an error with added
// context rather than as an empty list.
util::Result<std::vector<Job>> get_all_jobs(state::AppState& state) {
    auto jobs = state.db->lock()->get_all_jobs();
    if (!jobs) return util::fail(jobs.error().context("Failed to get jobs"));
    return std::move(*jobs);
}

// Worked cases: in Normal mode every file gives Proxy. In DirectUpload, a name that
// records::proxy_name::is_proxy accepts gives Proxy and any other gives HiRes. A path with no
// file-name part is judged as an empty name.
JobType job_type_for(ProcessingMode mode, const std::filesystem::path& canonical_path) {
    if (mode != ProcessingMode::DirectUpload) return JobType::Proxy;
    return records::proxy_name::is_proxy(util::text::file_name(canonical_path).value_or("")) ? JobType::Proxy
                                                                                         : JobType::HiRes;
}

util::Result<std::vector<Job>> add_files_to_queue(state::AppState& state, std::vector<std::string> paths,
                                                  std::string project_id, std::string processing_mode,
                                                  bool process_with_azure,
                                                  std::optional<std::string> output_directory,
                                                  std::optional<bool> upload_source_after_proxy) {
    const ProcessingMode mode = records::processing_mode_from_str(processing_mode);
    // Relative names would follow the working folder of the process: the
    // call is refused before anything is stored. An empty folder names none.
    if (output_directory && output_directory->empty()) output_directory.reset();
    if (output_directory) {
        if (auto absolute = util::paths::require_absolute(*output_directory, "Output directory"); !absolute) {
            return std::unexpected(absolute.error());
        }
    }
    // This pass checks and stores nothing. One relative path among many refuses the whole call
    // before the last used project is saved or any job exists.
    for (const std::string& path : paths) {
        if (path.empty()) continue;  // names no file: skipped below like any path that does not resolve
        if (auto absolute = util::paths::require_absolute(path, "Source file"); !absolute) {
            return std::unexpected(absolute.error());
        }
    }

    // A process-only add names no project: the one chosen for uploads stays remembered.
    if (!project_id.empty()) {
        // update_settings writes both the shared settings and the database. A failed save is only
        // logged, so the files are still queued.
        auto saved = store::update_settings(*state.settings, *state.db, [&](config::settings::AppSettings& settings) {
            settings.last_used_project_id = project_id;
        });
        if (!saved) logger()->warn("Failed to save last used project: {}", saved.error().message);
    }

    // Jobs are stored in batches, each under one commit and one short hold
    // of the database lock: a long list costs one disk write per batch, not
    // per file, and the loop and other commands get the lock in between.
    constexpr std::size_t kBatch = 64;
    // Invariant: the first `stored` entries of added are already in the database and the rest are
    // built but pending. added keeps the order of the paths.
    std::vector<Job> added;
    std::size_t stored = 0;
    // Inserts only the pending tail. insert_jobs reports through `inserted` how many went in even
    // when it fails, so `stored` stays exact. For example, if 64 jobs are pending and the insert
    // fails after 10, `stored` grows by 10 and added is cut back to the stored jobs.
    auto store_pending = [&]() -> util::Status {
        std::size_t inserted = 0;
        auto outcome = state.db->lock()->insert_jobs(std::span(added).subspan(stored), inserted);
        stored += inserted;
        if (!outcome) {
            added.resize(stored);
            return util::fail(outcome.error().context("Failed to insert job"));
        }
        return {};
    };

    for (const std::string& path : paths) {
        std::error_code ec;
        // The error_code overload reports a missing file instead of throwing. It also resolves
        // symbolic links and dot segments, so the job keeps the real path. An empty path fails
        // here.
        const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
        // A job's path travels to the page as JSON text: a name that is not
        // UTF-8 could only be stored mangled, so it is refused like a path
        // that does not resolve.
        if (ec || !util::text::path_to_utf8(canonical)) {
            logger()->warn("File does not exist or invalid path: {}", shown(path));
            continue;
        }
        // Links are already resolved, so this checks the target itself. A directory or device is
        // skipped without stopping the call.
        const auto status = std::filesystem::status(canonical, ec);
        if (ec || !std::filesystem::is_regular_file(status)) {
            logger()->warn("Path is not a regular file: {}", shown(path));
            continue;
        }
        // file_size can still fail after the checks, for example when the file vanishes in
        // between. Unlike the cases above, this ends the call and the remaining paths are not
        // looked at.
        const auto size = std::filesystem::file_size(canonical, ec);
        if (ec) {
            // The jobs made so far stay stored, as if each had been stored
            // at once.
            if (auto flushed = store_pending(); !flushed) return std::unexpected(flushed.error());
            return util::fail(util::ErrorKind::io, "Failed to read file metadata: {}", ec.message());
        }

        std::optional<std::filesystem::path> output;
        // Each job gets its own path built from the same folder text.
        if (output_directory) output = std::filesystem::path(*output_directory);
        Job job = Job::new_with_type(canonical, size, project_id, mode, process_with_azure,
                                     job_type_for(mode, canonical), std::nullopt, std::move(output));
        // The source-upload flag is set only in Normal mode and defaults to false when the page
        // sends none. Other modes keep what new_with_type set.
        if (mode == ProcessingMode::Normal) {
            job.upload_source_after_proxy = upload_source_after_proxy.value_or(false);
            logger()->info("Job {} upload_source_after_proxy set to {}", job.id, job.upload_source_after_proxy);
        }
        added.push_back(std::move(job));
        // Equality is enough because every flush empties the pending tail. With 130 usable paths,
        // flushes happen at 64 and 128, and the last 2 go in after the loop.
        if (added.size() - stored == kBatch) {
            if (auto flushed = store_pending(); !flushed) return std::unexpected(flushed.error());
        }
    }
    // Stores the remainder, from none up to 63 jobs.
    if (auto flushed = store_pending(); !flushed) return std::unexpected(flushed.error());
    logger()->info("Added {} jobs to queue (mode: {}, azure: {})", added.size(), records::debug_name(mode),
                   process_with_azure);
    // Skipped paths are absent from the answer, so its size can be below the number of paths sent.
    return added;
}

// ---- queue-wide control ----------------------------------------------------

util::Status start_processing(state::AppState& state) {
    logger()->info("start_processing command called");
    {
        // The manager lock is held across the call and the log line, and released before
        // returning. Both queue-wide controls always report success.
        auto manager = state.queue_manager->lock();
        manager->start();
        logger()->info("start_processing command completed");
    }
    return {};
}

util::Status pause_processing(state::AppState& state) {
    logger()->info("pause_processing command called");
    {
        auto manager = state.queue_manager->lock();
        manager->pause();
        logger()->info("pause_processing command completed");
    }
    return {};
}

util::Status clear_completed_jobs(state::AppState& state) {
    if (auto cleared = state.db->lock()->delete_completed_jobs(); !cleared) {
        return util::fail(cleared.error().context("Failed to clear completed jobs"));
    }
    return {};
}

// ---- processed and hi-res jobs -------------------------------------------------

namespace {

// What sending processed jobs on changes beyond status, mode and progress.
struct UploadTarget {
    std::string project_id;
    bool process_with_azure = false;
};

// Under one hold of the database lock, so no reader sees the list half done.
void queue_processed_for_upload(state::AppState& state, const std::vector<std::string>& job_ids,
                                const std::optional<UploadTarget>& target) {
    auto database = state.db->lock();
    for (const auto& job_id : job_ids) {
        auto found = database->get_job(job_id);
        // A job whose lookup fails and an id with no job are both skipped without a log line.
        if (!found || !*found) continue;
        ::records::Job job = std::move(**found);
        if (job.status != ::records::JobStatus::Processed) {
            logger()->warn("Cannot upload job {} - not in Processed status (current: {})", job_id,
                           ::records::debug_name(job.status));
            continue;
        }
        // Status, mode and progress are reset together, so the job becomes a fresh pending direct
        // upload.
        job.status = ::records::JobStatus::Pending;
        job.processing_mode = ::records::ProcessingMode::DirectUpload;
        job.progress = 0.0;
        // Without a target, the job keeps its project and AI flag.
        if (target) {
            job.project_id = target->project_id;
            job.process_with_azure = target->process_with_azure;
        }
        // A failed update is logged, the job stays as stored, and the loop goes on with the next
        // id.
        if (auto saved = database->update_job(job); !saved) {
            logger()->error("Failed to update job {} for upload: {}", job_id, saved.error().message);
            continue;
        }
        if (target) {
            logger()->info("Queued processed job {} for upload (project: {}, azure: {})", job_id, target->project_id,
                           target->process_with_azure);
        } else {
            logger()->info("Queued processed job {} for upload", job_id);
        }
    }
    // The logged count is job_ids.size(), with skipped and failed ids included.
    if (target) {
        logger()->info("Queued {} jobs for upload with project {} and azure={}", job_ids.size(), target->project_id,
                       target->process_with_azure);
    } else {
        logger()->info("Queued {} jobs for upload", job_ids.size());
    }
}

}  // namespace

// Always reports success. Per-job problems show only in the log.
util::Status upload_processed_jobs(state::AppState& state, const std::vector<std::string>& job_ids) {
    queue_processed_for_upload(state, job_ids, std::nullopt);
    return {};
}

util::Status upload_processed_jobs_with_settings(state::AppState& state, const std::vector<std::string>& job_ids,
                                                 const std::string& project_id, bool process_with_azure) {
    queue_processed_for_upload(state, job_ids, UploadTarget{project_id, process_with_azure});
    return {};
}

util::Result<::records::Job> add_hires_file_to_queue(state::AppState& state, const std::string& path,
                                                     const std::string& project_id,
                                                     const std::optional<std::string>& matched_proxy_id,
                                                     bool process_with_azure) {
    namespace fs = std::filesystem;
    // The absolute-path error is ignored for an empty path. That path then fails canonical below
    // and comes back as not_found.
    if (auto absolute = util::paths::require_absolute(path, "Source file"); !absolute && !path.empty()) {
        return std::unexpected(absolute.error());
    }
    std::error_code error;
    fs::path source = fs::canonical(path, error);
    // Unlike add_files_to_queue, each problem with the single file is returned as a typed error
    // instead of being skipped.
    if (error) return util::fail(util::ErrorKind::not_found, "File does not exist or invalid path: {}", path);
    // When the status cannot be read, is_regular_file gives false and the failure is reported as
    // invalid_argument.
    if (!fs::is_regular_file(source, error)) return util::fail(util::ErrorKind::invalid_argument, "Path is not a regular file: {}", path);
    std::uint64_t size = fs::file_size(source, error);
    if (error) return util::fail(util::ErrorKind::io, "Failed to read file metadata: {}", error.message());

    // The type is HiRes whatever the file name, and the job has no output folder.
    auto job = ::records::Job::new_with_type(std::move(source), size, project_id,
                                             ::records::ProcessingMode::DirectUpload, process_with_azure,
                                             ::records::JobType::HiRes, matched_proxy_id, std::nullopt);
    if (auto inserted = state.db->lock()->insert_job(job); !inserted) {
        return util::fail(inserted.error().context("Failed to insert job"));
    }
    logger()->info("Added hi-res job to queue: {} (matched_proxy: {})", job.filename(),
                   util::debug::optional(job.matched_proxy_id));
    return job;
}

util::Result<upload::multipart::ProxyMatchResult> check_hires_proxy_match(state::AppState& state,
                                                                          const std::string& filename,
                                                                          const std::string& project_id) {
    // Endpoint and token are copied and the settings lock is released before the network call.
    // Only the token is checked here.
    auto [endpoint, token] = copy_credentials(state);
    if (token.empty()) return util::fail(util::ErrorKind::auth_expired, "Not signed in. Please sign in from Settings.");
    return upload::multipart::check_proxy_match(state.refresher, endpoint, token, filename, project_id);
}

}  // namespace commands::queue
