#pragma once
// The fake service with a signed-in user and an editable project, a file of
// a chosen size in a temporary folder, and one call of the upload flow with
// everything it reports recorded.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pattern_bytes.h"
#include "records/job.h"
#include "service_fixture.h"
#include "temp_dir.h"
#include "upload/multipart.h"

namespace upload_test {

inline const char* kProject = "p1";

using test_support::pattern_bytes;

// A file's modification time as an upload keeps it: nanoseconds since the
// epoch.
inline std::int64_t modified_ns(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

inline std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

struct UploadRun {
    util::Result<upload::multipart::UploadResult> result = util::fail("not run");
    std::vector<double> progress;
    std::vector<records::Job> checkpoints;
    std::vector<std::string> refreshed_tokens;
    std::vector<std::chrono::milliseconds> waits;
};

struct UploadFixture {
    test_support::ServiceFixture fx;
    test_support::TempDir files;
    std::string bearer;
    upload::multipart::UploadTuning tuning;
    std::vector<std::chrono::milliseconds> waits;

    UploadFixture() {
        fx.service.add_project(test_support::FakeProject{.id = kProject, .name = "Trailer"});
        bearer = fx.sign_in_directly();
        tuning.retry_base = std::chrono::milliseconds(1);
        tuning.wait = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    }

    records::Job job_for(const std::filesystem::path& file) {
        auto job = records::Job::new_with_type(file, std::filesystem::file_size(file), kProject,
                                               records::ProcessingMode::DirectUpload, false, records::JobType::Proxy,
                                               std::nullopt, std::nullopt);
        job.proxy_path = file;
        return job;
    }

    // One upload call; pause_check may be empty.
    UploadRun run(records::Job& job, upload::multipart::PauseCheck pause_check = {},
                  std::optional<nlohmann::json> metadata = std::nullopt, bool azure = false,
                  std::optional<std::string> token = std::nullopt) {
        UploadRun run;
        waits.clear();
        run.result = upload::multipart::upload_video_with_pause(
            job, fx.app.state->refresher, fx.service.base_url() + "/", token.value_or(bearer), azure,
            std::move(metadata), std::move(pause_check), [&](double p) { run.progress.push_back(p); },
            [&](const std::string& t) { run.refreshed_tokens.push_back(t); },
            [&](const records::Job& j) { run.checkpoints.push_back(j); }, tuning);
        run.waits = waits;
        return run;
    }

    // The stored media's bytes for a completed upload.
    std::string media_content(const upload::multipart::UploadResult& result) {
        auto media = fx.service.media(result.media_id());
        return media ? media->content : std::string("<no media>");
    }
};

}  // namespace upload_test
