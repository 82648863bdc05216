// Start-up against a real store file in a temporary folder: opening,
// settings fall-back, and the recovery of work interrupted by a quit.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "app/startup.h"
#include "recording_app_handle.h"
#include "temp_dir.h"

namespace {

using records::DownloadJob;
using records::DownloadStatus;
using records::Job;
using records::JobStatus;
using store::Database;

Job make_job(const std::string& name, JobStatus status, double progress, int created_second) {
    auto job = Job::new_with_type("/videos/" + name, 1000, "project-1", records::ProcessingMode::Normal, false,
                                  records::JobType::Proxy, std::nullopt, std::nullopt);
    job.id = name;
    job.status = status;
    job.progress = progress;
    job.created_at = util::time::Timestamp{} + std::chrono::seconds(1'700'000'000 + created_second);
    job.updated_at = job.created_at;
    return job;
}

class StartupTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    std::shared_ptr<test_support::RecordingAppHandle> handle =
        std::make_shared<test_support::RecordingAppHandle>(dir / "data");

    Database open() {
        auto db = Database::open(*handle);
        EXPECT_TRUE(db) << db.error().message;
        return std::move(*db);
    }
    static std::vector<Job> jobs(Database& db) { return *db.get_all_jobs(); }
    static Job by_id(const std::vector<Job>& all, const std::string& id) {
        for (const auto& job : all) {
            if (job.id == id) return job;
        }
        ADD_FAILURE() << "no job " << id;
        return {};
    }
    static std::int64_t count(Database& db, std::string_view sql) {
        auto stmt = db.connection().prepare(sql);
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(*stmt->step());
        return stmt->integer(0);
    }
};

TEST_F(StartupTest, InterruptedJobsAndDownloadsAreRecoveredBeforeSetupReturns) {
    std::vector<std::pair<Job, Job>> cases;  // stored, expected after start-up
    {
        auto db = open();
        auto encoding = make_job("encoding", JobStatus::Encoding, 57.5, 1);
        encoding.error_message = "kept";
        auto uploading = make_job("uploading", JobStatus::Uploading, 40.0, 2);
        uploading.upload_id = "upload-7";
        uploading.upload_progress = records::UploadProgress{400, 1000, {1, 2}, 3};
        std::vector<Job> stored{encoding, uploading};
        for (auto status : {JobStatus::Pending, JobStatus::Paused, JobStatus::Complete, JobStatus::Failed,
                            JobStatus::Cancelled, JobStatus::Processed}) {
            stored.push_back(make_job(std::string(records::to_text(status)), status, 30.0,
                                      static_cast<int>(stored.size()) + 1));
        }
        for (const auto& job : stored) ASSERT_TRUE(db.insert_job(job));
        for (const auto& job : jobs(db)) {
            Job expected = job;
            if (job.status == JobStatus::Encoding) {
                expected.status = JobStatus::Pending;
                expected.progress = 0.0;
            } else if (job.status == JobStatus::Uploading) {
                expected.status = JobStatus::Pending;  // progress and upload session stay
            }
            cases.emplace_back(job, expected);
        }

        auto running = DownloadJob::make("m1", "p1", "a.mov", dir / "a.mov", "original");
        running.id = "running";
        running.status = DownloadStatus::Downloading;
        running.bytes_downloaded = 500;
        running.total_bytes = 1000;
        running.progress = 0.5;
        ASSERT_TRUE(db.insert_download_job(running));
        for (auto status : {DownloadStatus::Pending, DownloadStatus::Paused, DownloadStatus::Completed,
                            DownloadStatus::Failed}) {
            auto other = DownloadJob::make("m", "p", "b.mov", dir / "b.mov", "proxy");
            other.id = std::string(records::to_text(status));
            other.status = status;
            ASSERT_TRUE(db.insert_download_job(other));
        }
    }

    auto state = app::startup::setup_app_state(handle);
    ASSERT_TRUE(state) << state.error().message;

    auto after = jobs(*(*state)->db->lock());
    ASSERT_EQ(after.size(), cases.size());
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.id);
        EXPECT_EQ(by_id(after, stored.id), expected);
    }

    auto downloads = *(*state)->db->lock()->get_all_download_jobs();
    for (const auto& job : downloads) {
        SCOPED_TRACE(job.id);
        if (job.id == "running") {
            EXPECT_EQ(job.status, DownloadStatus::Paused);
            EXPECT_EQ(job.bytes_downloaded, 500u);
            EXPECT_EQ(job.total_bytes, 1000u);
        } else {
            EXPECT_EQ(records::to_text(job.status), job.id);
        }
    }
    // The recovery tells the page nothing; the page reads the state itself.
    EXPECT_TRUE(handle->events().empty());
}

TEST_F(StartupTest, StoreErrorLeavesEveryJobAsItWasAndTheDownloadsStillRecover) {
    auto db = open();
    for (auto [id, second] : {std::pair{"a", 1}, {"b", 2}, {"c", 3}}) {
        ASSERT_TRUE(db.insert_job(make_job(id, JobStatus::Encoding, 50.0, second)));
    }
    ASSERT_TRUE(db.insert_job(make_job("up", JobStatus::Uploading, 10.0, 0)));
    auto running = DownloadJob::make("m1", "p1", "a.mov", dir / "a.mov", "original");
    running.status = DownloadStatus::Downloading;
    ASSERT_TRUE(db.insert_download_job(running));
    // The uploading reset fails after the encoding reset went through.
    ASSERT_TRUE(db.connection().execute(
        "CREATE TRIGGER refuse_up BEFORE UPDATE ON jobs WHEN NEW.id = 'up' BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    auto shared = std::make_shared<util::Mutex<Database>>(std::move(db));

    auto recovered = app::startup::recover_crashed_jobs(shared);
    ASSERT_FALSE(recovered);
    EXPECT_NE(recovered.error().message.find("disk says no"), std::string::npos) << recovered.error().message;
    auto after = jobs(*shared->lock());
    for (const char* id : {"a", "b", "c"}) {
        EXPECT_EQ(by_id(after, id).status, JobStatus::Encoding) << id;
        EXPECT_EQ(by_id(after, id).progress, 50.0) << id;
    }
    EXPECT_EQ(by_id(after, "up").status, JobStatus::Uploading);

    // The whole recovery: the jobs' failure is logged, the download part is kept.
    app::startup::run_startup_recovery(shared);
    EXPECT_EQ(by_id(jobs(*shared->lock()), "a").status, JobStatus::Encoding);
    EXPECT_EQ((*shared->lock()->get_download_job(running.id))->status, DownloadStatus::Paused);
}

TEST_F(StartupTest, FreshInstallationUsesTheDefaultsWithoutSavingThem) {
    auto state = app::startup::setup_app_state(handle);
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "vantaclip.db"));
    EXPECT_EQ((*state)->settings->snapshot(), config::settings::AppSettings::make_default());
    EXPECT_EQ(count(*(*state)->db->lock(), "SELECT COUNT(*) FROM settings"), 0);
}

TEST_F(StartupTest, UnreadableSettingsGiveDefaultsAndStayStored) {
    {
        auto db = open();
        ASSERT_TRUE(db.connection().execute(
            "INSERT INTO settings (key, value) VALUES ('app_settings', '{\"api_endpoint\": 5}')"));
    }
    auto state = app::startup::setup_app_state(handle);
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ((*state)->settings->snapshot(), config::settings::AppSettings::make_default());
    EXPECT_EQ(count(*(*state)->db->lock(),
                    "SELECT COUNT(*) FROM settings WHERE key = 'app_settings' AND value = '{\"api_endpoint\": 5}'"),
              1);
}

TEST_F(StartupTest, StoreThatCannotBeOpenedStopsStartUp) {
    std::ofstream(dir / "data") << "a file where the data folder should be";
    auto state = app::startup::setup_app_state(handle);
    ASSERT_FALSE(state);
    EXPECT_TRUE(state.error().message.starts_with("Failed to initialize database: ")) << state.error().message;
}

}  // namespace
