/*
 * Each function turns its arguments into a JSON payload with the records' to_json overloads and
 * passes it to AppHandle::emit under a fixed event name, discarding what emit returns. The two log
 * functions share BackendLogPayload but use different names, "backend-log" and "backend:log", so
 * the page hears them as separate events.
 */
#include "records/events.h"

#include <string>

namespace records::events {

void job_progress(base::AppHandle& app, const JobProgressPayload& payload) {
    (void)app.emit("job-progress", to_json(payload));
}

void job_status(base::AppHandle& app, const JobStatusPayload& payload) { (void)app.emit("job-status", to_json(payload)); }

void job_created(base::AppHandle& app, const Job& job) {
    // to_json(Job) fails on a path it cannot write. Its error is dropped here, with no log line.
    if (auto payload = to_json(job)) (void)app.emit("job-created", *payload);
}

void auth_expired(base::AppHandle& app) { (void)app.emit("auth-expired", nullptr); }

void backend_log(base::AppHandle& app, std::string_view level, std::string_view message, std::string_view source) {
    BackendLogPayload payload{std::string(level), std::string(message), std::string(source)};
    (void)app.emit("backend-log", to_json(payload));
}

void download_progress(base::AppHandle& app, const DownloadProgressPayload& payload) {
    (void)app.emit("download:progress", to_json(payload));
}

void download_status(base::AppHandle& app, const DownloadStatusPayload& payload) {
    (void)app.emit("download:status", to_json(payload));
}

void download_check_queue(base::AppHandle& app) { (void)app.emit("download:check-queue", nullptr); }

void download_log(base::AppHandle& app, std::string_view level, std::string_view message) {
    BackendLogPayload payload{std::string(level), std::string(message), "download"};
    (void)app.emit("backend:log", to_json(payload));
}

}  // namespace records::events
