#pragma once
// The name rules that tie a file to media already on the service: whether a
// project already holds the file a new proxy would become (the duplicate
// check), and which media item a full-resolution file belongs to (the hi-res
// match). Both read the same media search reply.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/reader.h"

namespace upload::multipart {

// One item of the media search reply; the matchers look at the id and the
// name only.
struct MediaItem {
    std::optional<std::string> id;
    std::optional<std::string> filename;
    // Where the service stores the item: the object key of its upload, which
    // tells apart two items of one name.
    std::optional<std::string> storage_path;
};

// GET /api/project/{p}/media?search={t}. "data" is required: a body without
// it is not the service's answer, and reading it as "no items" would offer a
// second proxy of a file that may have one.
struct MediaListResponse {
    std::vector<MediaItem> data;
};

struct ProxyMatchResult {
    bool has_match = false;
    std::optional<std::string> proxy_media_id;
    std::optional<std::string> proxy_filename;
    bool offer_create_proxy = true;

    bool operator==(const ProxyMatchResult&) const = default;
};
nlohmann::ordered_json to_json(const ProxyMatchResult& result);

// The file name of the first item that equals one of the exact names, or
// whose stem (less one trailing "_proxy") equals the stem of source_name;
// none when no item matches. Case counts.
std::optional<std::string> check_matches(const std::vector<MediaItem>& items, std::string_view source_name,
                                         std::string_view proxy_name, std::string_view upload_name);

// The item with the base name (records::proxy_name::base_name), a proxy
// of it first, then any item of it.
ProxyMatchResult find_proxy_match(const std::vector<MediaItem>& items, std::string_view base_name);

}  // namespace upload::multipart

template <>
struct json::Record<upload::multipart::MediaItem> {
    using T = upload::multipart::MediaItem;
    static constexpr std::string_view name = "MediaItem";
    static constexpr auto fields() {
        return std::tuple{json::field("id", &T::id), json::field("filename", &T::filename),
                          json::field("storage_path", &T::storage_path, json::KeyOnly)};
    }
};

template <>
struct json::Record<upload::multipart::MediaListResponse> {
    using T = upload::multipart::MediaListResponse;
    static constexpr std::string_view name = "MediaListResponse";
    static constexpr auto fields() { return std::tuple{json::field("data", &T::data)}; }
};
