#include "commands/job.h"

#include <array>
#include <optional>

#include "http/url.h"
#include "records/job.h"
#include "util/log.h"

namespace commands::job {
namespace {

using records::Job;
using records::JobStatus;

auto logger() { return util::log::get("vantaclip_proxy_client_lib::commands::job"); }

// The running jobs' map. The handle never changes after start-up, so it is
// copied under a short hold of the manager lock and used without it. Its own
// lock may be taken inside the database lock (to decide on a job and change
// its row in one step); nothing takes the database lock inside it.
util::Shared<queue::manager::ActiveJobs> active_jobs_of(state::AppState& state) {
    return state.queue_manager->lock()->active_jobs;
}

bool is_running(const util::Shared<queue::manager::ActiveJobs>& active_jobs, const std::string& job_id) {
    return active_jobs->lock()->contains(job_id);
}

// What a job whose worker runs is doing, whatever its row says yet: a worker
// stores Encoding or Uploading only after its first steps, and a running
// upload marked Paused goes on to its next part.
JobStatus running_status(const Job& job) {
    if (job.status == JobStatus::Encoding || job.status == JobStatus::Uploading) return job.status;
    bool uploads_at_once = job.processing_mode == records::ProcessingMode::DirectUpload ||
                           job.job_type == records::JobType::HiRes || job.proxy_path.has_value();
    return uploads_at_once || job.status == JobStatus::Paused ? JobStatus::Uploading : JobStatus::Encoding;
}

// The first stored job with exactly this id.
util::Result<Job> find_in_all_jobs(store::Database& database, const std::string& job_id) {
    auto jobs = database.get_all_jobs();
    if (!jobs) return util::fail(jobs.error().context("Failed to get jobs"));
    for (auto& job : *jobs) {
        if (job.id == job_id) return std::move(job);
    }
    return util::fail(util::ErrorKind::not_found, "Job not found: {}", job_id);
}

// "Cannot cancel job in status Encoding": refused for the job's status, which
// the page reads from the error's state ("encoding"), never from its text.
util::Error status_refusal(std::string_view action, JobStatus status) {
    return util::Error::not_allowed(std::string(records::to_text(status)),
                                    fmt::format("Cannot {} job in status {}", action, records::debug_name(status)));
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool is_development_api(std::string_view endpoint) {
    constexpr std::array kAddresses{"localhost:8080", "127.0.0.1:8080", "[::1]:8080"};
    for (std::string_view address : kAddresses) {
        if (endpoint.find(address) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::string get_web_app_url(std::string_view api_endpoint) {
    std::string endpoint(api_endpoint);
    if (is_development_api(endpoint)) return replace_all(replace_all(endpoint, ":8080", ":3000"), "/api", "");
    if (endpoint.find("://api.") != std::string::npos) return replace_all(endpoint, "://api.", "://app.");
    return http::trim_trailing_slashes(endpoint);
}

util::Status cancel_job(state::AppState& state, const std::string& job_id) {
    auto active_jobs = active_jobs_of(state);
    auto database = state.db->lock();
    auto job = find_in_all_jobs(*database, job_id);
    if (!job) return std::unexpected(job.error());
    JobStatus status = is_running(active_jobs, job_id) ? running_status(*job) : job->status;
    if (status != JobStatus::Pending) {
        logger()->warn("Cannot cancel job {} in status {}", job_id, records::debug_name(status));
        return util::fail(status_refusal("cancel", status));
    }
    job->status = JobStatus::Cancelled;
    if (auto saved = database->update_job(*job); !saved) {
        return util::fail(saved.error().context("Failed to update job"));
    }
    logger()->info("Cancelled job: {}", job_id);
    return {};
}

util::Status remove_job(state::AppState& state, const std::string& job_id) {
    auto active_jobs = active_jobs_of(state);
    auto database = state.db->lock();
    auto job = find_in_all_jobs(*database, job_id);
    if (!job) return std::unexpected(job.error());
    JobStatus status = is_running(active_jobs, job_id) ? running_status(*job) : job->status;
    if (status == JobStatus::Encoding || status == JobStatus::Uploading) {
        return util::fail(util::Error::not_allowed(
            std::string(records::to_text(status)),
            fmt::format("Cannot remove job while it's {}. Cancel it first.", records::to_text(status))));
    }
    if (auto deleted = database->delete_job(job_id); !deleted) {
        return util::fail(deleted.error().context("Failed to remove job"));
    }
    logger()->info("Removed job: {}", job_id);
    return {};
}

util::Status retry_job(state::AppState& state, const std::string& job_id) {
    auto database = state.db->lock();
    auto job = find_in_all_jobs(*database, job_id);
    if (!job) return std::unexpected(job.error());
    if (job->status != JobStatus::Failed) {
        logger()->warn("Cannot retry job {} in status {}", job_id, records::debug_name(job->status));
        return util::fail(status_refusal("retry", job->status));
    }
    job->status = JobStatus::Pending;
    job->progress = 0.0;
    job->error_message.reset();
    job->upload_id.reset();
    job->upload_progress.reset();
    if (auto saved = database->update_job(*job); !saved) {
        return util::fail(saved.error().context("Failed to update job"));
    }
    logger()->info("Retrying job: {} (cleared upload session)", job_id);
    return {};
}

util::Status pause_job(state::AppState& state, const std::string& job_id) {
    state.queue_manager->lock()->pause_single_job(job_id);
    return {};
}

util::Status resume_job(state::AppState& state, const std::string& job_id) {
    auto active_jobs = active_jobs_of(state);
    {
        auto database = state.db->lock();
        auto found = database->get_job(job_id);
        if (!found) return util::fail(found.error().context("Failed to get job"));
        if (!*found) return util::fail(util::ErrorKind::not_found, "Job not found: {}", job_id);
        Job job = std::move(**found);
        if (job.status != JobStatus::Paused) {
            return util::fail(status_refusal("resume", job.status));
        }
        // A job marked Paused while its upload still runs: withdraw the pause
        // request before the row says Pending, so the upload goes on instead
        // of stopping at its next part and storing Paused again.
        {
            auto jobs = active_jobs->lock();
            if (auto entry = jobs->find(job_id); entry != jobs->end() && entry->second->exchange(false)) {
                logger()->info("Cleared pause flag of running job {}", job_id);
            }
        }
        job.status = JobStatus::Pending;
        job.progress = 0.0;
        if (auto saved = database->update_job(job); !saved) {
            return util::fail(saved.error().context("Failed to update job"));
        }
        logger()->info("Resumed job: {}", job_id);
    }
    state.queue_manager->lock()->ensure_running();
    return {};
}

util::Status open_media_in_browser(state::AppState& state, base::AppHandle& app_handle, const std::string& project_id,
                                   const std::string& media_id) {
    std::string endpoint = state.settings->lock()->api_endpoint;
    // The ids come from the page: encoded, they stay one path segment each.
    std::string url = fmt::format("{}/projects/{}/media/{}", get_web_app_url(endpoint),
                                  http::percent_encode(project_id), http::percent_encode(media_id));
    logger()->info("Opening media URL: {}", url);
    // Only web addresses go to the default handler, whatever the endpoint
    // setting holds.
    if (!http::parse_url(url)) return util::fail("Failed to open URL: not an http or https address");
    if (auto opened = app_handle.open_url(url); !opened) {
        return util::fail(opened.error().context("Failed to open URL"));
    }
    return {};
}

}  // namespace commands::job
