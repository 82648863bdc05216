#pragma once
// The one shared state handed to every command. Each member is a shared
// handle behind its own lock; the two managers hold the very same database
// and settings handles. Lock order: settings before database; a manager
// before database.
#include <memory>

#include "auth/token_store.h"
#include "config/settings.h"
#include "download/manager.h"
#include "queue/manager.h"
#include "service/session.h"
#include "store/database.h"
#include "util/mutex.h"

namespace state {

struct AppState {
    util::Shared<store::Database> db;
    util::Shared<queue::manager::QueueManager> queue_manager;
    util::Shared<download::manager::DownloadManager> download_manager;
    util::Shared<config::settings::AppSettings> settings;
    // The refresh-token store and the one refresh in flight; it has its own
    // lock and is shared with both managers.
    std::shared_ptr<service::Refresher> refresher;

    // Builds the state around an open database and loaded settings.
    static std::shared_ptr<AppState> make(base::AppHandlePtr app_handle, store::Database db,
                                          config::settings::AppSettings settings,
                                          std::shared_ptr<service::Refresher> refresher = nullptr) {
        auto state = std::make_shared<AppState>();
        state->db = std::make_shared<util::Mutex<store::Database>>(std::move(db));
        state->settings = std::make_shared<util::Mutex<config::settings::AppSettings>>(std::move(settings));
        state->refresher = refresher ? std::move(refresher)
                                     : std::make_shared<service::Refresher>(std::make_shared<auth::TokenStore>());
        state->queue_manager = util::make_shared_mutex<queue::manager::QueueManager>(
            app_handle, state->db, state->settings, state->refresher);
        state->download_manager = util::make_shared_mutex<download::manager::DownloadManager>(
            app_handle, state->db, state->settings, state->refresher);
        return state;
    }

    // The start of quitting; returns at once and never waits for the
    // service. Every service call and transfer in flight is given up, from
    // any caller: commands, the processing queue's calls and part uploads
    // (also a token refresh), and downloads with their URL fetches. Each
    // leaves what it confirmed or wrote, as after any other stop: a job's
    // row stays as its last save left it (the next start's recovery resumes
    // an upload from its stored session), a download is stored "paused"
    // with its part file, and no stored token is cleared. The managers stop
    // first, so their work takes a call given up by the stop for the stop
    // and never for a failure.
    void stop() const {
        queue_manager->lock()->stop();
        download_manager->lock()->stop();
        refresher->stop_signal()->raise();
    }

    // Quitting: stop(), then joins every thread the processing loop and the
    // downloads run, so none outlives the store or the settings. Commands
    // should have finished first (they end soon after stop()).
    void shutdown() const {
        stop();
        queue_manager->lock()->shutdown();
        download_manager->lock()->shutdown();
    }
};

}  // namespace state
