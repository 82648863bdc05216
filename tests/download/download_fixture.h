#pragma once
// The fake service with a signed-in user, project "p1" and media files of
// known bytes, an AppState pointing at it, and helpers that wait for the
// download tasks' events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "commands/download.h"
#include "eventually.h"
#include "pattern_bytes.h"
#include "service_fixture.h"

namespace download_test {

using test_support::eventually;

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names of the entries of a folder.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

struct DownloadFixture : ::testing::Test {
    test_support::ServiceFixture fx;
    std::filesystem::path folder = fx.app.dir / "Downloads";

    DownloadFixture() {
        std::filesystem::create_directories(folder);
        fx.service.add_project({.id = "p1", .name = "Project"});
    }

    // A media item of `size` bytes in project p1.
    std::string add_media(const std::string& id, const std::string& filename, std::size_t size) {
        std::string bytes = test_support::pattern_bytes(size, static_cast<std::uint32_t>(std::hash<std::string>{}(id)) | 1u);
        fx.service.add_media({.id = id, .project_id = "p1", .filename = filename, .content = bytes});
        return bytes;
    }

    state::AppState& state() { return *fx.app.state; }
    test_support::RecordingAppHandle& events() { return *fx.app.handle; }

    std::size_t ended() { return events().events_named("download:check-queue").size(); }
    bool wait_ended(std::size_t count) { return eventually([&] { return ended() >= count; }); }

    // Events of one job, in order.
    std::vector<test_support::RecordedEvent> events_of(const std::string& id) {
        std::vector<test_support::RecordedEvent> out;
        for (auto& e : events().events()) {
            if (e.payload.is_object() && e.payload.contains("id") && e.payload["id"] == id) out.push_back(e);
        }
        return out;
    }

    void start() { ASSERT_TRUE(commands::download::start_downloads(state())); }
    bool running(const std::string& id) {
        return state().download_manager->lock()->active_downloads->lock()->contains(id);
    }
    std::optional<records::DownloadStatus> status_of(const std::string& id) {
        auto job = state().db->lock()->get_download_job(id);
        return job && *job ? std::optional((*job)->status) : std::nullopt;
    }

    // Answers each "download:check-queue" with start_downloads, as the page
    // does, until every job has stored `status` and its task has ended.
    bool drive_until_all(const std::vector<std::string>& ids, records::DownloadStatus status) {
        std::size_t answered = ended();
        return eventually(
            [&] {
                while (answered < ended()) {
                    ++answered;
                    start();
                }
                return std::ranges::all_of(ids, [&](const auto& id) { return status_of(id) == status && !running(id); });
            },
            std::chrono::seconds(90));
    }

    records::DownloadJob stored(const std::string& id) {
        auto job = fx.app.state->db->lock()->get_download_job(id);
        EXPECT_TRUE(job && *job) << id;
        return job && *job ? **job : records::DownloadJob{};
    }
};

}  // namespace download_test
