/*
 * Checks how download records read a status from text and how records and their event payloads are
 * written as JSON. A status reads only from its exact text; anything else reads as Pending. The
 * JSON checks fix the key order, the nulls written for unset fields, the destination key added
 * only when set, and the error for a path that is not UTF-8.
 */
#include <gtest/gtest.h>

#include "records/download_job.h"
#include "json/writer.h"

using namespace records;

TEST(DownloadRecords, StatusTextsAndJsonForms) {
    EXPECT_EQ(download_status_from_str("Completed"), DownloadStatus::Completed);
    // "complete" lacks the final d and "cancelled" names no status, so both fall back to Pending.
    EXPECT_EQ(download_status_from_str("complete"), DownloadStatus::Pending);
    EXPECT_EQ(download_status_from_str("cancelled"), DownloadStatus::Pending);

    auto shared = DownloadJob::make_shared("clip.mov", "/dl/clip.mov", "tok", "original");
    auto text = json::dump(*to_json(shared));
    EXPECT_TRUE(text.starts_with("{\"id\":\"" + shared.id + "\",\"media_id\":\"\",\"project_id\":\"\",")) << text;
    EXPECT_NE(text.find("\"download_url\":null,\"url_expires_at\":null,\"error_message\":null"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\"download_type\":\"original\",\"share_token\":\"tok\"}")) << text;
    // The shared record writes 16 keys; its empty media and project ids are written as empty
    // strings, not null.
    EXPECT_EQ(to_json(shared)->size(), 16u);

    EXPECT_EQ(json::dump(to_json(DownloadStatusPayload{"d", DownloadStatus::Downloading, std::nullopt})),
              "{\"id\":\"d\",\"status\":\"downloading\",\"error\":null}");
    // Saved under another name than queued: the key is there only then.
    EXPECT_EQ(json::dump(to_json(DownloadStatusPayload{"d", DownloadStatus::Completed, std::nullopt, "/dl/c (2).mov"})),
              "{\"id\":\"d\",\"status\":\"completed\",\"error\":null,\"destination_path\":\"/dl/c (2).mov\"}");
    EXPECT_EQ(json::dump(to_json(DownloadProgressPayload{"d", 0.5, 5, 10, DownloadStatus::Downloading})),
              "{\"id\":\"d\",\"progress\":0.5,\"bytes_downloaded\":5,\"total_bytes\":10,\"status\":\"downloading\"}");

    // A destination path that is not valid UTF-8 makes to_json return an error instead of a
    // record.
    shared.destination_path = std::filesystem::path("/dl/\xff");
    EXPECT_EQ(to_json(shared).error().message, "path contains invalid UTF-8 characters");
}
