#pragma once
// Commands of the processing queue.
#include <optional>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "records/job.h"
#include "util/result.h"

namespace commands::queue {

// Every stored job, newest first.
util::Result<std::vector<::records::Job>> get_all_jobs(state::AppState& state);

// Stores one pending job per usable path, in order, and answers them.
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

}  // namespace commands::queue
