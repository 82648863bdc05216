#pragma once
// The resumable multipart upload of one job's file: start (or resume) the
// service's upload, PUT each part to its presigned URL straight from the file,
// confirm it, fetch further batches of URLs, complete, create the media record.
// Parts go one after another (a part's confirmation travels while the next
// part is sent); the caller can stop the upload between parts,
// and the job keeps the upload id and the confirmed parts so that a later call
// resumes where the service says the upload stands.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "http/client.h"
#include "records/job.h"
#include "service/session.h"
#include "upload/part_upload.h"
#include "util/result.h"

namespace upload::multipart {

// How an upload that did not fail ended.
struct UploadResult {
    struct Complete {
        std::string media_id;  // the new media record
        bool operator==(const Complete&) const = default;
    };
    struct Paused {
        bool operator==(const Paused&) const = default;
    };
    std::variant<Complete, Paused> outcome;

    bool is_paused() const { return std::holds_alternative<Paused>(outcome); }
    bool is_complete() const { return std::holds_alternative<Complete>(outcome); }
    // The media id of a Complete result; empty for Paused.
    std::string media_id() const {
        const auto* complete = std::get_if<Complete>(&outcome);
        return complete ? complete->media_id : std::string();
    }
    bool operator==(const UploadResult&) const = default;
};

// Asked at every pause point (before each part, at each batch end); must
// answer at once. True stops the upload with Paused.
using PauseCheck = std::function<bool()>;
// The upload's percentage (0 to 100) after every confirmed part, as its
// confirmation returns; possibly on another thread than the caller's, never
// two calls at once.
using ProgressCallback = std::function<void(double)>;
// The new bearer token after a refresh, before the call is repeated.
using TokenCallback = std::function<void(const std::string&)>;
// The job right after the service gave a new upload id (with the part size
// it chose, the file's version and the object key), after every confirmed
// part as its confirmation returns, at a pause, and once the service
// completed the upload (before the media record is asked for): the caller
// saves it (without an event) so that a crash resumes the same upload from
// the last confirmed part. Possibly on another thread than the caller's;
// it is handed the upload's own copy of the job while the upload holds that
// copy's lock, so two calls never overlap and they come in order. The
// reference is good for the call only.
using CheckpointCallback = std::function<void(const records::Job&)>;

// Uploads the file at job.proxy_path to job.project_id and creates its media
// record. Reads the job's proxy_path, matched_proxy_id, file name, upload_id,
// upload_progress and project_id; writes only upload_id and upload_progress,
// on the calling thread when it returns (while it runs, the upload works on
// a copy behind a lock, which the checkpoints see). A stored upload is
// resumed only while the file has the size and modification time it had
// when the upload started (stored progress without the time: the size
// alone); otherwise a new upload starts. The file is looked at again after
// each part is sent and before the upload is completed: a change leaves
// that upload uncompleted and starts a new one from the file as it is then,
// twice at most; then the upload fails ("The file kept changing while it
// was uploaded: {path}"). A stored upload the service had already completed
// (its completion answer stored; or every part confirmed, the start's
// object key stored, and the resumption and a repeated completion refused
// as they stand, 400 or 409) goes straight to its media record, and takes
// the one the service made for it before, found by its object key, instead
// of making a second. Builds its own service::Session from the refresher,
// endpoint and bearer token. Blocks the calling thread; holds no
// application lock; emits nothing. Empty callbacks are not called.
util::Result<UploadResult> upload_video_with_pause(records::Job& job, std::shared_ptr<service::Refresher> refresher,
                                                   std::string_view endpoint, std::string bearer_token,
                                                   bool process_with_azure,
                                                   std::optional<nlohmann::json> source_metadata,
                                                   PauseCheck pause_check, ProgressCallback on_progress,
                                                   TokenCallback on_token_refreshed, CheckpointCallback on_checkpoint,
                                                   const UploadTuning& tuning = {});

}  // namespace upload::multipart
