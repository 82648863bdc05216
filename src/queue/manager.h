#pragma once
// The processing queue's shared state. The scheduling loop and the job
// workers arrive with the pipeline; until then the manager only holds the
// shared handles it is built from.
#include <memory>

#include "base/app_handle.h"
#include "config/settings.h"
#include "store/database.h"
#include "util/mutex.h"

namespace queue::manager {

class QueueManager {
public:
    QueueManager(base::AppHandlePtr app_handle, util::Shared<store::Database> db,
                 util::Shared<config::settings::AppSettings> settings)
        : app_handle(std::move(app_handle)), db(std::move(db)), settings(std::move(settings)) {}

    base::AppHandlePtr app_handle;
    util::Shared<store::Database> db;
    util::Shared<config::settings::AppSettings> settings;
};

}  // namespace queue::manager
