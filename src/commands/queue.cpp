#include "commands/queue.h"

namespace commands::queue {

util::Result<std::vector<::records::Job>> get_all_jobs(state::AppState& state) {
    auto jobs = state.db->lock()->get_all_jobs();
    if (!jobs) return util::fail("Failed to get jobs: {}", jobs.error().message);
    return std::move(*jobs);
}

}  // namespace commands::queue
