#pragma once
// Start-up of the core: open the store, load the settings, build the one
// shared AppState and put interrupted work back into a state that something
// will pick up again. Runs once, before the page is loaded.
#include <memory>

#include "base/app_handle.h"
#include "state/app_state.h"
#include "store/database.h"
#include "util/mutex.h"
#include "util/result.h"

namespace app::startup {

// Opens the store through the handle ("Failed to initialize database: ..."
// when it cannot), loads the settings (the defaults on any error), builds
// AppState and runs the recovery below before returning, so the page's
// first listing never shows a job that the recovery is about to reset.
util::Result<std::shared_ptr<state::AppState>> setup_app_state(const base::AppHandlePtr& handle);

// Under one hold of the database lock and in one transaction: jobs left
// "encoding" go back to "pending" with progress 0, then jobs left
// "uploading" go back to "pending" keeping their progress and upload
// session. A store error leaves every job as it was. Sends no event.
util::Status recover_crashed_jobs(const util::Shared<store::Database>& db);

// Downloads left "downloading" when the application quit go to "paused"
// (their part files stay, so resuming continues them); nothing would run
// them otherwise. One statement: a store error changes none.
util::Status recover_interrupted_downloads(const util::Shared<store::Database>& db);

// Both recoveries in one transaction, logging a failure of either instead
// of returning it (the other still takes effect).
void run_startup_recovery(const util::Shared<store::Database>& db);

}  // namespace app::startup
