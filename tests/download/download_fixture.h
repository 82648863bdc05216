#pragma once
// The fake service with a signed-in user, project "p1" and media files of
// known bytes, an AppState pointing at it, and helpers that wait for the
// download tasks' events.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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

    records::DownloadJob stored(const std::string& id) {
        auto job = fx.app.state->db->lock()->get_download_job(id);
        EXPECT_TRUE(job && *job) << id;
        return job && *job ? **job : records::DownloadJob{};
    }
};

}  // namespace download_test
