/*
 * Tests of the store's Database. Opening creates a fresh SQLite file with private permissions, or
 * upgrades an older schema. Job, download job, settings and project-cache rows then round-trip
 * through insert, update, lookup and delete. Each test opens its own database in its own TempDir,
 * so tests share no state. Several tests write rows straight through the raw connection, as
 * another program would. This pins down which odd values read back as defaults and which make a
 * whole listing fail.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "store/database.h"
#include "recording_app_handle.h"
#include "temp_dir.h"

using namespace store;
using namespace records;
using config::settings::AppSettings;
using config::settings::HardwareEncoder;
using test_support::TempDir;

namespace {

// Opens a database in the given directory through open_in, records a failed open as a test failure
// with its message, and moves the database out for the caller.
Database open_db(const TempDir& dir) {
    auto db = Database::open_in(dir.path());
    EXPECT_TRUE(db) << db.error().message;
    return std::move(*db);
}

std::vector<std::string> columns(Database& db, const char* table) {
    auto stmt = db.connection().prepare(std::string("SELECT name FROM pragma_table_info('") + table + "')");
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(*stmt->text(0));
    return out;
}

// A Normal-mode proxy job of 1000 bytes in "project-1", with no extra options. Each call yields a
// distinct id, since eight of them are inserted below without a duplicate-id failure. The source
// path can be varied so jobs also differ visibly.
Job sample_job(std::string source = "/media/clip.mov") {
    return Job::new_with_type(std::move(source), 1000, "project-1", ProcessingMode::Normal, false, JobType::Proxy,
                              std::nullopt, std::nullopt);
}

}  // namespace

TEST(Database, FirstStartCreatesPrivateFileWithFullSchema) {
    TempDir tmp;
    auto data_dir = tmp / "data" / "com.vantaclip.proxy";
    test_support::RecordingAppHandle app(data_dir);
    auto db = Database::open(app);
    ASSERT_TRUE(db) << db.error().message;
    // These column counts are the full current schema; the migration test expects the same counts
    // after upgrading an old file.
    EXPECT_EQ(columns(*db, "jobs").size(), 24u);
    EXPECT_EQ(columns(*db, "download_jobs").size(), 19u);
    struct stat st {};
    ASSERT_EQ(::stat(data_dir.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits, so 0700 means only the owner may enter,
    // read or write the data directory.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The missing base folder above it is made private too.
    ASSERT_EQ(::stat((tmp / "data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((data_dir / "vantaclip.db").c_str(), &st), 0);
    // The database file itself must be 0600: owner read and write, no execute, nothing for anyone
    // else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second start changes nothing.
    ASSERT_TRUE(db->insert_job(sample_job()));
    auto again = Database::open(app);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get_all_jobs()->size(), 1u);

    // A data folder that cannot be created fails start-up.
    std::ofstream(tmp / "file-not-dir") << "x";
    // A regular file sits where a parent directory is needed, so the data folder cannot be made
    // and open must answer an error.
    test_support::RecordingAppHandle blocked(tmp / "file-not-dir" / "data");
    EXPECT_FALSE(Database::open(blocked));
}

TEST(Database, MigratesAnOldSchemaFile) {
    TempDir tmp;
    {
        auto conn = store::sqlite::Connection::open(tmp / "vantaclip.db");
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->execute_script(R"(
            CREATE TABLE jobs (id TEXT PRIMARY KEY, source_path TEXT NOT NULL, proxy_path TEXT,
                file_size INTEGER NOT NULL, status TEXT NOT NULL, progress REAL NOT NULL DEFAULT 0.0,
                error_message TEXT, project_id TEXT NOT NULL, upload_id TEXT, upload_progress TEXT,
                hardware_encoder TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, media_id TEXT);
            INSERT INTO jobs (id, source_path, file_size, status, progress, project_id, created_at, updated_at)
                VALUES ('old', '/m/a.mov', 5, 'uploading', 12.5, 'p', '2024-01-02T03:04:05+00:00',
                        '2024-01-02T03:04:05+00:00');
            CREATE TABLE download_jobs (id TEXT PRIMARY KEY, media_id TEXT NOT NULL, filename TEXT NOT NULL,
                destination_path TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'pending',
                progress REAL NOT NULL DEFAULT 0.0, bytes_downloaded INTEGER NOT NULL DEFAULT 0,
                total_bytes INTEGER NOT NULL DEFAULT 0, download_url TEXT, url_expires_at TEXT,
                error_message TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
            INSERT INTO download_jobs (id, media_id, filename, destination_path, created_at, updated_at)
                VALUES ('d', 'm', 'f.mov', '/dl/f.mov', '2024-01-02T03:04:05Z', '2024-01-02T03:04:05Z');
        )"));
    }
    Database db = open_db(tmp);
    EXPECT_EQ(columns(db, "jobs").size(), 24u);
    EXPECT_EQ(columns(db, "download_jobs").size(), 19u);
    auto jobs = db.get_all_jobs();
    ASSERT_TRUE(jobs) << jobs.error().message;
    ASSERT_EQ(jobs->size(), 1u);
    const Job& job = jobs->front();
    // Columns the old schema lacked read as their defaults: Normal mode, Proxy type, both flags
    // false.
    EXPECT_EQ(job.processing_mode, ProcessingMode::Normal);
    EXPECT_EQ(job.job_type, JobType::Proxy);
    EXPECT_FALSE(job.process_with_azure);
    EXPECT_FALSE(job.upload_source_after_proxy);
    EXPECT_EQ(job.status, JobStatus::Uploading);
    // Values the old row did hold survive the upgrade: the text 'uploading' reads as Uploading and
    // the REAL 12.5 stays 12.5.
    EXPECT_EQ(job.progress, 12.5);
    auto downloads = db.get_all_download_jobs();
    ASSERT_TRUE(downloads) << downloads.error().message;
    // The download row gains an empty project_id and the download type "original", and it has no
    // share token.
    EXPECT_EQ(downloads->front().project_id, "");
    EXPECT_EQ(downloads->front().download_type, "original");
    EXPECT_FALSE(downloads->front().share_token);
    // A row from before the per-job part files says so; its size is unknown.
    EXPECT_TRUE(downloads->front().legacy_part_file);
    EXPECT_FALSE(downloads->front().listed_size);
}

// A file of the version that gave each job its own part file but did not
// yet say which rows predate that: only the rows that show no sign of it
// (no stored validator, no own part file on disk) are marked as older.
TEST(Database, OnlyRowsWithoutTheirOwnPartFilesAreMarkedAsOlder) {
    TempDir tmp;
    const auto folder = tmp / "Downloads";
    std::filesystem::create_directories(folder);
    // One download row per case: what exists for it when the file is opened, and whether opening
    // must mark it as older.
    struct Row {
        const char* id;
        const char* validator;  // nullptr: NULL
        bool own_part;          // "clip.mov.{start of id}.part" on disk
        bool old_part;          // "clip.mov.part" on disk
        bool older;
    } rows[] = {
        {"aaaaaaaa-0000-4000-8000-000000000001", nullptr, true, false, false},
        {"bbbbbbbb-0000-4000-8000-000000000002", "\"v1\"", false, false, false},
        {"cccccccc-0000-4000-8000-000000000003", nullptr, false, true, true},
        {"dddddddd-0000-4000-8000-000000000004", nullptr, false, false, true},
    };
    {
        auto conn = store::sqlite::Connection::open(tmp / "vantaclip.db");
        ASSERT_TRUE(conn);
        // This schema already has validator and listed_size but no legacy_part_file column, so
        // opening must add that column and decide its value row by row.
        ASSERT_TRUE(conn->execute_script(R"(
            CREATE TABLE download_jobs (id TEXT PRIMARY KEY, media_id TEXT NOT NULL,
                project_id TEXT NOT NULL DEFAULT '', filename TEXT NOT NULL, destination_path TEXT NOT NULL,
                status TEXT NOT NULL DEFAULT 'pending', progress REAL NOT NULL DEFAULT 0.0,
                bytes_downloaded INTEGER NOT NULL DEFAULT 0, total_bytes INTEGER NOT NULL DEFAULT 0,
                download_url TEXT, url_expires_at TEXT, error_message TEXT, created_at TEXT NOT NULL,
                updated_at TEXT NOT NULL, download_type TEXT NOT NULL DEFAULT 'original', share_token TEXT,
                validator TEXT, listed_size INTEGER);
        )"));
        // Each row gets its own destination (clip1.mov to clip4.mov), so one row's part files
        // cannot be taken for another's.
        int n = 0;
        for (const auto& row : rows) {
            const auto destination = folder / ("clip" + std::to_string(++n) + ".mov");
            auto stmt = conn->prepare(
                "INSERT INTO download_jobs (id, media_id, filename, destination_path, status, bytes_downloaded, "
                "created_at, updated_at, validator) VALUES (?1, 'm', 'clip.mov', ?2, 'paused', 10, "
                "'2024-01-02T03:04:05Z', '2024-01-02T03:04:05Z', ?3)");
            ASSERT_TRUE(stmt);
            stmt->bind(1, std::string_view(row.id));
            stmt->bind(2, std::string_view(destination.native()));
            // A row without a validator binds an empty optional, which stores SQL NULL.
            stmt->bind(3, row.validator ? std::optional<std::string>(row.validator) : std::nullopt);
            ASSERT_TRUE(stmt->execute());
            // A bare DownloadJob with just its id and destination is enough to derive both
            // part-file paths: the own one from the job, the old one from the destination alone.
            DownloadJob job;
            job.id = row.id;
            job.destination_path = destination;
            if (row.own_part) std::ofstream(records::own_part_path(job)) << "0123456789";
            if (row.old_part) std::ofstream(records::part_path_for(destination)) << "0123456789";
        }
    }
    // Expected outcomes: row a has its own part file and row b a validator, so neither is older.
    // Rows c and d show neither sign, so both are older, whether or not an old part file exists.
    Database db = open_db(tmp);
    for (const auto& row : rows) {
        auto job = db.get_download_job(row.id);
        ASSERT_TRUE(job && *job) << row.id;
        EXPECT_EQ((*job)->legacy_part_file, row.older) << row.id;
    }
}

TEST(Database, JobRoundTripOrderUpdateAndDelete) {
    TempDir tmp;
    Database db = open_db(tmp);
    Job first = sample_job("/media/a.mov");
    // The metadata set here is not expected back: the expected copy below drops it before
    // comparing.
    first.source_metadata = nlohmann::json{{"k", 1}};
    first.hardware_encoder = HardwareEncoder::Nvenc;
    first.upload_progress = UploadProgress{10, 20, {1, 2}, 3};
    first.output_directory = "/out";
    first.proxy_file_size = 77;
    first.source_version = util::FileVersion{1000, 1'700'000'000'123'456'789};
    first.local_proxy_path = "/out/a_proxy.mp4";
    first.local_proxy_version = util::FileVersion{77, -5};
    // Every other field set above must come back exactly, including a FileVersion with a large
    // second value and one with a negative second value.
    ASSERT_TRUE(db.insert_job(first));
    Job second = sample_job("/media/b.mov");
    second.created_at = first.created_at + std::chrono::milliseconds(1);  // made later
    ASSERT_TRUE(db.insert_job(second));

    auto all = db.get_all_jobs();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].id, second.id);  // newest first
    Job expected = first;
    expected.source_metadata.reset();
    EXPECT_EQ((*all)[1], expected);

    EXPECT_FALSE(db.insert_job(first));  // same id

    first.status = JobStatus::Failed;
    first.error_message = "boom";
    first.source_path = "/elsewhere.mov";  // never rewritten
    first.source_version = util::FileVersion{2000, 1};
    // Resetting an optional must clear the stored value on update, not keep the earlier one.
    first.local_proxy_version.reset();
    ASSERT_TRUE(db.update_job(first));
    auto got = db.get_job(first.id);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->status, JobStatus::Failed);
    EXPECT_EQ((*got)->source_version, first.source_version);
    EXPECT_FALSE((*got)->local_proxy_version);
    EXPECT_EQ((*got)->source_path, "/media/a.mov");
    // created_at is untouched by the update, like source_path.
    EXPECT_EQ((*got)->created_at, first.created_at);

    ASSERT_TRUE(db.delete_job(first.id));
    EXPECT_TRUE(db.update_job(first));  // gone: saved into nothing
    EXPECT_FALSE(*db.get_job(first.id));
    // Deleting an id that was never stored also succeeds.
    EXPECT_TRUE(db.delete_job("missing"));
}

TEST(Database, LookupByIdReadsOnlyThatRow) {
    TempDir tmp;
    Database db = open_db(tmp);
    Job wanted = sample_job("/media/wanted.mov");
    Job broken = sample_job("/media/broken.mov");
    ASSERT_TRUE(db.insert_job(wanted));
    ASSERT_TRUE(db.insert_job(broken));
    auto download = DownloadJob::make("m1", "p1", "a.mov", "/dl/a.mov", "proxy");
    auto broken_download = DownloadJob::make("m2", "p1", "b.mov", "/dl/b.mov", "proxy");
    ASSERT_TRUE(db.insert_download_job(download));
    ASSERT_TRUE(db.insert_download_job(broken_download));
    // Rows another program damaged fail the full listings, not a lookup of another row.
    auto damage = [&](const char* sql, const std::string& id) {
        auto stmt = db.connection().prepare(sql);
        ASSERT_TRUE(stmt);
        stmt->bind(1, std::string_view(id));
        ASSERT_TRUE(stmt->execute());
    };
    // A negative file_size makes the row unreadable; the full listings below then fail as a whole.
    damage("UPDATE jobs SET file_size = -1 WHERE id = ?1", broken.id);
    damage("UPDATE download_jobs SET total_bytes = -1 WHERE id = ?1", broken_download.id);
    EXPECT_FALSE(db.get_all_jobs());
    EXPECT_FALSE(db.get_all_download_jobs());

    auto job = db.get_job(wanted.id);
    ASSERT_TRUE(job && *job);
    EXPECT_EQ((*job)->source_path, wanted.source_path);
    // Looking up the damaged row itself answers an error, which differs from a found-nothing
    // answer (success holding an empty optional).
    EXPECT_FALSE(db.get_job(broken.id));
    auto got = db.get_download_job(download.id);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, download);
    EXPECT_FALSE(db.get_download_job(broken_download.id));
    // Byte-exact match: no case folding, no prefix.
    for (std::string other : {std::string("missing"), wanted.id.substr(0, 8), std::string()}) {
        EXPECT_FALSE(*db.get_job(other)) << other;
        EXPECT_FALSE(*db.get_download_job(other)) << other;
    }
}

TEST(Database, DeleteCompletedKeepsUnfinishedJobs) {
    TempDir tmp;
    Database db = open_db(tmp);
    // Eight statuses go in. Only Complete, Failed and Cancelled are removed, so five remain,
    // Paused and Processed among them.
    for (auto status : {JobStatus::Pending, JobStatus::Encoding, JobStatus::Uploading, JobStatus::Paused,
                        JobStatus::Complete, JobStatus::Failed, JobStatus::Cancelled, JobStatus::Processed}) {
        Job job = sample_job();
        job.status = status;
        ASSERT_TRUE(db.insert_job(job));
    }
    ASSERT_TRUE(db.delete_completed_jobs());
    auto left = db.get_all_jobs();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->size(), 5u);
    for (const auto& job : *left) {
        EXPECT_TRUE(job.status != JobStatus::Complete && job.status != JobStatus::Failed &&
                    job.status != JobStatus::Cancelled);
    }
}

// Rows written by other programs: what reads, and what fails the whole list.
TEST(Database, RowReadingRules) {
    struct Case {
        const char* name;
        // The assignments are appended to "UPDATE jobs SET" with no WHERE, so they hit the only
        // row in the table.
        const char* set;       // SQL assignments applied to a valid row
        bool readable;
        std::function<void(const Job&)> check;
    };
    // Readable cases name the value each odd input falls back to. Unreadable ones have no check,
    // because get_all_jobs must fail for them.
    const Case cases[] = {
        {"unknown texts fall back", "status='done', processing_mode='weird', job_type='other'", true,
         [](const Job& j) {
             EXPECT_EQ(j.status, JobStatus::Pending);
             EXPECT_EQ(j.processing_mode, ProcessingMode::Normal);
             EXPECT_EQ(j.job_type, JobType::Proxy);
         }},
        {"null added columns", "processing_mode=NULL, job_type=NULL, process_with_azure=NULL, "
                               "upload_source_after_proxy=NULL", true,
         [](const Job& j) {
             EXPECT_EQ(j.processing_mode, ProcessingMode::Normal);
             EXPECT_FALSE(j.process_with_azure);
         }},
        {"encoder text is case-sensitive", "hardware_encoder='nvenc'", true,
         [](const Job& j) { EXPECT_EQ(j.hardware_encoder, HardwareEncoder::None); }},
        {"null encoder is unset", "hardware_encoder=NULL", true,
         [](const Job& j) { EXPECT_FALSE(j.hardware_encoder); }},
        {"broken upload progress is unset", "upload_progress='{}'", true,
         [](const Job& j) { EXPECT_FALSE(j.upload_progress); }},
        {"versions that do not read are unset", "source_version='{\"size\":-1}', local_proxy_version=7", true,
         [](const Job& j) {
             EXPECT_FALSE(j.source_version);
             EXPECT_FALSE(j.local_proxy_version);
         }},
        {"integer progress is a real", "progress=40", true, [](const Job& j) { EXPECT_EQ(j.progress, 40.0); }},
        {"bad time reads as now", "created_at='yesterday'", true,
         [](const Job& j) { EXPECT_GT(j.created_at, util::time::now() - std::chrono::minutes(1)); }},
        {"other offset converts to UTC", "created_at='2024-05-01T12:00:00+02:00'", true,
         [](const Job& j) { EXPECT_EQ(util::time::to_json_text(j.created_at), "2024-05-01T10:00:00Z"); }},
        {"null id fails", "id=NULL", false, nullptr},
        {"negative size fails", "file_size=-1", false, nullptr},
        {"text size fails", "file_size='big'", false, nullptr},
        {"real size fails", "file_size=1.5", false, nullptr},
        {"blob upload progress fails", "upload_progress=x'00'", false, nullptr},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        Database db = open_db(tmp);
        Job job = sample_job();
        // Qsv is stored first, so the encoder cases can tell a text that reads as None, or a NULL
        // that reads as unset, apart from the inserted value.
        job.hardware_encoder = HardwareEncoder::Qsv;
        ASSERT_TRUE(db.insert_job(job));
        // The check constraints of the schema allow NULL ids; write like another program would.
        ASSERT_TRUE(db.connection().execute(std::string("UPDATE jobs SET ") + c.set)) << c.name;
        auto all = db.get_all_jobs();
        EXPECT_EQ(all.has_value(), c.readable) << c.name;
        if (all && c.check) {
            ASSERT_EQ(all->size(), 1u);
            c.check(all->front());
        }
        if (!all) {
            // A row without an id is no longer the job: looked up by key, it is absent.
            auto one = db.get_job(job.id);
            // With a NULL id the row no longer matches the key, so lookup succeeds with nothing
            // found. Every other failing case damages the row itself, so looking it up fails.
            if (std::string_view(c.name) == "null id fails") {
                ASSERT_TRUE(one) << c.name;
                EXPECT_FALSE(*one) << c.name;
            } else {
                EXPECT_FALSE(one) << c.name;
            }
        }
    }
}

TEST(Database, SettingsLoadSaveAndUnreadableText) {
    TempDir tmp;
    Database db = open_db(tmp);
    auto fresh = db.load_settings();
    ASSERT_TRUE(fresh);
    // A store with no saved settings loads the defaults rather than failing.
    EXPECT_EQ(*fresh, AppSettings::make_default());

    AppSettings s = AppSettings::make_default();
    s.api_key = "bearer";
    s.max_concurrent_jobs = 4;
    ASSERT_TRUE(db.save_settings(s));
    EXPECT_EQ(*db.load_settings(), s);

    // This stored text lacks the hardware_encoder field, so parsing fails. Only the message prefix
    // is checked, since the column number depends on the text.
    const std::string broken = R"({"api_endpoint":"https://x","default_project_id":"","max_concurrent_jobs":2,)"
                               R"("cache_directory":"/c","cache_max_size_gb":50,"auto_detect_hardware":true})";
    auto stmt = db.connection().prepare("UPDATE settings SET value = ?1 WHERE key = 'app_settings'");
    stmt->bind(1, std::string_view(broken));
    ASSERT_TRUE(stmt->execute());
    auto loaded = db.load_settings();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message.starts_with("missing field `hardware_encoder` at line 1 column"))
        << loaded.error().message;

    // Start-up falls back to the defaults but keeps the text.
    EXPECT_EQ(load_settings_or_default(db), AppSettings::make_default());
    // The unreadable text is kept byte for byte under the key with ".bak" appended, next to the
    // defaults now in use.
    auto backup = db.connection().prepare("SELECT value FROM settings WHERE key = 'app_settings.bak'");
    ASSERT_TRUE(*backup->step());
    EXPECT_EQ(backup->text(0), broken);
}

TEST(Database, ProjectCacheReplacesAndSortsByBytes) {
    TempDir tmp;
    Database db = open_db(tmp);
    ASSERT_TRUE(db.cache_projects({{"1", "beta", "editor", true}, {"2", "Alpha", std::nullopt, false},
                                   {"3", "alpha", "admin", true}}));
    auto cached = db.get_cached_projects();
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->size(), 3u);
    // Sorting compares raw bytes, so uppercase "Alpha" comes before "alpha", which comes before
    // "beta"; no case folding.
    EXPECT_EQ((*cached)[0].name, "Alpha");
    EXPECT_FALSE((*cached)[0].can_edit);
    EXPECT_EQ((*cached)[1].name, "alpha");
    EXPECT_EQ((*cached)[2].name, "beta");

    // A failed replace (duplicate id) leaves the previous cache whole.
    EXPECT_FALSE(db.cache_projects({{"9", "x", std::nullopt, true}, {"9", "y", std::nullopt, true}}));
    EXPECT_EQ(db.get_cached_projects()->size(), 3u);

    // Replacing with an empty list empties the cache; clear_project_cache does the same after a
    // one-entry replace.
    ASSERT_TRUE(db.cache_projects({}));
    EXPECT_TRUE(db.get_cached_projects()->empty());
    ASSERT_TRUE(db.cache_projects({{"1", "a", std::nullopt, true}}));
    ASSERT_TRUE(db.clear_project_cache());
    EXPECT_TRUE(db.get_cached_projects()->empty());
}

TEST(Database, DownloadJobsStoreUpdateAndClear) {
    using records::DownloadJob;
    using records::DownloadStatus;
    TempDir tmp;
    Database db = open_db(tmp);
    auto project = DownloadJob::make("m1", "p1", "a.mov", "/dl/a.mov", "proxy");
    // A shared-link download with the token "tok", next to the project download above it.
    auto shared = DownloadJob::make_shared("b.mov", "/dl/b.mov", "tok", "original");
    ASSERT_TRUE(db.insert_download_job(project));
    ASSERT_TRUE(db.insert_download_job(shared));
    auto got = db.get_download_job(project.id);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, project);

    project.status = DownloadStatus::Completed;
    project.download_type = "original";  // never rewritten
    project.share_token = "changed";     // never rewritten
    project.url_expires_at = util::time::now();
    ASSERT_TRUE(db.update_download_job(project));
    auto after = *db.get_download_job(project.id);
    EXPECT_EQ(after->status, DownloadStatus::Completed);
    EXPECT_EQ(after->download_type, "proxy");
    // The project download had no share token, and update writes none, so "changed" is not stored.
    EXPECT_FALSE(after->share_token);
    EXPECT_EQ(after->url_expires_at, project.url_expires_at);

    // Text that is not a time and a blob token read as unset instead of failing the listing.
    ASSERT_TRUE(db.connection().execute("UPDATE download_jobs SET url_expires_at = 'soon', share_token = x'00'"));
    auto odd = db.get_all_download_jobs();
    ASSERT_TRUE(odd);
    for (const auto& d : *odd) {
        EXPECT_FALSE(d.url_expires_at);
        EXPECT_FALSE(d.share_token);
    }

    // Together the two deletes leave no rows: the completed project download and the shared one
    // that was never updated.
    ASSERT_TRUE(db.delete_completed_download_jobs());
    ASSERT_TRUE(db.delete_pending_download_jobs());
    EXPECT_TRUE(db.get_all_download_jobs()->empty());

    ASSERT_TRUE(db.insert_download_job(DownloadJob::make("m", "p", "c", "/c", "original")));
    // Unlike the odd texts above, a negative total_bytes fails the whole listing.
    ASSERT_TRUE(db.connection().execute("UPDATE download_jobs SET total_bytes = -5"));
    EXPECT_FALSE(db.get_all_download_jobs());
}

// The listed size is stored once and never rewritten; the old-part-file mark
// is stored and rewritten; odd values of either never fail a read.
TEST(Database, DownloadJobsKeepTheListedSizeAndThePartFileMark) {
    using records::DownloadJob;
    TempDir tmp;
    Database db = open_db(tmp);
    auto sized = DownloadJob::make("m1", "p1", "a.mov", "/dl/a.mov", "original");
    // 20 × 1024 × 1024 bytes, stored on insert; the other job keeps no listed size.
    sized.listed_size = 20u * 1024 * 1024;
    auto unsized = DownloadJob::make("m2", "p1", "b.mov", "/dl/b.mov", "original");
    ASSERT_TRUE(db.insert_download_job(sized));
    ASSERT_TRUE(db.insert_download_job(unsized));
    EXPECT_EQ(**db.get_download_job(sized.id), sized);
    EXPECT_EQ(**db.get_download_job(unsized.id), unsized);
    EXPECT_FALSE((*db.get_download_job(sized.id))->legacy_part_file) << "a new row has its own part file";

    // The update tries to change both. Only the part-file mark is written, so the listed size
    // stays at its inserted value.
    sized.listed_size = 5;
    sized.legacy_part_file = true;
    ASSERT_TRUE(db.update_download_job(sized));
    auto after = **db.get_download_job(sized.id);
    EXPECT_EQ(after.listed_size, 20u * 1024 * 1024);
    EXPECT_TRUE(after.legacy_part_file);

    // A non-numeric listed size reads as unset, and a mark that is not a number reads as true,
    // which counts the row as older.
    ASSERT_TRUE(db.connection().execute("UPDATE download_jobs SET listed_size = 'big', legacy_part_file = 'no'"));
    auto odd = db.get_all_download_jobs();
    ASSERT_TRUE(odd) << odd.error().message;
    for (const auto& d : *odd) {
        EXPECT_FALSE(d.listed_size);
        EXPECT_TRUE(d.legacy_part_file);
    }
    // A negative listed size also reads as unset rather than failing the lookup.
    ASSERT_TRUE(db.connection().execute("UPDATE download_jobs SET listed_size = -3"));
    EXPECT_FALSE((*db.get_download_job(sized.id))->listed_size);
}
