#pragma once
// Commands of the processing queue.
#include <vector>

#include "app/app_state.h"
#include "queue/job.h"
#include "util/result.h"

namespace commands::queue {

// Every stored job, newest first.
util::Result<std::vector<::queue::job::Job>> get_all_jobs(app::AppState& state);

}  // namespace commands::queue
