#pragma once
// A real AppState over a SQLite file in a temporary folder, with a recording
// application handle and a private refresh-token store.
#include <memory>

#include "fake_service_token_store.h"
#include "state/app_state.h"
#include "recording_app_handle.h"
#include "temp_dir.h"

namespace test_support {

struct AppFixture {
    TempDir dir;
    std::shared_ptr<RecordingAppHandle> handle = std::make_shared<RecordingAppHandle>(dir.path() / "data");
    TestTokenStore tokens;
    std::shared_ptr<state::AppState> state;

    explicit AppFixture(config::settings::AppSettings settings = config::settings::AppSettings::make_default()) {
        auto db = store::Database::open(*handle);
        if (!db) std::abort();
        (void)db->save_settings(settings);
        state = state::AppState::make(handle, std::move(*db), std::move(settings),
                                      std::make_shared<service::Refresher>(tokens.shared()));
    }

    config::settings::AppSettings stored_settings() { return *state->db->lock()->load_settings(); }
};

}  // namespace test_support
