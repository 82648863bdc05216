#pragma once
// A real AppState over a SQLite file in a temporary folder, with a recording
// application handle.
#include <memory>

#include "state/app_state.h"
#include "recording_app_handle.h"
#include "temp_dir.h"

namespace test_support {

struct AppFixture {
    TempDir dir;
    std::shared_ptr<RecordingAppHandle> handle = std::make_shared<RecordingAppHandle>(dir.path() / "data");
    std::shared_ptr<state::AppState> state;

    explicit AppFixture(config::settings::AppSettings settings = config::settings::AppSettings::make_default()) {
        auto db = store::Database::open(*handle);
        if (!db) std::abort();
        (void)db->save_settings(settings);
        state = state::AppState::make(handle, std::move(*db), std::move(settings));
    }

    config::settings::AppSettings stored_settings() { return *state->db->lock()->load_settings(); }
};

}  // namespace test_support
