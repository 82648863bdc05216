// download_worker: starts the core over a data folder the way the
// application does (the store opened, start-up recovery run), then resumes or
// starts one stored download and waits for it to end, so a test can kill it
// with SIGKILL mid-transfer and start it again over the same files.
//
//   download_worker DATA_DIR ENDPOINT BEARER_TOKEN JOB_ID
//
// Exits 0 when the job completed; prints the job's status or error and exits
// 1 otherwise. The refresh-token store is a private in-memory one.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/startup.h"
#include "commands/download.h"
#include "eventually.h"
#include "fake_service_token_store.h"
#include "http/client.h"
#include "recording_app_handle.h"
#include "state/app_state.h"
#include "store/database.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: download_worker DATA_DIR ENDPOINT BEARER_TOKEN JOB_ID\n");
        return 2;
    }
    http::global_init();
    test_support::TestTokenStore private_tokens;
    auto db = store::Database::open_in(argv[1]);
    if (!db) {
        std::fprintf(stderr, "%s\n", db.error().message.c_str());
        return 1;
    }
    config::settings::AppSettings settings;
    settings.api_endpoint = argv[2];
    settings.api_key = argv[3];
    auto handle = std::make_shared<test_support::RecordingAppHandle>(argv[1]);
    auto state = state::AppState::make(handle, std::move(*db), settings,
                                       std::make_shared<service::Refresher>(private_tokens.shared()));
    app::startup::run_startup_recovery(state->db);

    const std::string id = argv[4];
    auto job = state->db->lock()->get_download_job(id);
    if (!job || !*job) {
        std::fprintf(stderr, "job not found\n");
        return 1;
    }
    if ((*job)->status == records::DownloadStatus::Paused) {
        if (auto resumed = commands::download::resume_download(*state, id); !resumed) {
            std::fprintf(stderr, "%s\n", resumed.error().message.c_str());
            return 1;
        }
    } else {
        (void)commands::download::start_downloads(*state);
    }
    // The task's last event; its outcome is stored before it.
    if (!test_support::eventually([&] { return !handle->events_named("download:check-queue").empty(); },
                                  std::chrono::minutes(5))) {
        std::fprintf(stderr, "the download did not end\n");
        return 1;
    }
    auto ended = state->db->lock()->get_download_job(id);
    if (!ended || !*ended) return 1;
    if ((*ended)->status != records::DownloadStatus::Completed) {
        std::fprintf(stderr, "%s: %s\n", std::string(records::to_text((*ended)->status)).c_str(),
                     (*ended)->error_message.value_or("").c_str());
        return 1;
    }
    return 0;
}
