#pragma once
// The service's records of media: a project's media list, the download URL
// of one item, the items behind a share link and the download URL of a
// shared item. Read from reply bodies with the JSON record reader: unknown
// keys are ignored; a key given twice, a missing required key, a null in a
// required or defaulted key or a value of another type makes the reply
// unreadable; a record may also come as an array of its values in order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/reader.h"

namespace download::service_records {

// One media item of a project's list; every key is optional.
struct ApiMediaItem {
    std::optional<std::string> id;
    std::optional<std::string> filename;
    std::optional<std::uint64_t> file_size;
    std::optional<std::uint64_t> size;
    std::optional<std::string> thumbnail_url;
    std::optional<std::string> thumbnail;
    std::optional<std::string> created_at;
    std::optional<std::string> type;
    std::optional<std::string> storage_path;
    std::optional<nlohmann::json> metadata;  // null counts as absent
    std::optional<std::string> proxy_filename;
};

// GET /api/project/{p}/media. "data" is required: a body without it is not
// the service's answer, never an empty project.
struct MediaListResponse {
    std::vector<ApiMediaItem> data;
};

// GET /api/project/{p}/media/{m}/download-url?type={t}
struct DownloadUrlApiResponse {
    std::string url;
    std::string filename;
    std::string type;
    bool has_proxy = false;
};

struct SharedMediaItem {
    std::string filename;
    std::string mimetype;
    std::optional<std::string> thumbnail;
    std::string download_url;
    bool has_proxy = false;
    bool has_original = false;
    std::optional<std::string> proxy_filename;
};

// The item as the page receives it: all seven keys, absent ones as null.
nlohmann::ordered_json to_json(const SharedMediaItem& item);

// GET /api/media/shared?token={t}
struct SharedMediaResponse {
    std::vector<SharedMediaItem> data;
    std::optional<std::string> email;
    std::optional<std::string> message;
};

struct SharedDownloadUrlData {
    std::string download_url;
    std::string filename;
};

// GET /api/media/shared/download-url?token={t}&filename={f}&type={t}
struct SharedDownloadUrlResponse {
    SharedDownloadUrlData data;
    std::optional<std::string> message;
};

}  // namespace download::service_records

template <>
struct json::Record<download::service_records::ApiMediaItem> {
    using T = download::service_records::ApiMediaItem;
    static constexpr std::string_view name = "ApiMediaItem";
    static constexpr auto fields() {
        return std::tuple{json::field("id", &T::id),
                          json::field("filename", &T::filename),
                          json::field("file_size", &T::file_size),
                          json::field("size", &T::size),
                          json::field("thumbnail_url", &T::thumbnail_url),
                          json::field("thumbnail", &T::thumbnail),
                          json::field("created_at", &T::created_at),
                          json::field("type", &T::type),
                          json::field("storage_path", &T::storage_path),
                          json::field("metadata", &T::metadata),
                          json::field("proxy_filename", &T::proxy_filename)};
    }
};

template <>
struct json::Record<download::service_records::MediaListResponse> {
    using T = download::service_records::MediaListResponse;
    static constexpr std::string_view name = "MediaListResponse";
    static constexpr auto fields() { return std::tuple{json::field("data", &T::data)}; }
};

template <>
struct json::Record<download::service_records::DownloadUrlApiResponse> {
    using T = download::service_records::DownloadUrlApiResponse;
    static constexpr std::string_view name = "DownloadUrlApiResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("url", &T::url), json::field("filename", &T::filename),
                          json::field("type", &T::type), json::field("has_proxy", &T::has_proxy, json::Default)};
    }
};

template <>
struct json::Record<download::service_records::SharedMediaItem> {
    using T = download::service_records::SharedMediaItem;
    static constexpr std::string_view name = "SharedMediaItem";
    static constexpr auto fields() {
        return std::tuple{json::field("filename", &T::filename),
                          json::field("mimetype", &T::mimetype),
                          json::field("thumbnail", &T::thumbnail),
                          json::field("download_url", &T::download_url),
                          json::field("has_proxy", &T::has_proxy, json::Default),
                          json::field("has_original", &T::has_original, json::Default),
                          json::field("proxy_filename", &T::proxy_filename)};
    }
};

template <>
struct json::Record<download::service_records::SharedMediaResponse> {
    using T = download::service_records::SharedMediaResponse;
    static constexpr std::string_view name = "SharedMediaResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("data", &T::data), json::field("email", &T::email),
                          json::field("message", &T::message)};
    }
};

template <>
struct json::Record<download::service_records::SharedDownloadUrlData> {
    using T = download::service_records::SharedDownloadUrlData;
    static constexpr std::string_view name = "SharedDownloadUrlData";
    static constexpr auto fields() {
        return std::tuple{json::field("download_url", &T::download_url), json::field("filename", &T::filename)};
    }
};

template <>
struct json::Record<download::service_records::SharedDownloadUrlResponse> {
    using T = download::service_records::SharedDownloadUrlResponse;
    static constexpr std::string_view name = "SharedDownloadUrlResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("data", &T::data), json::field("message", &T::message)};
    }
};
