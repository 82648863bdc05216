#pragma once
// Plain records of the processing queue: the Job, its enumerations, the
// resumable-upload state and the event payloads sent to the page.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "json/reader.h"
#include "util/file_version.h"
#include "util/result.h"
#include "util/time.h"

namespace records {

enum class JobStatus { Pending, Encoding, Uploading, Paused, Complete, Failed, Cancelled, Processed };
enum class JobType { Proxy, HiRes };
enum class ProcessingMode { Normal, ProcessOnly, DirectUpload };

// The JSON and database texts ("pending", "hires", "process_only").
std::string_view to_text(JobStatus value);
std::string_view to_text(JobType value);
std::string_view to_text(ProcessingMode value);
// The debug names log lines print ("Encoding", "HiRes", "ProcessOnly").
std::string_view debug_name(JobStatus value);
std::string_view debug_name(JobType value);
std::string_view debug_name(ProcessingMode value);

// Lower-case by the Unicode rules, then match; anything else is the first value.
JobStatus job_status_from_str(std::string_view text);
JobType job_type_from_str(std::string_view text);
ProcessingMode processing_mode_from_str(std::string_view text);

struct UploadProgress {
    std::uint64_t uploaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::vector<std::uint64_t> completed_parts;
    std::optional<std::uint64_t> current_part;
    // The part size the service chose when it started the upload, kept from
    // its answer on so that a resumed upload cuts its parts where the
    // service expects them. Unset in progress stored before it was kept; the
    // key is then left out of the JSON form.
    std::optional<std::uint64_t> chunk_size;
    // The uploaded file's modification time (nanoseconds since the epoch)
    // when the upload started: with total_bytes it tells whether the file on
    // disk is still the version whose first parts the service holds. Unset
    // in progress stored before it was kept (then the size alone decides).
    std::optional<std::int64_t> file_modified_ns;
    // Its status-change time then (nanoseconds since the epoch): a file
    // renamed over it, or rewritten with its time set back, has another.
    // Unset in progress stored before it was kept.
    std::optional<std::int64_t> file_changed_ns;
    // The service's object key, kept as soon as the service completed the
    // upload and before the media record is asked for: its presence says the
    // object is whole, so a resumed job only looks for (or makes) the record.
    std::optional<std::string> completed_key;
    // The object key the service gave when it started the upload, kept from
    // that answer on: a job stopped while the completion was on its way can
    // still find (or make) the upload's one media record. Unset in progress
    // stored before it was kept.
    std::optional<std::string> object_key;

    bool operator==(const UploadProgress&) const = default;
};

struct Job {
    std::string id;
    std::filesystem::path source_path;
    std::optional<std::filesystem::path> proxy_path;
    std::uint64_t file_size = 0;
    std::optional<std::uint64_t> proxy_file_size;
    JobStatus status = JobStatus::Pending;
    double progress = 0.0;
    std::optional<std::string> error_message;
    std::string project_id;
    util::time::Timestamp created_at{};
    util::time::Timestamp updated_at{};
    std::optional<std::string> upload_id;
    std::optional<UploadProgress> upload_progress;
    std::optional<config::settings::HardwareEncoder> hardware_encoder;
    std::optional<nlohmann::json> source_metadata;
    std::optional<std::string> media_id;
    ProcessingMode processing_mode = ProcessingMode::Normal;
    bool process_with_azure = false;
    JobType job_type = JobType::Proxy;
    std::optional<std::string> matched_proxy_id;
    std::optional<std::filesystem::path> output_directory;
    bool upload_source_after_proxy = false;
    // Where this job's own local copy of its proxy is; unset when it has
    // none. The copy never takes the place of a file the job did not write.
    std::optional<std::filesystem::path> local_proxy_path;
    // The source's version when the proxy at proxy_path was made from it: a
    // proxy belongs to that version, so a job whose source changed since
    // encodes again. Unset while no proxy was encoded (and in rows stored
    // before it was kept).
    std::optional<util::FileVersion> source_version;
    // The local copy's version as the job wrote it: the copy is written again
    // in place only while the file there is still that one.
    std::optional<util::FileVersion> local_proxy_version;

    static Job new_with_type(std::filesystem::path source_path, std::uint64_t file_size, std::string project_id,
                             ProcessingMode processing_mode, bool process_with_azure, JobType job_type,
                             std::optional<std::string> matched_proxy_id,
                             std::optional<std::filesystem::path> output_directory);

    // The last component of source_path, or "unknown".
    std::string filename() const;

    bool operator==(const Job&) const = default;
};

struct JobStatusPayload {
    std::string id;
    JobStatus status = JobStatus::Pending;
    std::optional<std::string> error;
    std::optional<std::string> media_id;
    std::optional<std::uint64_t> proxy_file_size;  // the key is left out when unset
    // Left out when unset too. The page decides by it which queue a failed
    // job is in: one whose proxy exists failed during its upload.
    std::optional<std::filesystem::path> proxy_path;
    // Left out when unset: where the job's local copy of its proxy is.
    std::optional<std::filesystem::path> local_proxy_path;
};

struct JobProgressPayload {
    std::string id;
    double progress = 0.0;
    JobStatus status = JobStatus::Pending;
};

struct BackendLogPayload {
    std::string level;
    std::string message;
    std::string source;
};

util::Result<nlohmann::ordered_json> to_json(const Job& job);
nlohmann::ordered_json to_json(const UploadProgress& progress);
nlohmann::ordered_json to_json(const util::FileVersion& version);
nlohmann::ordered_json to_json(const JobStatusPayload& payload);
nlohmann::ordered_json to_json(const JobProgressPayload& payload);
nlohmann::ordered_json to_json(const BackendLogPayload& payload);

}  // namespace records

template <>
struct json::Enum<records::JobStatus> {
    using E = records::JobStatus;
    static constexpr std::string_view name = "JobStatus";
    static constexpr std::array values{
        std::pair{std::string_view("pending"), E::Pending},     std::pair{std::string_view("encoding"), E::Encoding},
        std::pair{std::string_view("uploading"), E::Uploading}, std::pair{std::string_view("paused"), E::Paused},
        std::pair{std::string_view("complete"), E::Complete},   std::pair{std::string_view("failed"), E::Failed},
        std::pair{std::string_view("cancelled"), E::Cancelled}, std::pair{std::string_view("processed"), E::Processed},
    };
    static constexpr std::array debug_names{
        std::string_view("Pending"),  std::string_view("Encoding"), std::string_view("Uploading"),
        std::string_view("Paused"),   std::string_view("Complete"), std::string_view("Failed"),
        std::string_view("Cancelled"), std::string_view("Processed"),
    };
};

template <>
struct json::Enum<records::JobType> {
    using E = records::JobType;
    static constexpr std::string_view name = "JobType";
    static constexpr std::array values{std::pair{std::string_view("proxy"), E::Proxy},
                                       std::pair{std::string_view("hires"), E::HiRes}};
    static constexpr std::array debug_names{std::string_view("Proxy"), std::string_view("HiRes")};
};

template <>
struct json::Enum<records::ProcessingMode> {
    using E = records::ProcessingMode;
    static constexpr std::string_view name = "ProcessingMode";
    static constexpr std::array values{std::pair{std::string_view("normal"), E::Normal},
                                       std::pair{std::string_view("process_only"), E::ProcessOnly},
                                       std::pair{std::string_view("direct_upload"), E::DirectUpload}};
    static constexpr std::array debug_names{std::string_view("Normal"), std::string_view("ProcessOnly"),
                                            std::string_view("DirectUpload")};
};

template <>
struct json::Record<records::UploadProgress> {
    using T = records::UploadProgress;
    static constexpr std::string_view name = "UploadProgress";
    static constexpr auto fields() {
        return std::tuple{json::field("uploaded_bytes", &T::uploaded_bytes), json::field("total_bytes", &T::total_bytes),
                          json::field("completed_parts", &T::completed_parts),
                          json::field("current_part", &T::current_part),
                          json::field("chunk_size", &T::chunk_size),
                          json::field("file_modified_ns", &T::file_modified_ns, json::KeyOnly),
                          json::field("file_changed_ns", &T::file_changed_ns, json::KeyOnly),
                          json::field("completed_key", &T::completed_key, json::KeyOnly),
                          json::field("object_key", &T::object_key, json::KeyOnly)};
    }
};

template <>
struct json::Record<util::FileVersion> {
    using T = util::FileVersion;
    static constexpr std::string_view name = "FileVersion";
    static constexpr auto fields() {
        return std::tuple{json::field("size", &T::size), json::field("modified_ns", &T::modified_ns),
                          json::field("changed_ns", &T::changed_ns, json::KeyOnly)};
    }
};
