#pragma once
// Commands of the processing queue.
#include <optional>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "upload/proxy_match.h"
#include "records/job.h"
#include "util/result.h"

namespace commands::queue {

// Every stored job, newest first.
util::Result<std::vector<::records::Job>> get_all_jobs(state::AppState& state);

// Stores one pending job per usable path, in order, and answers them.
// A relative output directory or source path refuses the whole call before
// anything is stored or remembered (an empty output directory names none).
// Remembers project_id as the last used project first. A path that cannot be
// resolved, is not valid UTF-8 once resolved, or is not a regular file is
// skipped with a warning; a file whose size cannot be read or a job that
// cannot be stored ends the call. The loop is not started.
util::Result<std::vector<::records::Job>> add_files_to_queue(state::AppState& state, std::vector<std::string> paths,
                                                             std::string project_id, std::string processing_mode,
                                                             bool process_with_azure,
                                                             std::optional<std::string> output_directory,
                                                             std::optional<bool> upload_source_after_proxy);

// In mode direct upload a file whose name (less its last extension) ends in
// "_proxy" is a proxy upload and any other a hi-res upload; otherwise every
// file is a proxy job.
::records::JobType job_type_for(::records::ProcessingMode mode, const std::filesystem::path& canonical_path);

// ---- queue-wide control ----------------------------------------------------

// Clears every pause, puts paused jobs back in line and starts the loop.
util::Status start_processing(state::AppState& state);
// Pauses the queue, asks every running job to stop at its next pause point
// and marks running uploads Paused at once.
util::Status pause_processing(state::AppState& state);
// Deletes the jobs in Complete, Failed or Cancelled.
util::Status clear_completed_jobs(state::AppState& state);

// ---- processed and hi-res jobs -------------------------------------------------

// Processed jobs become Pending direct uploads of the proxy already on disk;
// other and unknown ids are skipped.
util::Status upload_processed_jobs(state::AppState& state, const std::vector<std::string>& job_ids);
// The same, also moving each job to the project and setting its AI flag.
util::Status upload_processed_jobs_with_settings(state::AppState& state, const std::vector<std::string>& job_ids,
                                                 const std::string& project_id, bool process_with_azure);
// Queues one full-resolution source file as a hi-res direct upload,
// optionally tied to a proxy already on the service.
util::Result<::records::Job> add_hires_file_to_queue(state::AppState& state, const std::string& path,
                                                     const std::string& project_id,
                                                     const std::optional<std::string>& matched_proxy_id,
                                                     bool process_with_azure);

// Whether the project already holds a proxy (or any media) of the file's
// base name; "Not signed in. Please sign in from Settings." without a token.
util::Result<upload::multipart::ProxyMatchResult> check_hires_proxy_match(state::AppState& state,
                                                                          const std::string& filename,
                                                                          const std::string& project_id);

}  // namespace commands::queue
