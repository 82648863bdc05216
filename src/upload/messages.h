#pragma once
// The service side of the multipart upload: the request and reply records
// of its six calls and the calls themselves, each sent through the upload's
// service::Session (bearer token, one refresh and one repeat on 401, the
// service's error text on any other failure status).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/reader.h"
#include "service/session.h"
#include "util/result.h"

namespace upload::multipart {

// Why a refresh gave no token, for an error log line. Never a token value.
std::string refresh_failure_text(const service::RefreshFailure& failure);

// Every upload is registered as MP4, whatever the file's container.
inline constexpr std::string_view kUploadFileType = "video/mp4";

// ---- requests (written with their keys in this order) -----------------------

struct StartUploadRequest {
    std::string file_name;
    std::string project_id;
    std::uint64_t file_size = 0;
    std::string file_type{kUploadFileType};
};

// Also the body of get-next-batch and complete-upload.
struct GetResumeUrlsRequest {
    std::string upload_id;
    std::string project_id;
};

struct UpdateChunkStatusRequest {
    std::string upload_id;
    std::uint64_t part_number = 0;
    std::string etag;  // exactly as the storage sent it, quotes included
    std::string project_id;
};

struct FileInfo {
    std::string type{kUploadFileType};
    std::string name;
};

struct CreateMediaRequest {
    FileInfo file;
    bool process_with_azure = false;
    // Unset: the key is left out. Set to JSON null: sent as null.
    std::optional<nlohmann::json> metadata;
};

nlohmann::ordered_json to_json(const StartUploadRequest& request);
nlohmann::ordered_json to_json(const GetResumeUrlsRequest& request);
nlohmann::ordered_json to_json(const UpdateChunkStatusRequest& request);
nlohmann::ordered_json to_json(const FileInfo& file);
nlohmann::ordered_json to_json(const CreateMediaRequest& request);

// ---- replies (every key required, unknown keys ignored) ---------------------

struct PresignedUrl {
    std::uint64_t part_number = 0;  // counted from 1
    std::string url;
};

struct DynamicConfig {
    std::uint64_t chunk_size = 0;
    std::uint64_t batch_size = 0;
    std::string category;
};

struct StartUploadResponse {
    std::string upload_id;
    std::string key;
    std::string project_id;
    std::vector<PresignedUrl> presigned_urls;
    std::uint64_t total_chunks = 0;
    std::uint64_t current_batch = 0;
    std::uint64_t total_batches = 0;
    DynamicConfig dynamic_config;
};

struct ResumeUrlsResponse {
    std::vector<PresignedUrl> missing_parts;
    std::vector<std::uint64_t> uploaded_parts;
    std::uint64_t total_chunks = 0;
};

struct NextBatchResponse {
    std::vector<PresignedUrl> presigned_urls;
    bool has_more_batches = false;
};

// Only its decoding matters: a reply that decodes confirms the part, even
// with "success": false.
struct ChunkStatusResponse {
    bool success = false;
    std::uint64_t total_parts = 0;
    std::uint64_t total_chunks = 0;
    double progress_percent = 0.0;
};

struct CompleteUploadResponse {
    std::string message;
    std::string location;
    std::string key;
};

struct MediaData {
    std::string id;
};

struct CreateMediaResponse {
    MediaData data;
};

// ---- the calls ----------------------------------------------------------------

// The session options of the upload's service calls: 300 s per request, no
// cookie store, send failures as "Request failed: {}", a refused refresh as
// "Authentication expired. Please sign in again from Settings.", other
// failure statuses as the service's own error text.
service::SessionOptions upload_session_options(std::function<void(const std::string&)> on_token_refreshed);

util::Result<StartUploadResponse> start_upload(const service::Session& session, const StartUploadRequest& request);
util::Result<ResumeUrlsResponse> get_resume_urls(const service::Session& session, const GetResumeUrlsRequest& request);
util::Result<NextBatchResponse> get_next_batch(const service::Session& session, const GetResumeUrlsRequest& request);
util::Result<ChunkStatusResponse> update_chunk_status(const service::Session& session,
                                                      const UpdateChunkStatusRequest& request);
util::Result<CompleteUploadResponse> complete_upload(const service::Session& session,
                                                     const GetResumeUrlsRequest& request);
// project_id is percent-encoded into the path.
util::Result<CreateMediaResponse> create_media_record(const service::Session& session, std::string_view project_id,
                                                      const CreateMediaRequest& request);

}  // namespace upload::multipart

// ---- record reading ---------------------------------------------------------------

template <>
struct json::Record<upload::multipart::PresignedUrl> {
    using T = upload::multipart::PresignedUrl;
    static constexpr std::string_view name = "PresignedUrl";
    static constexpr auto fields() {
        return std::tuple{json::field("partNumber", &T::part_number), json::field("url", &T::url)};
    }
};

template <>
struct json::Record<upload::multipart::DynamicConfig> {
    using T = upload::multipart::DynamicConfig;
    static constexpr std::string_view name = "DynamicConfig";
    static constexpr auto fields() {
        return std::tuple{json::field("chunkSize", &T::chunk_size), json::field("batchSize", &T::batch_size),
                          json::field("category", &T::category)};
    }
};

template <>
struct json::Record<upload::multipart::StartUploadResponse> {
    using T = upload::multipart::StartUploadResponse;
    static constexpr std::string_view name = "StartUploadResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("uploadId", &T::upload_id),
                          json::field("key", &T::key),
                          json::field("projectId", &T::project_id),
                          json::field("presignedUrls", &T::presigned_urls),
                          json::field("totalChunks", &T::total_chunks),
                          json::field("currentBatch", &T::current_batch),
                          json::field("totalBatches", &T::total_batches),
                          json::field("dynamicConfig", &T::dynamic_config)};
    }
};

template <>
struct json::Record<upload::multipart::ResumeUrlsResponse> {
    using T = upload::multipart::ResumeUrlsResponse;
    static constexpr std::string_view name = "ResumeUrlsResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("missingParts", &T::missing_parts),
                          json::field("uploadedParts", &T::uploaded_parts),
                          json::field("totalChunks", &T::total_chunks)};
    }
};

template <>
struct json::Record<upload::multipart::NextBatchResponse> {
    using T = upload::multipart::NextBatchResponse;
    static constexpr std::string_view name = "NextBatchResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("presignedUrls", &T::presigned_urls),
                          json::field("hasMoreBatches", &T::has_more_batches)};
    }
};

template <>
struct json::Record<upload::multipart::ChunkStatusResponse> {
    using T = upload::multipart::ChunkStatusResponse;
    static constexpr std::string_view name = "ChunkStatusResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("success", &T::success), json::field("totalParts", &T::total_parts),
                          json::field("totalChunks", &T::total_chunks),
                          json::field("progressPercent", &T::progress_percent)};
    }
};

template <>
struct json::Record<upload::multipart::CompleteUploadResponse> {
    using T = upload::multipart::CompleteUploadResponse;
    static constexpr std::string_view name = "CompleteUploadResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("message", &T::message), json::field("location", &T::location),
                          json::field("key", &T::key)};
    }
};

template <>
struct json::Record<upload::multipart::MediaData> {
    using T = upload::multipart::MediaData;
    static constexpr std::string_view name = "MediaData";
    static constexpr auto fields() { return std::tuple{json::field("id", &T::id)}; }
};

template <>
struct json::Record<upload::multipart::CreateMediaResponse> {
    using T = upload::multipart::CreateMediaResponse;
    static constexpr std::string_view name = "CreateMediaResponse";
    static constexpr auto fields() { return std::tuple{json::field("data", &T::data)}; }
};
