#pragma once
// The download queue's shared state. Transfers arrive with the download
// queue; until then the manager only holds the shared handles it is built
// from.
#include <memory>

#include "base/app_handle.h"
#include "config/settings.h"
#include "service/session.h"
#include "store/database.h"
#include "util/mutex.h"

namespace download::manager {

class DownloadManager {
public:
    DownloadManager(base::AppHandlePtr app_handle, util::Shared<store::Database> db,
                    util::Shared<config::settings::AppSettings> settings,
                    std::shared_ptr<service::Refresher> refresher)
        : app_handle(std::move(app_handle)),
          db(std::move(db)),
          settings(std::move(settings)),
          refresher(std::move(refresher)) {}

    base::AppHandlePtr app_handle;
    util::Shared<store::Database> db;
    util::Shared<config::settings::AppSettings> settings;
    // The process's one refresher: project media and download URLs renew the
    // bearer token through it.
    std::shared_ptr<service::Refresher> refresher;
};

}  // namespace download::manager
