/*
 * Converts the queue records to and from their texts and JSON forms. The enumeration functions
 * defer to the json::Enum tables in job.h, and new_with_type fills a fresh Job. The to_json
 * overloads build ordered JSON whose key order is the order of assignment. Job's form can fail
 * because each path must first become JSON text, while the payload forms leave out what they
 * cannot write.
 */
#include "records/job.h"

#include "json/writer.h"
#include "util/text.h"
#include "util/uuid.h"

namespace records {

// Texts and debug names come from the values and debug_names arrays of the json::Enum
// specialisations in job.h.
std::string_view to_text(JobStatus value) { return json::enum_text(value); }
std::string_view to_text(JobType value) { return json::enum_text(value); }
std::string_view to_text(ProcessingMode value) { return json::enum_text(value); }
std::string_view debug_name(JobStatus value) { return json::enum_debug_name(value); }
std::string_view debug_name(JobType value) { return json::enum_debug_name(value); }
std::string_view debug_name(ProcessingMode value) { return json::enum_debug_name(value); }

// For example, "Encoding" reads as Encoding, while "done" reads as Pending, and as Proxy or Normal
// for the other two.
JobStatus job_status_from_str(std::string_view text) { return json::enum_from_stored_text<JobStatus>(text); }
JobType job_type_from_str(std::string_view text) { return json::enum_from_stored_text<JobType>(text); }
ProcessingMode processing_mode_from_str(std::string_view text) {
    return json::enum_from_stored_text<ProcessingMode>(text);
}

Job Job::new_with_type(std::filesystem::path source_path, std::uint64_t file_size, std::string project_id,
                       ProcessingMode processing_mode, bool process_with_azure, JobType job_type,
                       std::optional<std::string> matched_proxy_id,
                       std::optional<std::filesystem::path> output_directory) {
    // A default Job starts with status Pending, progress 0 and upload_source_after_proxy false,
    // and every optional that this call does not set stays empty.
    Job job;
    job.id = util::new_uuid_v4();
    job.source_path = std::move(source_path);
    job.file_size = file_size;
    job.project_id = std::move(project_id);
    // One reading of the clock serves both stamps, so a new job's created_at equals its updated_at
    // exactly.
    auto now = util::time::now();
    job.created_at = now;
    job.updated_at = now;
    job.processing_mode = processing_mode;
    job.process_with_azure = process_with_azure;
    job.job_type = job_type;
    job.matched_proxy_id = std::move(matched_proxy_id);
    job.output_directory = std::move(output_directory);
    return job;
}

std::string Job::filename() const { return util::text::file_name(source_path).value_or("unknown"); }

nlohmann::ordered_json to_json(const UploadProgress& progress) {
    // Key order follows the field list of json::Record<UploadProgress> in job.h. current_part is
    // not among the keys erased below.
    auto out = *json::write_record(progress);
    // Keys added later are left out while unset, so progress stored without
    // them keeps the form it was stored in.
    if (!progress.chunk_size) out.erase("chunk_size");
    if (!progress.file_modified_ns) out.erase("file_modified_ns");
    if (!progress.file_changed_ns) out.erase("file_changed_ns");
    if (!progress.completed_key) out.erase("completed_key");
    if (!progress.object_key) out.erase("object_key");
    return out;
}

nlohmann::ordered_json to_json(const util::FileVersion& version) {
    // size and modified_ns are always kept; only changed_ns may be dropped.
    auto out = *json::write_record(version);
    // A version kept before the status-change time was keeps its form.
    if (!version.changed_ns) out.erase("changed_ns");
    return out;
}

util::Result<nlohmann::ordered_json> to_json(const Job& job) {
    auto source_path = json::path_value(job.source_path);
    // The four paths are converted in this order, and the first that fails ends the call with its
    // error before any key is written.
    if (!source_path) return std::unexpected(source_path.error());
    auto proxy_path = json::optional_path_value(job.proxy_path);
    if (!proxy_path) return std::unexpected(proxy_path.error());
    auto output_directory = json::optional_path_value(job.output_directory);
    if (!output_directory) return std::unexpected(output_directory.error());
    auto local_proxy_path = json::optional_path_value(job.local_proxy_path);
    if (!local_proxy_path) return std::unexpected(local_proxy_path.error());

    // Every key below is written whatever the job holds; the optionals written through explicit
    // branches become null when unset.
    nlohmann::ordered_json out;
    out["id"] = job.id;
    out["source_path"] = std::move(*source_path);
    out["proxy_path"] = std::move(*proxy_path);
    out["file_size"] = job.file_size;
    out["proxy_file_size"] = json::optional(job.proxy_file_size);
    out["status"] = to_text(job.status);
    out["progress"] = json::number(job.progress);
    out["error_message"] = json::optional(job.error_message);
    out["project_id"] = job.project_id;
    out["created_at"] = json::time_value(job.created_at);
    out["updated_at"] = json::time_value(job.updated_at);
    out["upload_id"] = json::optional(job.upload_id);
    // Goes through the UploadProgress overload, so unset later keys are absent from the nested
    // object rather than null.
    out["upload_progress"] = job.upload_progress ? to_json(*job.upload_progress) : nlohmann::ordered_json(nullptr);
    out["hardware_encoder"] = job.hardware_encoder
                                  ? nlohmann::ordered_json(config::settings::to_text(*job.hardware_encoder))
                                  : nlohmann::ordered_json(nullptr);
    // source_metadata is a plain nlohmann::json; json::generic brings it into the ordered output.
    out["source_metadata"] = job.source_metadata ? json::generic(*job.source_metadata) : nlohmann::ordered_json(nullptr);
    out["media_id"] = json::optional(job.media_id);
    out["processing_mode"] = to_text(job.processing_mode);
    out["process_with_azure"] = job.process_with_azure;
    out["job_type"] = to_text(job.job_type);
    out["matched_proxy_id"] = json::optional(job.matched_proxy_id);
    out["output_directory"] = std::move(*output_directory);
    out["upload_source_after_proxy"] = job.upload_source_after_proxy;
    out["local_proxy_path"] = std::move(*local_proxy_path);
    out["source_version"] = job.source_version ? to_json(*job.source_version) : nlohmann::ordered_json(nullptr);
    out["local_proxy_version"] =
        job.local_proxy_version ? to_json(*job.local_proxy_version) : nlohmann::ordered_json(nullptr);
    return out;
}

// id, status, error and media_id are always present. The three remaining keys appear only when set
// and, for paths, only when writable.
nlohmann::ordered_json to_json(const JobStatusPayload& payload) {
    nlohmann::ordered_json out;
    out["id"] = payload.id;
    out["status"] = to_text(payload.status);
    out["error"] = json::optional(payload.error);
    out["media_id"] = json::optional(payload.media_id);
    if (payload.proxy_file_size) out["proxy_file_size"] = *payload.proxy_file_size;
    // A path that is no UTF-8 text cannot travel as JSON; the key is left out.
    if (payload.proxy_path) {
        // Unlike to_json(Job), an unwritable path does not fail the payload, so the status event
        // still goes out.
        if (auto path = json::path_value(*payload.proxy_path)) out["proxy_path"] = std::move(*path);
    }
    if (payload.local_proxy_path) {
        if (auto path = json::path_value(*payload.local_proxy_path)) out["local_proxy_path"] = std::move(*path);
    }
    return out;
}

// All three keys are always written; status uses the same text as the stored job.
nlohmann::ordered_json to_json(const JobProgressPayload& payload) {
    nlohmann::ordered_json out;
    out["id"] = payload.id;
    out["progress"] = json::number(payload.progress);
    out["status"] = to_text(payload.status);
    return out;
}

nlohmann::ordered_json to_json(const BackendLogPayload& payload) {
    nlohmann::ordered_json out;
    out["level"] = payload.level;
    out["message"] = payload.message;
    out["source"] = payload.source;
    return out;
}

}  // namespace records
