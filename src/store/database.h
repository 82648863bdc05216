#pragma once
// The application's one store: a SQLite file holding the job queue, the
// download queue, the settings and the offline project cache. Every
// operation is synchronous and runs while the caller holds the database
// lock (AppState.db); each statement commits by itself, unless run inside
// transaction() (insert_jobs stores its list as one unit).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "config/settings.h"
#include "records/download_job.h"
#include "records/job.h"
#include "store/sqlite.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/time.h"

namespace store {

inline constexpr const char* kDatabaseFileName = "vantaclip.db";

struct CachedProject {
    std::string id;
    std::string name;
    std::optional<std::string> role;
    bool can_edit = true;

    bool operator==(const CachedProject&) const = default;
};

class Database {
public:
    // Resolves the data folder through the handle ("Failed to get app data
    // dir" when there is none), creates it (0700), opens vantaclip.db (0600)
    // and brings the schema up to date.
    static util::Result<Database> open(const base::AppHandle& app);
    // The same for an explicit data folder.
    static util::Result<Database> open_in(const std::filesystem::path& data_dir);

    // Settings.
    util::Result<config::settings::AppSettings> load_settings();
    util::Status save_settings(const config::settings::AppSettings& settings);
    // Keeps an unreadable settings text under the key "app_settings.bak" so
    // that falling back to the defaults never loses it.
    util::Status backup_settings_text();

    // Jobs.
    util::Status insert_job(const records::Job& job);
    // The jobs in order under one commit (one write to disk for all). On a
    // failure the jobs before the failing one stay stored; `inserted` says
    // how many.
    util::Status insert_jobs(std::span<const records::Job> jobs, std::size_t& inserted);
    util::Status update_job(const records::Job& job);
    util::Result<std::vector<records::Job>> get_all_jobs();
    util::Result<std::optional<records::Job>> get_job(std::string_view id);
    util::Status delete_job(std::string_view id);
    util::Status delete_completed_jobs();

    // Project cache.
    util::Status cache_projects(const std::vector<CachedProject>& projects);
    util::Result<std::vector<CachedProject>> get_cached_projects();
    util::Status clear_project_cache();

    // Download jobs.
    util::Status insert_download_job(const records::DownloadJob& job);
    util::Status update_download_job(const records::DownloadJob& job);
    // Where a finished file went when the name it was queued with was taken
    // (update_download_job never rewrites the destination).
    util::Status update_download_destination(std::string_view id, const std::filesystem::path& destination);
    util::Result<std::vector<records::DownloadJob>> get_all_download_jobs();
    util::Result<std::optional<records::DownloadJob>> get_download_job(std::string_view id);
    util::Status delete_download_job(std::string_view id);
    util::Status delete_pending_download_jobs();
    util::Status delete_completed_download_jobs();

    // Start-up recovery, set-based: each call is one UPDATE over the rows in
    // a status and answers their ids, newest first.
    // Jobs in `from` go back to pending; `reset_progress` also sets progress
    // to 0. Every other column (upload session, updated_at) stays.
    util::Result<std::vector<std::string>> requeue_jobs(records::JobStatus from, bool reset_progress);
    // Downloads left downloading become paused with updated_at = now.
    util::Result<std::vector<std::string>> pause_running_downloads(util::time::Timestamp now);

    // Runs body as one unit: its error (or that of the commit) undoes all
    // it wrote and is answered. Nests: inside another transaction only the
    // inner part is undone.
    util::Status transaction(const std::function<util::Status()>& body);

    // How many rows this connection has inserted, changed or deleted so far:
    // equal counts mean nothing in the file changed in between (the
    // application has one connection).
    std::uint64_t change_count() const;

    sqlite::Connection& connection() { return connection_; }
    const std::filesystem::path& file() const { return file_; }

private:
    Database(sqlite::Connection connection, std::filesystem::path file)
        : connection_(std::move(connection)), file_(std::move(file)) {}
    util::Status migrate();

    sqlite::Connection connection_;
    std::filesystem::path file_;
};

// Loads the settings for start-up: on any error the defaults are used, and
// an unreadable stored text is first kept as "app_settings.bak" and the
// error logged at warn, so a user's settings are never silently lost.
// Relative folders are settled (config::settings::settle_stored_folders),
// each change logged at warn.
config::settings::AppSettings load_settings_or_default(Database& db);

// The one write-back of the shared settings: under the settings lock the
// change is made, then under the database lock (settings before database,
// as everywhere) the settings are saved. The change stays in memory when the
// save fails; the caller words and logs that failure.
util::Status update_settings(util::Mutex<config::settings::AppSettings>& settings, util::Mutex<Database>& db,
                             const std::function<void(config::settings::AppSettings&)>& change);

// A renewed bearer token goes into the shared settings and is saved with
// them.
util::Status save_bearer_token(util::Mutex<config::settings::AppSettings>& settings, util::Mutex<Database>& db,
                               std::string_view token);

}  // namespace store
