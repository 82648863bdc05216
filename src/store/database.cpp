/*
 * Keeps the application's jobs, download jobs, project cache and settings in one SQLite file in
 * the data folder. open_in makes the folder and file private to the user, opens the connection and
 * runs migrate, which creates the tables and adds later columns on every start. Job and download
 * rows are written and read through fixed column lists whose positions match the insert
 * placeholders and the row readers. Writes that touch many rows run inside transaction, a
 * savepoint that nests. Start-up recovery lists the ids it is about to change before changing
 * them. Settings are one JSON row, saved while the settings lock is held and before the database
 * lock is taken.
 */
#include "store/database.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "json/writer.h"
#include "store/rows.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace store {
namespace {

constexpr std::string_view kTarget = "vantaclip_proxy_client_lib::queue::persistence";

auto logger() { return util::log::get(kTarget); }

// The base schema runs on every start; IF NOT EXISTS makes it do nothing once the tables and
// indexes are there.
constexpr std::string_view kCreateJobs = R"sql(
CREATE TABLE IF NOT EXISTS jobs (
    id TEXT PRIMARY KEY,
    source_path TEXT NOT NULL,
    proxy_path TEXT,
    file_size INTEGER NOT NULL,
    status TEXT NOT NULL,
    progress REAL NOT NULL DEFAULT 0.0,
    error_message TEXT,
    project_id TEXT NOT NULL,
    upload_id TEXT,
    upload_progress TEXT,
    hardware_encoder TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    media_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_status ON jobs(status);
CREATE INDEX IF NOT EXISTS idx_created_at ON jobs(created_at);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// Columns added after the base schema, in the order they arrived. Each statement runs on every
// start and fails without effect where its column already exists, so a new step goes at the end.
constexpr std::string_view kJobMigrations[] = {
    "ALTER TABLE jobs ADD COLUMN media_id TEXT",
    "ALTER TABLE jobs ADD COLUMN processing_mode TEXT DEFAULT 'normal'",
    "ALTER TABLE jobs ADD COLUMN process_with_azure INTEGER DEFAULT 0",
    "ALTER TABLE jobs ADD COLUMN job_type TEXT DEFAULT 'proxy'",
    "ALTER TABLE jobs ADD COLUMN matched_proxy_id TEXT",
    "CREATE INDEX IF NOT EXISTS idx_job_type ON jobs(job_type)",
    "ALTER TABLE jobs ADD COLUMN output_directory TEXT",
    "ALTER TABLE jobs ADD COLUMN proxy_file_size INTEGER",
    "ALTER TABLE jobs ADD COLUMN upload_source_after_proxy INTEGER DEFAULT 0",
    // Where the job's own local copy of its proxy is; NULL: none.
    "ALTER TABLE jobs ADD COLUMN local_proxy_path TEXT",
    // The source's version its proxy was made from, and the local copy's
    // version as the job wrote it ({"size":..,"modified_ns":..,"changed_ns":..},
    // the last key missing in versions kept before it); NULL: none.
    "ALTER TABLE jobs ADD COLUMN source_version TEXT",
    "ALTER TABLE jobs ADD COLUMN local_proxy_version TEXT",
};

constexpr std::string_view kCreateProjectCache = R"sql(
CREATE TABLE IF NOT EXISTS project_cache (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    role TEXT,
    can_edit INTEGER NOT NULL DEFAULT 1,
    cached_at TEXT NOT NULL
);
)sql";

constexpr std::string_view kCreateDownloads = R"sql(
CREATE TABLE IF NOT EXISTS download_jobs (
    id TEXT PRIMARY KEY,
    media_id TEXT NOT NULL,
    project_id TEXT NOT NULL DEFAULT '',
    filename TEXT NOT NULL,
    destination_path TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    progress REAL NOT NULL DEFAULT 0.0,
    bytes_downloaded INTEGER NOT NULL DEFAULT 0,
    total_bytes INTEGER NOT NULL DEFAULT 0,
    download_url TEXT,
    url_expires_at TEXT,
    error_message TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_download_status ON download_jobs(status);
CREATE INDEX IF NOT EXISTS idx_download_created_at ON download_jobs(created_at);
)sql";

// project_id is also in the base table, so its step only adds the column to files made before the
// base table had it.
constexpr std::string_view kDownloadMigrations[] = {
    "ALTER TABLE download_jobs ADD COLUMN project_id TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE download_jobs ADD COLUMN download_type TEXT NOT NULL DEFAULT 'original'",
    "ALTER TABLE download_jobs ADD COLUMN share_token TEXT",
    // The ETag or Last-Modified date of the answer that started the part
    // file, sent back as If-Range when the transfer resumes.
    "ALTER TABLE download_jobs ADD COLUMN validator TEXT",
    // The size the media listing gave when the item was queued; NULL: unknown.
    "ALTER TABLE download_jobs ADD COLUMN listed_size INTEGER",
};

// Rows already there when the column arrives may predate the per-job part
// files (their bytes may be in "{destination}.part"): they read 1 until
// mark_rows_with_own_part_files has looked, and every row stored from now on
// says which it is.
constexpr std::string_view kAddLegacyPartFile =
    "ALTER TABLE download_jobs ADD COLUMN legacy_part_file INTEGER NOT NULL DEFAULT 1";

// This order fixes the ?N numbers in insert_job and the column positions that every SELECT hands
// to the row reader, so adding a column means changing all of them together.
constexpr std::string_view kJobColumns =
    "id, source_path, proxy_path, file_size, proxy_file_size, status, progress, error_message, project_id, "
    "upload_id, upload_progress, hardware_encoder, created_at, updated_at, media_id, processing_mode, "
    "process_with_azure, job_type, matched_proxy_id, output_directory, upload_source_after_proxy, local_proxy_path, "
    "source_version, local_proxy_version";

// The same rule for download_jobs: 19 columns, matching ?1 to ?19 in insert_download_job.
constexpr std::string_view kDownloadColumns =
    "id, media_id, project_id, filename, destination_path, status, progress, bytes_downloaded, total_bytes, "
    "download_url, url_expires_at, error_message, created_at, updated_at, download_type, share_token, validator, "
    "listed_size, legacy_part_file";

// Paths are stored as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path) { return util::text::to_utf8_lossy(path.native()); }

// Booleans are stored as 1 or 0.
std::int64_t flag(bool value) { return value ? 1 : 0; }

// The compact JSON of the stored upload progress, or NULL.
std::optional<std::string> upload_progress_text(const records::Job& job) {
    if (!job.upload_progress) return std::nullopt;
    return json::dump(records::to_json(*job.upload_progress));
}

// "Nvenc", "Qsv", "VideoToolbox" or "None", or NULL when unset.
std::optional<std::string> encoder_text(const records::Job& job) {
    if (!job.hardware_encoder) return std::nullopt;
    return std::string(config::settings::to_text(*job.hardware_encoder));
}

// NULL for an unset path, the lossy text otherwise.
std::optional<std::string> optional_path_text(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::nullopt;
    return path_text(*path);
}

// The compact JSON of a file version, or NULL.
std::optional<std::string> version_text(const std::optional<util::FileVersion>& version) {
    if (!version) return std::nullopt;
    return json::dump(records::to_json(*version));
}

// The one row whose id is `id` (byte for byte), read by `read`; none when
// there is no such row.
template <class Record>
util::Result<std::optional<Record>> read_by_id(sqlite::Connection& connection, const std::string& sql,
                                               std::string_view id,
                                               util::Result<Record> (*read)(const sqlite::Statement&)) {
    // Only the first row is read, since id is the primary key and there is at most one; no row
    // gives an empty optional rather than an error.
    auto stmt = connection.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Record>{};
    auto record = read(*stmt);
    if (!record) return std::unexpected(record.error());
    return std::optional<Record>(std::move(*record));
}

// The data folder and the file hold the bearer token: only the user may
// read them.
util::Status prepare_private_file(const std::filesystem::path& dir, const std::filesystem::path& file) {
    // Failing to create the folder stops the open, but failing to chmod it only warns and leaves
    // its mode as it was.
    auto ec = util::paths::create_private_dirs(dir);
    if (ec) return util::fail(util::ErrorKind::io, "Failed to create data directory {}: {}", dir.string(), ec.message());
    if (::chmod(dir.c_str(), 0700) != 0) {
        logger()->warn("Could not restrict data directory permissions: {}", std::strerror(errno));
    }
    // O_NOFOLLOW makes the open fail when the file's name is a symlink, and O_CREAT leaves an
    // empty file for SQLite to open. The fchmod after it also narrows an existing file to 0600,
    // because the mode argument only applies on creation.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return util::fail(util::ErrorKind::io, "Failed to open database file {}: {}", file.string(), std::strerror(errno));
    ::fchmod(fd, 0600);
    ::close(fd);
    return {};
}

// The version before legacy_part_file already gave each job its own part
// file and stored the file's validator with it: a row with a validator, or
// with its own part file on disk, was stored by that version and is no
// older row. Failures leave the rows marked; taking an old part file over
// checks again (download::claims).
void mark_rows_with_own_part_files(Database& db) {
    // Runs once, right after the column was added, when every row still reads 1.
    auto rows = db.get_all_download_jobs();
    if (!rows) {
        logger()->error("Failed to read download jobs after adding legacy_part_file: {}", rows.error().message);
        return;
    }
    for (const auto& job : *rows) {
        std::error_code ec;
        // symlink_status does not follow a link, so a link at the part path counts as present; an
        // error reads as absent.
        const bool own_part = std::filesystem::exists(std::filesystem::symlink_status(records::own_part_path(job), ec));
        // Rows with neither a validator nor their own part file keep 1.
        if (!job.validator && !own_part) continue;
        auto stmt = db.connection().prepare("UPDATE download_jobs SET legacy_part_file = 0 WHERE id = ?1");
        // A failed prepare leaves this row and every later one at 1.
        if (!stmt) return;
        stmt->bind(1, std::string_view(job.id));
        if (auto done = stmt->execute(); !done) {
            logger()->error("Failed to mark download job {}: {}", job.id, done.error().message);
        }
    }
}

}  // namespace

// Fails when the handle has no data folder; otherwise it is the same as open_in.
util::Result<Database> Database::open(const base::AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return util::fail(util::ErrorKind::io, "Failed to get app data dir");
    return open_in(*dir);
}

util::Result<Database> Database::open_in(const std::filesystem::path& data_dir) {
    auto file = data_dir / kDatabaseFileName;
    // The file is created with mode 0600 before SQLite opens it, so SQLite opens an existing file
    // instead of creating one.
    if (auto prepared = prepare_private_file(data_dir, file); !prepared) return std::unexpected(prepared.error());
    auto connection = sqlite::Connection::open(file);
    if (!connection) return std::unexpected(connection.error());
    Database db(std::move(*connection), file);
    // A Database is returned only after migrate has succeeded.
    if (auto migrated = db.migrate(); !migrated) return std::unexpected(migrated.error());
    return db;
}

util::Status Database::migrate() {
    if (auto r = connection_.execute_script(kCreateJobs); !r) return r;
    // Adding a column that is already there fails; that is how these steps
    // stay idempotent, so their errors are dropped.
    for (auto sql : kJobMigrations) (void)connection_.execute(sql);
    // Unlike the column steps, a failing create script stops migrate and the open.
    if (auto r = connection_.execute_script(kCreateProjectCache); !r) return r;
    if (auto r = connection_.execute_script(kCreateDownloads); !r) return r;
    for (auto sql : kDownloadMigrations) (void)connection_.execute(sql);
    // The add succeeds only on the start that first adds the column, so existing rows are checked
    // that one time; later starts fail the add and skip the check.
    if (connection_.execute(kAddLegacyPartFile)) mark_rows_with_own_part_files(*this);
    return {};
}

// ---- settings ---------------------------------------------------------------

util::Result<config::settings::AppSettings> Database::load_settings() {
    // The settings table holds keys and values; the live settings are the row keyed app_settings.
    auto stmt = connection_.prepare("SELECT value FROM settings WHERE key = 'app_settings'");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    // A step error and a missing row both give defaults, so a new database starts with default
    // settings.
    if (!row || !*row) return config::settings::AppSettings::make_default();
    auto text = stmt->text(0);
    // A NULL value also gives defaults; only text that fails to parse reaches the caller as an
    // error.
    if (!text) return config::settings::AppSettings::make_default();
    return json::from_text<config::settings::AppSettings>(*text);
}

util::Status Database::save_settings(const config::settings::AppSettings& settings) {
    auto value = config::settings::to_json(settings);
    if (!value) return std::unexpected(value.error());
    // INSERT OR REPLACE keeps one row per key, so saving twice still leaves a single app_settings
    // row.
    auto stmt = connection_.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES ('app_settings', ?1)");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, std::string_view(json::dump(*value)));
    return stmt->execute();
}

// Copies the current text to app_settings.bak and overwrites any earlier backup; with no
// app_settings row it inserts nothing.
util::Status Database::backup_settings_text() {
    return connection_.execute(
        "INSERT OR REPLACE INTO settings (key, value) "
        "SELECT 'app_settings.bak', value FROM settings WHERE key = 'app_settings'");
}

// Never fails: any load error leads to defaults, after an attempt to keep the stored text.
config::settings::AppSettings load_settings_or_default(Database& db) {
    auto loaded = db.load_settings();
    if (loaded) {
        // Notes from settling the stored folders are only logged; the settled settings are what is
        // returned.
        for (const auto& note : config::settings::settle_stored_folders(*loaded)) logger()->warn("{}", note);
        return std::move(*loaded);
    }
    logger()->warn("Stored settings could not be read, using defaults (kept as app_settings.bak): {}",
                   loaded.error().message);
    // The copy keeps the unreadable text, because the next save_settings overwrites app_settings.
    if (auto backup = db.backup_settings_text(); !backup) {
        logger()->warn("Failed to keep unreadable settings: {}", backup.error().message);
    }
    // The defaults are returned but not saved here.
    return config::settings::AppSettings::make_default();
}

// ---- jobs -------------------------------------------------------------------

util::Status Database::insert_job(const records::Job& job) {
    auto stmt = connection_.prepare(fmt::format(
        "INSERT INTO jobs ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
        "?18, ?19, ?20, ?21, ?22, ?23, ?24)",
        kJobColumns));
    if (!stmt) return std::unexpected(stmt.error());
    auto& s = *stmt;
    s.bind(1, std::string_view(job.id));
    s.bind(2, std::string_view(path_text(job.source_path)));
    s.bind(3, optional_path_text(job.proxy_path));
    // bind_unsigned can refuse a value; the insert then stops before executing and writes nothing.
    if (auto r = s.bind_unsigned(4, job.file_size); !r) return r;
    if (auto r = s.bind_unsigned(5, job.proxy_file_size); !r) return r;
    s.bind(6, records::to_text(job.status));
    s.bind(7, job.progress);
    s.bind(8, job.error_message);
    s.bind(9, std::string_view(job.project_id));
    s.bind(10, job.upload_id);
    s.bind(11, upload_progress_text(job));
    s.bind(12, encoder_text(job));
    // Timestamps are stored as the text to_db_text makes, and ORDER BY created_at sorts that text.
    s.bind(13, std::string_view(util::time::to_db_text(job.created_at)));
    s.bind(14, std::string_view(util::time::to_db_text(job.updated_at)));
    s.bind(15, job.media_id);
    s.bind(16, records::to_text(job.processing_mode));
    s.bind(17, flag(job.process_with_azure));
    s.bind(18, records::to_text(job.job_type));
    s.bind(19, job.matched_proxy_id);
    s.bind(20, optional_path_text(job.output_directory));
    s.bind(21, flag(job.upload_source_after_proxy));
    s.bind(22, optional_path_text(job.local_proxy_path));
    s.bind(23, version_text(job.source_version));
    s.bind(24, version_text(job.local_proxy_version));
    return s.execute();
}

util::Status Database::insert_jobs(std::span<const records::Job> jobs, std::size_t& inserted) {
    // inserted counts the jobs kept and is reset to 0 when the unit itself fails.
    inserted = 0;
    util::Status refused;
    // The unit commits the jobs before a refused one: only that insert is
    // undone (by SQLite, statement by statement).
    auto committed = transaction([&]() -> util::Status {
        // Stops at the first refused job: the jobs before it stay and the jobs after it are not
        // tried. With five jobs where the third is refused, inserted is 2 and refused holds that
        // error.
        for (const auto& job : jobs) {
            refused = insert_job(job);
            if (!refused) break;
            ++inserted;
        }
        // The body reports success even after a refusal, so the savepoint is released and the
        // earlier inserts commit.
        return {};
    });
    if (!committed) {
        inserted = 0;
        // When the unit fails, the insert error is returned if there was one, otherwise the
        // savepoint's error.
        return refused ? committed : refused;
    }
    // After a committed unit the caller gets the refusal, or success, and inserted tells how many
    // jobs landed.
    return refused;
}

util::Status Database::update_job(const records::Job& job) {
    // The placeholders do not follow column order: id is ?18 and the last three columns are ?19 to
    // ?21. source_path, file_size and created_at are never changed by an update.
    auto stmt = connection_.prepare(
        "UPDATE jobs SET proxy_path = ?1, proxy_file_size = ?2, status = ?3, progress = ?4, error_message = ?5, "
        "upload_id = ?6, upload_progress = ?7, hardware_encoder = ?8, updated_at = ?9, media_id = ?10, "
        "processing_mode = ?11, process_with_azure = ?12, job_type = ?13, matched_proxy_id = ?14, "
        "output_directory = ?15, upload_source_after_proxy = ?16, project_id = ?17, local_proxy_path = ?19, "
        "source_version = ?20, local_proxy_version = ?21 WHERE id = ?18");
    if (!stmt) return std::unexpected(stmt.error());
    auto& s = *stmt;
    s.bind(1, optional_path_text(job.proxy_path));
    if (auto r = s.bind_unsigned(2, job.proxy_file_size); !r) return r;
    s.bind(3, records::to_text(job.status));
    s.bind(4, job.progress);
    s.bind(5, job.error_message);
    s.bind(6, job.upload_id);
    s.bind(7, upload_progress_text(job));
    s.bind(8, encoder_text(job));
    s.bind(9, std::string_view(util::time::to_db_text(job.updated_at)));
    s.bind(10, job.media_id);
    s.bind(11, records::to_text(job.processing_mode));
    s.bind(12, flag(job.process_with_azure));
    s.bind(13, records::to_text(job.job_type));
    s.bind(14, job.matched_proxy_id);
    s.bind(15, optional_path_text(job.output_directory));
    s.bind(16, flag(job.upload_source_after_proxy));
    s.bind(17, std::string_view(job.project_id));
    s.bind(18, std::string_view(job.id));
    s.bind(19, optional_path_text(job.local_proxy_path));
    s.bind(20, version_text(job.source_version));
    s.bind(21, version_text(job.local_proxy_version));
    return s.execute();
}

// Newest first; one unreadable row fails the whole list and the error is logged.
util::Result<std::vector<records::Job>> Database::get_all_jobs() {
    auto stmt = connection_.prepare(fmt::format("SELECT {} FROM jobs ORDER BY created_at DESC", kJobColumns));
    if (!stmt) {
        logger()->error("Failed to prepare get_all_jobs query: {}", stmt.error().message);
        return std::unexpected(stmt.error());
    }
    std::vector<records::Job> jobs;
    while (true) {
        auto row = stmt->step();
        if (!row) {
            logger()->error("Failed to collect jobs: {}", row.error().message);
            return std::unexpected(row.error());
        }
        if (!*row) break;
        auto job = rows::read_job_row(*stmt);
        if (!job) {
            logger()->error("Failed to collect jobs: {}", job.error().message);
            return std::unexpected(job.error());
        }
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

util::Result<std::optional<records::Job>> Database::get_job(std::string_view id) {
    // By key: a queue of thousands of jobs is not read whole to find one.
    return read_by_id<records::Job>(connection_, fmt::format("SELECT {} FROM jobs WHERE id = ?1", kJobColumns), id,
                                    rows::read_job_row);
}

// SQLite's running count of rows changed by inserts, updates and deletes on this connection since
// it opened; comparing two readings tells whether anything was written between them.
std::uint64_t Database::change_count() const {
    return static_cast<std::uint64_t>(sqlite3_total_changes64(connection_.raw()));
}

util::Status Database::delete_job(std::string_view id) {
    auto stmt = connection_.prepare("DELETE FROM jobs WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id);
    return stmt->execute();
}

// Removes every job in complete, failed or cancelled; rows in any other status stay.
util::Status Database::delete_completed_jobs() {
    return connection_.execute("DELETE FROM jobs WHERE status IN ('complete', 'failed', 'cancelled')");
}

// ---- project cache ------------------------------------------------------------

util::Status Database::cache_projects(const std::vector<CachedProject>& projects) {
    // One transaction: the caller's lock already hides the window, and this
    // keeps a failed refresh from leaving half a list behind.
    auto written = transaction([&]() -> util::Status {
        // The whole cache is replaced, so an empty list leaves it empty.
        if (auto r = connection_.execute("DELETE FROM project_cache"); !r) return r;
        for (const auto& project : projects) {
            auto stmt = connection_.prepare(
                "INSERT INTO project_cache (id, name, role, can_edit, cached_at) VALUES (?1, ?2, ?3, ?4, ?5)");
            if (!stmt) return std::unexpected(stmt.error());
            stmt->bind(1, std::string_view(project.id));
            stmt->bind(2, std::string_view(project.name));
            stmt->bind(3, project.role);
            stmt->bind(4, flag(project.can_edit));
            // Each row of one refresh gets its own now() reading, taken as it is written.
            stmt->bind(5, std::string_view(util::time::to_db_text(util::time::now())));
            if (auto r = stmt->execute(); !r) return r;
        }
        return {};
    });
    // The count is logged only after the unit has committed.
    if (!written) return written;
    logger()->info("Cached {} projects for offline access", projects.size());
    return {};
}

util::Result<std::vector<CachedProject>> Database::get_cached_projects() {
    auto stmt = connection_.prepare("SELECT id, name, role, can_edit, cached_at FROM project_cache ORDER BY name ASC");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<CachedProject> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto read = rows::read_cached_project_row(*stmt);
        if (!read) return std::unexpected(read.error());
        out.push_back(std::move(*read));
    }
    return out;
}

util::Status Database::clear_project_cache() {
    auto r = connection_.execute("DELETE FROM project_cache");
    if (r) logger()->info("Cleared project cache");
    return r;
}

// ---- download jobs -------------------------------------------------------------

util::Status Database::insert_download_job(const records::DownloadJob& job) {
    auto stmt = connection_.prepare(fmt::format(
        "INSERT INTO download_jobs ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
        "?17, ?18, ?19)",
        kDownloadColumns));
    if (!stmt) return std::unexpected(stmt.error());
    auto& s = *stmt;
    s.bind(1, std::string_view(job.id));
    s.bind(2, std::string_view(job.media_id));
    s.bind(3, std::string_view(job.project_id));
    s.bind(4, std::string_view(job.filename));
    s.bind(5, std::string_view(path_text(job.destination_path)));
    s.bind(6, records::to_text(job.status));
    s.bind(7, job.progress);
    // As in insert_job, a refused unsigned value stops the insert before it runs.
    if (auto r = s.bind_unsigned(8, job.bytes_downloaded); !r) return r;
    if (auto r = s.bind_unsigned(9, job.total_bytes); !r) return r;
    s.bind(10, job.download_url);
    s.bind(11, job.url_expires_at ? std::optional<std::string>(util::time::to_db_text(*job.url_expires_at))
                                  : std::nullopt);
    s.bind(12, job.error_message);
    s.bind(13, std::string_view(util::time::to_db_text(job.created_at)));
    s.bind(14, std::string_view(util::time::to_db_text(job.updated_at)));
    s.bind(15, std::string_view(job.download_type));
    s.bind(16, job.share_token);
    s.bind(17, job.validator);
    if (auto r = s.bind_unsigned(18, job.listed_size); !r) return r;
    // New rows store the flag the job carries, so only rows from before the column read the
    // default 1.
    s.bind(19, flag(job.legacy_part_file));
    return s.execute();
}

util::Status Database::update_download_job(const records::DownloadJob& job) {
    // Only status, progress, byte counts, URL and expiry, error, updated_at, validator and the
    // legacy flag change; media, project, filename and destination stay as inserted.
    auto stmt = connection_.prepare(
        "UPDATE download_jobs SET status = ?1, progress = ?2, bytes_downloaded = ?3, total_bytes = ?4, "
        "download_url = ?5, url_expires_at = ?6, error_message = ?7, updated_at = ?8, validator = ?10, "
        "legacy_part_file = ?11 WHERE id = ?9");
    if (!stmt) return std::unexpected(stmt.error());
    auto& s = *stmt;
    s.bind(1, records::to_text(job.status));
    s.bind(2, job.progress);
    if (auto r = s.bind_unsigned(3, job.bytes_downloaded); !r) return r;
    if (auto r = s.bind_unsigned(4, job.total_bytes); !r) return r;
    s.bind(5, job.download_url);
    s.bind(6, job.url_expires_at ? std::optional<std::string>(util::time::to_db_text(*job.url_expires_at))
                                 : std::nullopt);
    s.bind(7, job.error_message);
    s.bind(8, std::string_view(util::time::to_db_text(job.updated_at)));
    s.bind(9, std::string_view(job.id));
    s.bind(10, job.validator);
    s.bind(11, flag(job.legacy_part_file));
    return s.execute();
}

// Changes only the destination column; the path is stored as lossy text like the other paths.
util::Status Database::update_download_destination(std::string_view id, const std::filesystem::path& destination) {
    auto stmt = connection_.prepare("UPDATE download_jobs SET destination_path = ?1 WHERE id = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, std::string_view(path_text(destination)));
    stmt->bind(2, id);
    return stmt->execute();
}

// Newest first; unlike get_all_jobs, failures are returned without being logged.
util::Result<std::vector<records::DownloadJob>> Database::get_all_download_jobs() {
    auto stmt =
        connection_.prepare(fmt::format("SELECT {} FROM download_jobs ORDER BY created_at DESC", kDownloadColumns));
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<records::DownloadJob> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto job = rows::read_download_row(*stmt);
        if (!job) return std::unexpected(job.error());
        out.push_back(std::move(*job));
    }
    return out;
}

util::Result<std::optional<records::DownloadJob>> Database::get_download_job(std::string_view id) {
    return read_by_id<records::DownloadJob>(
        connection_, fmt::format("SELECT {} FROM download_jobs WHERE id = ?1", kDownloadColumns), id,
        rows::read_download_row);
}

util::Status Database::delete_download_job(std::string_view id) {
    auto stmt = connection_.prepare("DELETE FROM download_jobs WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id);
    return stmt->execute();
}

// Only rows in pending are removed; every other status stays.
util::Status Database::delete_pending_download_jobs() {
    return connection_.execute("DELETE FROM download_jobs WHERE status = 'pending'");
}

// Only rows in 'completed', the spelling this table uses, are removed; jobs use 'complete'.
util::Status Database::delete_completed_download_jobs() {
    return connection_.execute("DELETE FROM download_jobs WHERE status = 'completed'");
}

// ---- start-up recovery and transactions ------------------------------------------

namespace {

// The ids of the rows a recovery statement is about to change, newest first.
util::Result<std::vector<std::string>> ids_in_status(sqlite::Connection& connection, std::string_view select,
                                                     std::string_view status) {
    auto stmt = connection.prepare(select);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, status);
    std::vector<std::string> ids;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        // A NULL id reads as an empty string.
        ids.push_back(stmt->text(0).value_or(""));
    }
    return ids;
}

}  // namespace

// Returns the ids it moves, newest first, listed just before the update, which matches the same
// status. Called with three rows in from and reset_progress true, it returns their three ids and
// leaves them pending at progress 0.0.
util::Result<std::vector<std::string>> Database::requeue_jobs(records::JobStatus from, bool reset_progress) {
    auto status = records::to_text(from);
    auto ids = ids_in_status(connection_, "SELECT id FROM jobs WHERE status = ?1 ORDER BY created_at DESC", status);
    if (!ids) return ids;
    // reset_progress chooses between keeping the stored progress and zeroing it; the status
    // becomes pending either way.
    auto stmt = connection_.prepare(reset_progress
                                        ? "UPDATE jobs SET status = ?2, progress = 0.0 WHERE status = ?1"
                                        : "UPDATE jobs SET status = ?2 WHERE status = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, status);
    stmt->bind(2, records::to_text(records::JobStatus::Pending));
    if (auto r = stmt->execute(); !r) return std::unexpected(r.error());
    return ids;
}

// Every downloading row becomes paused with updated_at set to now, and its ids come back newest
// first; progress and bytes_downloaded stay as stored.
util::Result<std::vector<std::string>> Database::pause_running_downloads(util::time::Timestamp now) {
    auto status = records::to_text(records::DownloadStatus::Downloading);
    auto ids = ids_in_status(connection_,
                             "SELECT id FROM download_jobs WHERE status = ?1 ORDER BY created_at DESC", status);
    if (!ids) return ids;
    auto stmt = connection_.prepare("UPDATE download_jobs SET status = ?2, updated_at = ?3 WHERE status = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, status);
    stmt->bind(2, records::to_text(records::DownloadStatus::Paused));
    stmt->bind(3, std::string_view(util::time::to_db_text(now)));
    if (auto r = stmt->execute(); !r) return std::unexpected(r.error());
    return ids;
}

util::Status Database::transaction(const std::function<util::Status()>& body) {
    // A savepoint is a transaction of its own outside one and nests inside.
    if (auto r = connection_.execute("SAVEPOINT unit"); !r) return r;
    // The body runs inside the savepoint, and its statements are kept only if it and the RELEASE
    // both succeed.
    auto done = body();
    if (done) done = connection_.execute("RELEASE unit");
    // A failing body or RELEASE rolls back to the savepoint, which undoes every statement since it
    // began, and then releases it. The status returned is the body's error, or else the RELEASE
    // error.
    if (!done) {
        // Some errors end the transaction by themselves; these then fail
        // harmlessly.
        (void)connection_.execute("ROLLBACK TO unit");
        (void)connection_.execute("RELEASE unit");
    }
    return done;
}

// The settings lock is held across the save, so the database lock is taken inside it, in the
// settings-before-database order. The change stays in memory even when the save fails.
util::Status update_settings(util::Mutex<config::settings::AppSettings>& settings, util::Mutex<Database>& db,
                             const std::function<void(config::settings::AppSettings&)>& change) {
    auto shared = settings.lock();
    change(*shared);
    return db.lock()->save_settings(*shared);
}

util::Status save_bearer_token(util::Mutex<config::settings::AppSettings>& settings, util::Mutex<Database>& db,
                               std::string_view token) {
    // The token goes into api_key and is saved with the rest of the settings.
    return update_settings(settings, db, [&](config::settings::AppSettings& shared) { shared.api_key = token; });
}

}  // namespace store
