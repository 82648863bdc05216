#pragma once
// Commands of the processing queue.
#include <vector>

#include "state/app_state.h"
#include "records/job.h"
#include "util/result.h"

namespace commands::queue {

// Every stored job, newest first.
util::Result<std::vector<::records::Job>> get_all_jobs(state::AppState& state);

}  // namespace commands::queue
