#pragma once
// Commands on one job of the processing queue, named by its id, and the
// address of an uploaded media item in the service's web application.
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "state/app_state.h"
#include "util/result.h"

namespace commands::job {

// Pending → Cancelled. A job whose worker runs is refused, even while its
// stored status still reads Pending: the worker would store its own status
// over the cancel.
util::Status cancel_job(state::AppState& state, const std::string& job_id);
// Deletes the row unless the job is encoding or uploading (or its worker
// runs, which would go on uploading a deleted job).
util::Status remove_job(state::AppState& state, const std::string& job_id);
// Failed → Pending with the upload session cleared, so the next run starts
// a new upload.
util::Status retry_job(state::AppState& state, const std::string& job_id);
// Asks a running job to stop at its next pause point; a running upload is
// marked Paused at once.
util::Status pause_job(state::AppState& state, const std::string& job_id);
// Paused → Pending with the upload session kept, then makes sure the loop
// runs. A job still uploading has its pause request withdrawn, so it is not
// paused again at its next part.
util::Status resume_job(state::AppState& state, const std::string& job_id);
// Opens the media item's page of the service's web application with the
// default browser (http and https addresses only).
util::Status open_media_in_browser(state::AppState& state, base::AppHandle& app_handle, const std::string& project_id,
                                   const std::string& media_id);

// The web application's base address for an API endpoint: a local
// development API (port 8080 on the loopback host) maps to port 3000 without
// "/api"; "://api." becomes "://app."; otherwise the endpoint without
// trailing "/".
std::string get_web_app_url(std::string_view api_endpoint);

}  // namespace commands::job
