/*
 * Builds download-queue records and turns them into ordered JSON objects. DownloadJob::make gives
 * a job its identity and timestamps, and make_shared builds on it for jobs that come from a share
 * link. The part-file helpers place a job's partial file beside its destination under a name
 * tagged with the job's id. The to_json overloads write status values through the DownloadStatus
 * text table declared in the header.
 */
#include "records/download_job.h"

#include <array>

#include "json/writer.h"
#include "util/text.h"
#include "util/uuid.h"

namespace records {

// Reads the json::Enum table in the header, so Paused becomes "paused" and Downloading becomes
// "downloading".
std::string_view to_text(DownloadStatus value) { return json::enum_text(value); }
std::string_view debug_name(DownloadStatus value) { return json::enum_debug_name(value); }
DownloadStatus download_status_from_str(std::string_view text) {
    return json::enum_from_stored_text<DownloadStatus>(text);
}

// A new job gets a fresh v4 id, and created_at and updated_at get the same instant. Status,
// progress and the byte counters keep their defaults (Pending, 0).
DownloadJob DownloadJob::make(std::string media_id, std::string project_id, std::string filename,
                              std::filesystem::path destination_path, std::string download_type) {
    DownloadJob job;
    job.id = util::new_uuid_v4();
    job.media_id = std::move(media_id);
    job.project_id = std::move(project_id);
    job.filename = std::move(filename);
    job.destination_path = std::move(destination_path);
    auto now = util::time::now();
    job.created_at = now;
    job.updated_at = now;
    job.download_type = std::move(download_type);
    return job;
}

DownloadJob DownloadJob::make_shared(std::string filename, std::filesystem::path destination_path,
                                     std::string share_token, std::string download_type) {
    // A share-link job carries empty media and project ids and keeps the share token alongside.
    DownloadJob job = make("", "", std::move(filename), std::move(destination_path), std::move(download_type));
    job.share_token = std::move(share_token);
    return job;
}

std::filesystem::path part_path_for(const std::filesystem::path& destination, std::string_view tag) {
    auto name = util::text::file_name(destination);
    // Falls back to "download" when file_name yields nothing or the path has no filename
    // component, such as a path ending in a separator.
    std::string base = name && !destination.filename().empty() ? *name : std::string("download");
    // Tag "1a2b3c4d" gives ".1a2b3c4d.part". An empty tag gives plain ".part", the name that
    // legacy rows may use.
    std::string suffix = (tag.empty() ? std::string() : "." + std::string(tag)) + ".part";
    return destination.parent_path() / util::text::fitted_file_name(base, suffix);
}

std::filesystem::path own_part_path(const DownloadJob& job) {
    // Takes the first 8 characters of the id; a shorter id is used whole.
    return part_path_for(job.destination_path, std::string_view(job.id).substr(0, 8));
}

util::Result<nlohmann::ordered_json> to_json(const DownloadJob& job) {
    // If the destination path cannot be turned into a JSON value, its error is returned and no
    // object is built.
    auto destination = json::path_value(job.destination_path);
    if (!destination) return std::unexpected(destination.error());
    nlohmann::ordered_json out;
    out["id"] = job.id;
    out["media_id"] = job.media_id;
    out["project_id"] = job.project_id;
    out["filename"] = job.filename;
    out["destination_path"] = std::move(*destination);
    out["status"] = to_text(job.status);
    out["progress"] = json::number(job.progress);
    out["bytes_downloaded"] = job.bytes_downloaded;
    out["total_bytes"] = job.total_bytes;
    out["download_url"] = json::optional(job.download_url);
    // An unset expiry is still written, as null, so the key is always present.
    out["url_expires_at"] =
        job.url_expires_at ? json::time_value(*job.url_expires_at) : nlohmann::ordered_json(nullptr);
    out["error_message"] = json::optional(job.error_message);
    out["created_at"] = json::time_value(job.created_at);
    out["updated_at"] = json::time_value(job.updated_at);
    out["download_type"] = job.download_type;
    out["share_token"] = json::optional(job.share_token);
    // The validator, listed_size and legacy_part_file fields are not written to this object.
    return out;
}

nlohmann::ordered_json to_json(const MediaItem& item) {
    nlohmann::ordered_json out;
    out["id"] = item.id;
    out["filename"] = item.filename;
    out["file_size"] = item.file_size;
    out["thumbnail_url"] = json::optional(item.thumbnail_url);
    out["created_at"] = json::time_value(item.created_at);
    out["media_type"] = item.media_type;
    out["has_proxy"] = item.has_proxy;
    out["has_original"] = item.has_original;
    return out;
}

nlohmann::ordered_json to_json(const DownloadStatusPayload& payload) {
    nlohmann::ordered_json out;
    out["id"] = payload.id;
    out["status"] = to_text(payload.status);
    out["error"] = json::optional(payload.error);
    if (payload.destination_path) out["destination_path"] = *payload.destination_path;
    return out;
}

nlohmann::ordered_json to_json(const DownloadProgressPayload& payload) {
    nlohmann::ordered_json out;
    out["id"] = payload.id;
    out["progress"] = json::number(payload.progress);
    out["bytes_downloaded"] = payload.bytes_downloaded;
    out["total_bytes"] = payload.total_bytes;
    out["status"] = to_text(payload.status);
    return out;
}

}  // namespace records
