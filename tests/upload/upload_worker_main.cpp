// upload_worker: runs the upload of one stored job the way the job pipeline
// does (the job saved at every checkpoint into the SQLite file), so a test can
// kill it with SIGKILL mid-upload and start it again over the same folder.
//
//   upload_worker DATA_DIR ENDPOINT BEARER_TOKEN JOB_ID
//
// Prints the media id and exits 0 when the upload completes; prints the error
// and exits 1 otherwise. The refresh-token store is a private in-memory one.
#include <cstdio>
#include <memory>
#include <string>

#include "auth/token_store.h"
#include "fake_service_token_store.h"
#include "http/client.h"
#include "service/session.h"
#include "store/database.h"
#include "upload/multipart.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: upload_worker DATA_DIR ENDPOINT BEARER_TOKEN JOB_ID\n");
        return 2;
    }
    http::global_init();
    test_support::TestTokenStore private_tokens;
    auto db = store::Database::open_in(argv[1]);
    if (!db) {
        std::fprintf(stderr, "%s\n", db.error().message.c_str());
        return 1;
    }
    auto stored = db->get_job(argv[4]);
    if (!stored || !*stored) {
        std::fprintf(stderr, "job not found\n");
        return 1;
    }
    records::Job job = **stored;
    job.status = records::JobStatus::Uploading;
    (void)db->update_job(job);

    auto refresher = std::make_shared<service::Refresher>(private_tokens.shared());
    auto result = upload::multipart::upload_video_with_pause(
        job, refresher, argv[2], argv[3], false, std::nullopt, {}, {}, {},
        [&](const records::Job& checkpoint) { (void)db->update_job(checkpoint); });
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message.c_str());
        return 1;
    }
    job.status = records::JobStatus::Complete;
    job.media_id = result->media_id();
    (void)db->update_job(job);
    std::printf("%s\n", result->media_id().c_str());
    return 0;
}
