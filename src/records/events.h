#pragma once
// Every event the core sends to the page, one function each: the event's
// name and its payload's shape live here and nowhere else. Emitting never
// blocks and never fails the caller (a page that is gone misses the event).
#include <string_view>

#include "base/app_handle.h"
#include "records/download_job.h"
#include "records/job.h"

namespace records::events {

// "job-progress": a job's progress while it encodes or uploads.
void job_progress(base::AppHandle& app, const JobProgressPayload& payload);
// "job-status": a job's stored status changed.
void job_status(base::AppHandle& app, const JobStatusPayload& payload);
// "job-created": a job the core added on its own (the hi-res job after a
// proxy upload). A job that cannot be written as JSON is not announced.
void job_created(base::AppHandle& app, const Job& job);
// "auth-expired": the session is gone; the page asks for a new sign-in.
void auth_expired(base::AppHandle& app);
// "backend-log": a line of the processing queue for the page's log.
void backend_log(base::AppHandle& app, std::string_view level, std::string_view message, std::string_view source);

// "download:progress", "download:status": a download's progress and status.
void download_progress(base::AppHandle& app, const DownloadProgressPayload& payload);
void download_status(base::AppHandle& app, const DownloadStatusPayload& payload);
// "download:check-queue": a transfer ended; the page starts the next ones.
void download_check_queue(base::AppHandle& app);
// "backend:log": a line of the downloads for the page's log (source
// "download").
void download_log(base::AppHandle& app, std::string_view level, std::string_view message);

}  // namespace records::events
