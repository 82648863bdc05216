#pragma once
// The processing queue against the fake service: a signed-in user, project
// "p1", 64 KiB upload parts so a small file takes several, software encoding
// and a private cache folder. Jobs are stored straight into the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "records/job.h"
#include "service_fixture.h"

namespace test_support {

struct ServiceQueueFixture {
    static constexpr std::uint64_t kChunk = 64 * 1024;

    ServiceFixture fx;
    state::AppState& state = *fx.app.state;

    explicit ServiceQueueFixture(std::uint64_t max_concurrent_jobs) {
        fx.service.config().chunk_size = kChunk;
        fx.service.add_project(FakeProject{.id = "p1", .name = "First"});
        fx.sign_in_directly();
        auto settings = state.settings->lock();
        settings->max_concurrent_jobs = max_concurrent_jobs;
        settings->cache_directory = fx.app.dir / "cache";
        settings->auto_detect_hardware = false;
        settings->hardware_encoder = config::settings::HardwareEncoder::None;
        settings->save_proxy_locally = false;
    }

    records::Job insert(records::Job job) {
        EXPECT_TRUE(state.db->lock()->insert_job(job));
        return job;
    }
    records::Job stored(const std::string& id) { return **state.db->lock()->get_job(id); }
};

}  // namespace test_support
