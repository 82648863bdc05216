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
// it chose and the file's version), after every confirmed part as its
// confirmation returns, at a pause, and once the service completed the
// upload (before the media record is asked for): the caller saves it
// (without an event) so that a crash resumes the same upload from the last
// confirmed part. Possibly on another thread than the caller's; it is
// handed the upload's own copy of the job while the upload holds that
// copy's lock, so two calls never overlap and they come in order. The
// reference is good for the call only.
using CheckpointCallback = std::function<void(const records::Job&)>;

// What tests and benchmarks may change; the defaults are the product's.
struct UploadTuning {
    // A part's n-th retry waits retry_base * 2^n: 2, 4, 8, 16, 32 s.
    std::chrono::milliseconds retry_base{std::chrono::seconds(1)};
    // Total time of each request (service call or part PUT).
    std::chrono::milliseconds request_timeout{std::chrono::seconds(300)};
    // How a retry waits; empty: the calling thread sleeps.
    std::function<void(std::chrono::milliseconds)> wait;
    // Asked while a part is being sent and while a retry waits: true (the
    // application is quitting) ends the part at once instead of after it,
    // and the upload stops as at a pause; the part is sent again on resume.
    std::function<bool()> stop_now;
};

// Uploads the file at job.proxy_path to job.project_id and creates its media
// record. Reads the job's proxy_path, matched_proxy_id, file name, upload_id,
// upload_progress and project_id; writes only upload_id and upload_progress,
// on the calling thread when it returns (while it runs, the upload works on
// a copy behind a lock, which the checkpoints see). A stored upload is
// resumed only while the file has the size and modification time it had
// when the upload started (stored progress without the time: the size
// alone); otherwise a new upload starts. A stored upload the service had
// already completed goes straight to its media record, and takes the one
// the service made for it before, found by its object key, instead of
// making a second. Builds its own service::Session from the refresher,
// endpoint and bearer token. Blocks the calling thread; holds no application
// lock; emits nothing. Empty callbacks are not called.
util::Result<UploadResult> upload_video_with_pause(records::Job& job, std::shared_ptr<service::Refresher> refresher,
                                                   std::string_view endpoint, std::string bearer_token,
                                                   bool process_with_azure,
                                                   std::optional<nlohmann::json> source_metadata,
                                                   PauseCheck pause_check, ProgressCallback on_progress,
                                                   TokenCallback on_token_refreshed, CheckpointCallback on_checkpoint,
                                                   const UploadTuning& tuning = {});

// ---- pieces of the flow ------------------------------------------------------

// The largest part size accepted from the service (the storage's own limit).
inline constexpr std::uint64_t kMaxChunkSize = 5ULL * 1024 * 1024 * 1024;

// Where part n (from 1) lies in a file of file_size bytes: chunk_size bytes
// from (n - 1) * chunk_size, fewer for the last part, none past the end.
// Fails on part 0, chunk size 0 or an offset that does not fit 64 bits.
struct PartRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const PartRange&) const = default;
};
util::Result<PartRange> part_range(std::uint64_t file_size, std::uint64_t part_number, std::uint64_t chunk_size);

// Sends one part (the byte range of the file) to its presigned URL without
// credentials, with its exact Content-Length, and answers its ETag exactly
// as sent. Timeouts, failed or broken connections (reset, closed early,
// send or receive failures) and non-2xx answers are retried up to 5 times
// with growing waits. The error says what went wrong with the part ("rate
// limited", "503 Service Unavailable", the HTTP client's description) with
// its kind; the caller adds "Upload failed: ".
util::Result<std::string> upload_part_with_retry(const http::Client& client, const std::string& url,
                                                 const http::FileBody& part, const UploadTuning& tuning = {});

}  // namespace upload::multipart
