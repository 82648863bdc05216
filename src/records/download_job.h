#pragma once
// Plain records of the download queue: the DownloadJob, the MediaItem the
// page lists, the event payloads, and the items of "queue_downloads".
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/reader.h"
#include "util/result.h"
#include "util/time.h"

namespace records {

enum class DownloadStatus { Pending, Downloading, Paused, Completed, Failed };

std::string_view to_text(DownloadStatus value);
std::string_view debug_name(DownloadStatus value);
// Lower-case by the Unicode rules, then match; anything else is Pending.
DownloadStatus download_status_from_str(std::string_view text);

struct DownloadJob {
    std::string id;
    std::string media_id;
    std::string project_id;
    std::string filename;
    std::filesystem::path destination_path;
    DownloadStatus status = DownloadStatus::Pending;
    double progress = 0.0;
    std::uint64_t bytes_downloaded = 0;
    std::uint64_t total_bytes = 0;
    std::optional<std::string> download_url;
    std::optional<util::time::Timestamp> url_expires_at;
    std::optional<std::string> error_message;
    util::time::Timestamp created_at{};
    util::time::Timestamp updated_at{};
    std::string download_type;
    std::optional<std::string> share_token;
    // The strong ETag, else the Last-Modified date, of the answer that
    // started the part file (sent as If-Range on a resume). Kept in the
    // store only; the page is not shown it.
    std::optional<std::string> validator;
    // The file's size as the media listing gave it when the item was queued
    // (unset: unknown). A body whose end the answer does not mark must bring
    // this many bytes. Kept in the store only.
    std::optional<std::uint64_t> listed_size;
    // A row stored before each job had a part file of its own: its bytes
    // may be in the destination's name with ".part" ("clip.mov.part"). Set
    // for such rows by the store, cleared once the job's own part file takes
    // over. Kept in the store only.
    bool legacy_part_file = false;

    static DownloadJob make(std::string media_id, std::string project_id, std::string filename,
                            std::filesystem::path destination_path, std::string download_type);
    static DownloadJob make_shared(std::string filename, std::filesystem::path destination_path,
                                   std::string share_token, std::string download_type);

    bool operator==(const DownloadJob&) const = default;
};

// The part file of a destination, in the same folder: its file name, the
// tag when one is given, then ".part" ("clip.mov.1a2b3c4d.part");
// "download" stands for a destination without a usable file name. The
// destination's name is shortened (never split inside a character) so the
// part file's name stays within the 255 bytes a file name may have.
std::filesystem::path part_path_for(const std::filesystem::path& destination, std::string_view tag = {});
// The job's own part file beside its destination, tagged with the start of
// its id, so it is never another job's part file or destination.
std::filesystem::path own_part_path(const DownloadJob& job);

struct MediaItem {
    std::string id;
    std::string filename;
    std::uint64_t file_size = 0;
    std::optional<std::string> thumbnail_url;
    util::time::Timestamp created_at{};
    std::string media_type;
    bool has_proxy = false;
    bool has_original = false;
};

struct DownloadStatusPayload {
    std::string id;
    DownloadStatus status = DownloadStatus::Pending;
    std::optional<std::string> error;
    // Set when the file was saved under another name than the job was
    // queued with (the name was taken when the file was finished); the key
    // is left out otherwise.
    std::optional<std::string> destination_path;
};

struct DownloadProgressPayload {
    std::string id;
    double progress = 0.0;
    std::uint64_t bytes_downloaded = 0;
    std::uint64_t total_bytes = 0;
    DownloadStatus status = DownloadStatus::Pending;
};

util::Result<nlohmann::ordered_json> to_json(const DownloadJob& job);
nlohmann::ordered_json to_json(const MediaItem& item);
nlohmann::ordered_json to_json(const DownloadStatusPayload& payload);
nlohmann::ordered_json to_json(const DownloadProgressPayload& payload);

// One element of the "items" argument of "queue_downloads". file_size is
// the size the media listing gave (absent, null or 0: unknown); it is read
// from the object form only.
struct QueueDownloadItem {
    std::string media_id;
    std::string filename;
    std::optional<std::uint64_t> file_size;
};

// One element of the "items" argument of "queue_shared_downloads".
struct QueueSharedDownloadItem {
    std::string filename;
    std::optional<std::uint64_t> file_size;
};

}  // namespace records

template <>
struct json::Enum<records::DownloadStatus> {
    using E = records::DownloadStatus;
    static constexpr std::string_view name = "DownloadStatus";
    static constexpr std::array values{
        std::pair{std::string_view("pending"), E::Pending}, std::pair{std::string_view("downloading"), E::Downloading},
        std::pair{std::string_view("paused"), E::Paused},   std::pair{std::string_view("completed"), E::Completed},
        std::pair{std::string_view("failed"), E::Failed},
    };
    static constexpr std::array debug_names{std::string_view("Pending"), std::string_view("Downloading"),
                                            std::string_view("Paused"), std::string_view("Completed"),
                                            std::string_view("Failed")};
};

template <>
struct json::Record<records::QueueDownloadItem> {
    using T = records::QueueDownloadItem;
    static constexpr std::string_view name = "QueueDownloadItem";
    static constexpr auto fields() {
        return std::tuple{json::field("media_id", &T::media_id), json::field("filename", &T::filename),
                          json::field("file_size", &T::file_size, json::KeyOnly)};
    }
};

template <>
struct json::Record<records::QueueSharedDownloadItem> {
    using T = records::QueueSharedDownloadItem;
    static constexpr std::string_view name = "QueueSharedDownloadItem";
    static constexpr auto fields() {
        return std::tuple{json::field("filename", &T::filename), json::field("file_size", &T::file_size, json::KeyOnly)};
    }
};
