#pragma once
// One job's way from the moment the scheduling loop picks it to its saved
// end: the route (upload unchanged, encode only, or duplicate check, encode
// and upload), metadata, the proxy encode with its software fall-back, the
// local copy, the pause point before the upload, the upload, and the hi-res
// follow-up. Every status change is saved and announced with "job-status".
#include <memory>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "config/settings.h"
#include "queue/manager.h"
#include "records/job.h"
#include "service/session.h"
#include "store/database.h"
#include "util/mutex.h"

namespace queue::pipeline {

// What a job's worker holds: copies of the manager's shared handles.
struct JobHandles {
    base::AppHandlePtr app;
    util::Shared<store::Database> db;
    util::Shared<config::settings::AppSettings> settings;
    std::shared_ptr<service::Refresher> refresher;
    // The manager's shutdown: the job stops where it stands (an encode is
    // killed, an upload ends after the part on its way) and leaves its row
    // as last saved, for the next start's recovery.
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
};

// Runs the job to its end; reports everything through the job record and
// the events, never through a result.
void process_job(records::Job job, const JobHandles& handles, manager::PauseFlag pause_flag);

// Saves the whole job and emits "job-status" under one hold of the database
// lock; a failed save is logged and the event is sent all the same.
void update_job_and_emit(const records::Job& job, store::Database& db, base::AppHandle& app);
void update_job_and_emit(const records::Job& job, const util::Shared<store::Database>& db, base::AppHandle& app);

// Writes a renewed bearer token into the shared settings and saves them
// (settings lock, then database lock). The token is never logged.
void save_refreshed_token(const util::Shared<config::settings::AppSettings>& settings,
                          const util::Shared<store::Database>& db, const std::string& token,
                          std::string_view success_line, std::string_view failure_line);

}  // namespace queue::pipeline
