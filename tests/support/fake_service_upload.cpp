// The fake service's multipart upload: start, resume, next batch, part
// confirmation, completion, the media record, and the presigned part URLs
// that point back at the fake itself and answer with an ETag.
#include <httplib.h>

#include <algorithm>

#include "fake_service.h"
#include "fake_service_internal.h"

namespace test_support {

using namespace fake;

namespace {

// Absent keys and values that are not unsigned integers, such as negative numbers, floats or
// strings, all give nullopt.
std::optional<std::uint64_t> unsigned_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// A project whose edit flag is unset counts as read-only.
bool editable(const FakeProject& p) { return p.has_permission && p.edit.value_or(false); }

}  // namespace

// Uploads go only into a project that exists and that the user may edit;
// otherwise the reply is sent here. The caller holds the state lock.
bool FakeService::check_editable(const std::string& project_id, httplib::Response& res) const {
    const FakeProject* project = find_project(project_id);
    // A missing project answers 404 before the edit check can answer 403.
    if (project == nullptr) {
        reply_message(res, 404, "Project not found");
        return false;
    }
    if (!editable(*project)) {
        reply_message(res, 403, "Project is read-only");
        return false;
    }
    return true;
}

namespace {

// Creation times are stored as ISO 8601 UTC to the second, e.g. "…T10:00:00Z".
std::string utc_now_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

// The next batch of part URLs: parts after the last one handed out that the
// service has not confirmed yet.
nlohmann::ordered_json FakeService::part_urls_locked(FakeUpload& upload, bool missing_only) {
    // Asking for missing parts restarts the scan from part 1, so parts handed out earlier but
    // never confirmed are offered again.
    if (missing_only) upload.handed_out_up_to = 0;
    auto urls = nlohmann::ordered_json::array();
    // Hands out at most one batch, skipping confirmed parts: with 10 parts, batch size 4 and parts
    // 1 and 2 confirmed, a fresh scan yields 3, 4, 5 and 6 and remembers 6.
    for (std::uint64_t n = upload.handed_out_up_to + 1; n <= upload.total_chunks && urls.size() < config_.batch_size; ++n) {
        if (upload.confirmed.count(n)) continue;
        urls.push_back({{"partNumber", n}, {"url", sign_locked("/upload/" + upload.id + "/" + std::to_string(n))}});
        upload.handed_out_up_to = n;
    }
    return urls;
}

void FakeService::on_start_upload(const httplib::Request& req, httplib::Response& res) {
    if (!authorize(req, res)) return;
    auto body = json_body(req, res);
    if (!body) return;
    auto file_name = string_member(*body, "fileName");
    auto project_id = string_member(*body, "projectId");
    auto file_size = unsigned_member(*body, "fileSize");
    if (!file_name || !project_id || !file_size || !string_member(*body, "fileType")) {
        reply_message(res, 400, "fileName, projectId, fileSize and fileType are required");
        return;
    }
    std::lock_guard guard(mutex_);
    if (!check_editable(*project_id, res)) return;
    FakeUpload upload;
    upload.id = new_id_locked("0a000000");
    upload.project_id = *project_id;
    upload.file_name = *file_name;
    upload.file_size = *file_size;
    upload.chunk_size = config_.chunk_size;
    // Ceiling division with a floor of one part: fileSize 10 with chunkSize 4 gives 3 parts, and
    // an empty file still gets 1.
    upload.total_chunks = std::max<std::uint64_t>(1, (*file_size + config_.chunk_size - 1) / config_.chunk_size);
    // The first batch is signed before the upload is stored; the part URLs need only its id.
    auto urls = part_urls_locked(upload, false);
    // Another ceiling division, e.g. 10 parts at 4 per batch gives 3 batches.
    std::uint64_t total_batches = (upload.total_chunks + config_.batch_size - 1) / config_.batch_size;
    upload.key = "projects/" + upload.project_id + "/" + upload.id + "/" + upload.file_name;
    nlohmann::ordered_json reply{
        {"uploadId", upload.id},
        {"key", upload.key},
        {"projectId", upload.project_id},
        {"presignedUrls", urls},
        {"totalChunks", upload.total_chunks},
        {"currentBatch", 1},
        {"totalBatches", total_batches},
        {"dynamicConfig", {{"chunkSize", upload.chunk_size}, {"batchSize", config_.batch_size}, {"category", "standard"}}},
    };
    uploads_[upload.id] = std::move(upload);
    reply_json(res, 200, reply);
}

void FakeService::with_upload(const httplib::Request& req, httplib::Response& res,
                              const std::function<void(FakeUpload&, const nlohmann::json&)>& fn) {
    if (!authorize(req, res)) return;
    auto body = json_body(req, res);
    if (!body) return;
    auto upload_id = string_member(*body, "uploadId");
    auto project_id = string_member(*body, "projectId");
    if (!upload_id || !project_id) {
        reply_message(res, 400, "uploadId and projectId are required");
        return;
    }
    std::lock_guard guard(mutex_);
    auto it = uploads_.find(*upload_id);
    // The project id must match the one the upload was started in, otherwise the upload is
    // reported as not found.
    if (it == uploads_.end() || it->second.project_id != *project_id) {
        reply_message(res, 404, "Upload not found");
        return;
    }
    // A completed upload rejects every further resume, batch, confirmation or completion request.
    if (it->second.completed) {
        reply_message(res, 400, "Upload already completed");
        return;
    }
    // The callback runs with the state lock still held, so it may use the *_locked helpers.
    fn(it->second, *body);
}

void FakeService::on_resume_urls(const httplib::Request& req, httplib::Response& res) {
    with_upload(req, res, [&](FakeUpload& upload, const nlohmann::json&) {
        auto missing = part_urls_locked(upload, true);
        auto uploaded = nlohmann::ordered_json::array();
        // Every confirmed part is reported, whether or not its URL came from the current batch.
        for (auto n : upload.confirmed) uploaded.push_back(n);
        reply_json(res, 200,
                   nlohmann::ordered_json{{"missingParts", missing}, {"uploadedParts", uploaded}, {"totalChunks", upload.total_chunks}});
    });
}

void FakeService::on_next_batch(const httplib::Request& req, httplib::Response& res) {
    with_upload(req, res, [&](FakeUpload& upload, const nlohmann::json&) {
        auto urls = part_urls_locked(upload, false);
        bool more = false;
        // Checked after the batch is handed out: more is true while any unconfirmed part lies
        // beyond the last one handed out.
        for (std::uint64_t n = upload.handed_out_up_to + 1; n <= upload.total_chunks; ++n) {
            if (!upload.confirmed.count(n)) more = true;
        }
        reply_json(res, 200, nlohmann::ordered_json{{"presignedUrls", urls}, {"hasMoreBatches", more}});
    });
}

void FakeService::on_chunk_status(const httplib::Request& req, httplib::Response& res) {
    with_upload(req, res, [&](FakeUpload& upload, const nlohmann::json& body) {
        auto part = unsigned_member(body, "partNumber");
        auto etag = string_member(body, "etag");
        if (!part || !etag) {
            reply_message(res, 400, "partNumber and etag are required");
            return;
        }
        auto stored = upload.etags.find(*part);
        // A part is confirmed only with the ETag its last PUT returned, so a part never uploaded,
        // or re-uploaded since, is refused.
        if (stored == upload.etags.end() || stored->second != *etag) {
            reply_message(res, 400, "ETag does not match the stored part");
            return;
        }
        // Confirming the same part again changes nothing, so the count and percentage stay the
        // same.
        upload.confirmed.insert(*part);
        // Progress counts confirmed parts, e.g. 3 of 4 confirmed gives 75.
        double percent = 100.0 * static_cast<double>(upload.confirmed.size()) / static_cast<double>(upload.total_chunks);
        reply_json(res, 200,
                   nlohmann::ordered_json{{"success", true},
                                          {"totalParts", upload.confirmed.size()},
                                          {"totalChunks", upload.total_chunks},
                                          {"progressPercent", percent}});
    });
}

void FakeService::on_complete_upload(const httplib::Request& req, httplib::Response& res) {
    with_upload(req, res, [&](FakeUpload& upload, const nlohmann::json&) {
        std::string content;
        std::uint64_t size = 0;
        // Every part from 1 to the total must be confirmed, and the reply names the first gap.
        for (std::uint64_t n = 1; n <= upload.total_chunks; ++n) {
            if (!upload.confirmed.count(n)) {
                reply_message(res, 400, "Upload is missing part " + std::to_string(n));
                return;
            }
            if (config_.keep_part_bodies) content += upload.parts[n];
            // Sizes are summed even when bodies are not kept, so the size check still works while
            // content stays empty.
            size += upload.part_sizes[n];
        }
        // The assembled size must equal the announced fileSize exactly; a mismatch leaves the
        // upload open for further parts.
        if (size != upload.file_size) {
            reply_message(res, 400, "Assembled size " + std::to_string(size) +
                                        " does not match the announced " + std::to_string(upload.file_size));
            return;
        }
        upload.completed = true;
        upload.content = std::move(content);
        // Part bodies are dropped once assembled; the joined content is what GET
        // /files/<id>/upload serves.
        upload.parts.clear();
        reply_json(res, 200,
                   nlohmann::ordered_json{{"message", "Upload completed successfully"},
                                          {"location", base_url() + "/storage/" + upload.key},
                                          {"key", upload.key}});
    });
}

void FakeService::on_create_media(const httplib::Request& req, httplib::Response& res) {
    if (!authorize(req, res)) return;
    std::string project_id = req.matches[1];
    auto body = json_body(req, res);
    if (!body) return;
    auto file = body->find("file");
    auto azure = body->find("process_with_azure");
    if (file == body->end() || !file->is_object() || !string_member(*file, "name") || !string_member(*file, "type") ||
        azure == body->end() || !azure->is_boolean()) {
        reply_message(res, 400, "file {type, name} and process_with_azure are required");
        return;
    }
    std::string name = *string_member(*file, "name");
    std::lock_guard guard(mutex_);
    if (!check_editable(project_id, res)) return;
    // The newest completed upload of that name in the project.
    const FakeUpload* source = nullptr;
    for (const auto& [id, u] : uploads_) {
        // No early exit: a later match in iteration order replaces an earlier one.
        if (u.completed && u.project_id == project_id && u.file_name == name) source = &u;
    }
    if (source == nullptr) {
        reply_message(res, 400, "No completed upload for " + name);
        return;
    }
    FakeMedia media;
    media.id = new_id_locked("0b000000");
    media.project_id = project_id;
    media.filename = name;
    media.content = source->content;
    media.mimetype = *string_member(*file, "type");
    media.created_at = utc_now_text();
    media.process_with_azure = azure->get<bool>();
    media.storage_path = source->key;
    // Metadata is stored only when present and not null, matching the listing, which omits null
    // metadata.
    if (auto metadata = body->find("metadata"); metadata != body->end() && !metadata->is_null()) media.metadata = *metadata;
    std::string id = media.id;
    media_.push_back(std::move(media));
    reply_json(res, 200, nlohmann::ordered_json{{"data", {{"id", id}}}});
}

// Part uploads carry no authorization header; the signed URL alone grants access.
void FakeService::on_part_put(const httplib::Request& req, httplib::Response& res) {
    std::string upload_id = req.matches[1];
    std::uint64_t part = std::stoull(req.matches[2]);
    std::lock_guard guard(mutex_);
    // The part number is rebuilt from the parsed value, so "007" is checked against a signature
    // issued for "7".
    if (!signature_valid_locked(req, "/upload/" + upload_id + "/" + std::to_string(part))) {
        res.status = 403;
        res.set_content("<Error><Code>SignatureDoesNotMatch</Code></Error>", "application/xml");
        return;
    }
    auto it = uploads_.find(upload_id);
    // Part numbers are 1-based and limited to the upload's total; 0 or anything past the total
    // answers NoSuchUpload.
    if (it == uploads_.end() || part == 0 || part > it->second.total_chunks) {
        res.status = 404;
        res.set_content("<Error><Code>NoSuchUpload</Code></Error>", "application/xml");
        return;
    }
    if (!req.has_header("Content-Length")) {
        res.status = 411;
        res.set_content("<Error><Code>MissingContentLength</Code></Error>", "application/xml");
        return;
    }
    // Counting parts only (benchmarks): a cheap ETag, so the fake's own work
    // does not hide the client's.
    std::string etag = "\"" +
                       (config_.keep_part_bodies ? fnv_hex(req.body)
                                                 : fnv_hex(std::to_string(req.body.size()) + req.body.substr(0, 4096))) +
                       "\"";
    // A repeated PUT of the same part replaces its body, size and ETag, so a confirmation must use
    // the newest ETag.
    if (config_.keep_part_bodies) it->second.parts[part] = req.body;
    it->second.part_sizes[part] = req.body.size();
    it->second.etags[part] = etag;
    res.status = 200;
    res.set_header("ETag", etag);
}

}  // namespace test_support
