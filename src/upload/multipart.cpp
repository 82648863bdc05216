#include "upload/multipart.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <limits>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg/encoder.h"
#include "http/headers.h"
#include "http/url.h"
#include "records/proxy_name.h"
#include "upload/media_record.h"
#include "upload/messages.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/text.h"

namespace upload::multipart {

namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::upload::multipart"); }

constexpr int kMaxPartRetries = 5;
// A misbehaving service may answer "more batches" with no URL we can use,
// forever; after this many such batches in a row the upload stops.
constexpr int kMaxIdleBatches = 3;
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    return checked_mul(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
}

std::uint64_t parts_for(std::uint64_t file_size, std::uint64_t chunk_size) {
    return file_size / chunk_size + (file_size % chunk_size != 0 ? 1 : 0);
}

// Whether totalChunks parts of chunk_size bytes cover the file exactly (an
// empty file is one empty part or none).
bool plan_fits(std::uint64_t file_size, std::uint64_t chunk_size, std::uint64_t total_parts) {
    if (chunk_size == 0) return false;
    if (file_size == 0) return total_parts <= 1;
    return total_parts == parts_for(file_size, chunk_size);
}

util::Status check_chunk_size(std::uint64_t chunk_size) {
    if (chunk_size == 0 || chunk_size > kMaxChunkSize) {
        return util::fail("The service chose an invalid part size: {} bytes", chunk_size);
    }
    return {};
}

util::Status check_part_number(std::uint64_t part_number, std::uint64_t total_parts) {
    if (part_number == 0 || part_number > total_parts) {
        return util::fail("The service sent part number {}, outside the upload's {} parts", part_number, total_parts);
    }
    return {};
}

util::Status check_part_numbers(const std::vector<PresignedUrl>& urls, std::uint64_t total_parts) {
    for (const auto& url : urls) {
        if (auto ok = check_part_number(url.part_number, total_parts); !ok) return ok;
    }
    return {};
}

// What tells one version of the uploaded file from another: its size and
// its modification time (with the nanoseconds the file system keeps).
struct FileVersion {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
};

util::Result<FileVersion> file_version(const std::filesystem::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return util::fail(std::error_code(errno, std::generic_category()).message());
    if (S_ISDIR(st.st_mode)) return util::fail(std::make_error_code(std::errc::is_a_directory).message());
    if (!S_ISREG(st.st_mode)) return util::fail(std::make_error_code(std::errc::not_supported).message());
    return FileVersion{static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

// Whether the stored upload was started from another version of the file
// than the one on disk now. Progress stored before the modification time
// was kept tells the size only.
bool is_other_version(const std::optional<records::UploadProgress>& progress, const FileVersion& now) {
    if (!progress || !progress->file_modified_ns) return false;
    return progress->total_bytes != now.size || *progress->file_modified_ns != now.modified_ns;
}

// The part size the stored upload's parts are cut with, when the stored
// progress belongs to a file of this size and agrees with itself
// (uploaded_bytes is the number of confirmed parts times the part size).
// Progress stored before the part size was kept tells it only through
// uploaded_bytes, so only once a part was confirmed.
std::optional<std::uint64_t> stored_chunk_size(const std::optional<records::UploadProgress>& progress,
                                               std::uint64_t file_size) {
    if (!progress || progress->total_bytes != file_size) return std::nullopt;
    const std::uint64_t parts = progress->completed_parts.size();
    if (progress->chunk_size) {
        if (saturating_mul(parts, *progress->chunk_size) != progress->uploaded_bytes) return std::nullopt;
        return progress->chunk_size;
    }
    if (parts == 0 || progress->uploaded_bytes == 0 || progress->uploaded_bytes % parts != 0) return std::nullopt;
    return progress->uploaded_bytes / parts;
}

// Where the upload stands: the service's answer to start or resume, then
// what this call has done.
struct Plan {
    std::string upload_id;
    std::uint64_t chunk_size = 0;
    std::uint64_t total_parts = 0;
    std::vector<std::uint64_t> completed;  // in confirmation order
    std::vector<PresignedUrl> pending;
    bool more_batches = false;

    bool is_completed(std::uint64_t part) const {
        return std::find(completed.begin(), completed.end(), part) != completed.end();
    }
};

// The job's upload session lives in `record` while the upload runs: the
// calling thread and the thread of a part's confirmation reach it only
// through its lock, and every checkpoint is taken under that lock, so two
// never overlap and a later state never lands before an earlier one.
using Record = util::Mutex<records::Job>;

class Upload {
public:
    Upload(Record& record, const service::Session& session, const http::Client& parts, std::filesystem::path file,
           FileVersion version, std::string upload_name, const UploadTuning& tuning)
        : record_(record),
          session_(session),
          parts_(parts),
          file_(std::move(file)),
          version_(version),
          upload_name_(std::move(upload_name)),
          tuning_(tuning),
          project_id_(record.lock()->project_id) {}

    PauseCheck pause_check;
    ProgressCallback on_progress;
    CheckpointCallback on_checkpoint;

    util::Result<Plan> start_new() {
        logger()->info("Starting new upload for: {}", upload_name_);
        // Progress stored without an upload id belongs to no upload.
        record_.lock()->upload_progress.reset();
        auto reply = start_upload(session_, StartUploadRequest{upload_name_, project_id_, version_.size});
        if (!reply) return std::unexpected(reply.error());
        const std::uint64_t chunk_size = reply->dynamic_config.chunk_size;
        util::Status usable = check_chunk_size(chunk_size);
        if (usable && !plan_fits(version_.size, chunk_size, reply->total_chunks)) {
            usable = util::fail("The service planned {} parts of {} bytes for a file of {} bytes",
                                reply->total_chunks, chunk_size, version_.size);
        }
        if (usable) usable = check_part_numbers(reply->presigned_urls, reply->total_chunks);
        {
            // The id, the part size and the file's version are saved before
            // any part goes out: the service does not tell the part size
            // again when the upload resumes, and a resume must know whether
            // the file is still the one whose first parts the service holds.
            auto job = record_.lock();
            job->upload_id = reply->upload_id;
            if (usable) write_progress(job, {}, chunk_size, std::nullopt);
            checkpoint(job);
        }
        if (!usable) return std::unexpected(usable.error());
        Plan plan;
        plan.upload_id = reply->upload_id;
        plan.chunk_size = chunk_size;
        plan.total_parts = reply->total_chunks;
        plan.pending = std::move(reply->presigned_urls);
        return plan;
    }

    // The stored upload as the service sees it; none when its parts cannot be
    // cut the way the service's stored parts were, or the file is no longer
    // the version it was started from (then a new upload starts: parts cut
    // at other offsets, or of other bytes, would corrupt the object).
    util::Result<std::optional<Plan>> resume() {
        std::string upload_id;
        std::optional<records::UploadProgress> stored;
        {
            auto job = record_.lock();
            upload_id = *job->upload_id;
            stored = job->upload_progress;
        }
        if (is_other_version(stored, version_)) {
            logger()->warn("Upload {} was started from another version of {} (its size or modification time "
                           "changed); starting a new upload",
                           upload_id, util::text::to_utf8_lossy(file_.native()));
            return std::optional<Plan>();
        }
        logger()->info("Resuming upload: {}", upload_id);
        auto reply = get_resume_urls(session_, GetResumeUrlsRequest{upload_id, project_id_});
        if (!reply) return std::unexpected(reply.error());
        if (auto ok = check_part_numbers(reply->missing_parts, reply->total_chunks); !ok) {
            return std::unexpected(ok.error());
        }
        for (auto part : reply->uploaded_parts) {
            if (auto ok = check_part_number(part, reply->total_chunks); !ok) return std::unexpected(ok.error());
        }

        // The service does not say its part size on resumption, and a guess
        // from the file size may differ from the one it chose at the start.
        // The stored progress keeps the one it chose (or, stored before it
        // was kept, counted the confirmed parts with it); without it, a new
        // upload is the only way to cut parts where the service expects them.
        std::optional<std::uint64_t> chunk = stored_chunk_size(stored, version_.size);
        std::string why;
        if (!chunk) {
            why = "its part size is unknown";
        } else if (!plan_fits(version_.size, *chunk, reply->total_chunks)) {
            why = fmt::format("{} parts do not fit {} bytes in parts of {} bytes", reply->total_chunks, version_.size,
                              *chunk);
        } else if (auto ok = check_chunk_size(*chunk); !ok) {
            why = ok.error().message;
        }
        if (!why.empty()) {
            logger()->warn("Upload {} cannot be resumed safely ({}); starting a new upload", upload_id, why);
            return std::optional<Plan>();
        }

        Plan plan;
        plan.upload_id = upload_id;
        plan.chunk_size = *chunk;
        plan.total_parts = reply->total_chunks;
        plan.pending = std::move(reply->missing_parts);
        // A part listed twice still counts once.
        for (auto part : reply->uploaded_parts) {
            if (!plan.is_completed(part)) plan.completed.push_back(part);
        }
        return std::optional<Plan>(std::move(plan));
    }

    // True once the service completed the upload (its object key is then
    // in the job's progress, checkpointed), false at a pause.
    //
    // A part's confirmation travels while the next part is sent: on a busy
    // machine its round trip would otherwise hold up every part. Only one
    // confirmation is on its way at a time. As soon as it returns, the part
    // is recorded in the job, progress reported and the job checkpointed, so
    // a crash while the next part is on the wire keeps it. This thread
    // settles it (counts the part in the plan) in part order: before the
    // next confirmation starts, at every pause and at each batch end.
    util::Result<bool> run(Plan plan) {
        plan.more_batches = plan.total_parts > plan.pending.size() + plan.completed.size();
        int idle_batches = 0;
        while (true) {
            bool sent_any = false;
            for (const auto& url : plan.pending) {
                if (paused()) return pause_at(plan, url.part_number, /*inside_part=*/false);
                if (plan.is_completed(url.part_number) || (confirming_ && confirming_->part == url.part_number)) {
                    continue;
                }
                auto range = part_range(version_.size, url.part_number, plan.chunk_size);
                if (!range) return std::unexpected(range.error());
                auto etag = upload_part_with_retry(parts_, url.url, http::FileBody{file_, range->offset, range->length},
                                                   tuning_);
                if (!etag && etag.error().is(util::ErrorKind::cancelled) && paused()) {
                    // Stopped inside the part (quit): the same as a pause
                    // before it; the part goes again on resume.
                    return pause_at(plan, url.part_number, /*inside_part=*/true);
                }
                auto settled = settle(plan);
                if (!etag) return std::unexpected(etag.error());
                if (!settled) return std::unexpected(settled.error());
                sent_any = true;
                confirm(plan, UpdateChunkStatusRequest{plan.upload_id, url.part_number, *etag, project_id_});
            }
            if (auto settled = settle(plan); !settled) return std::unexpected(settled.error());

            if (paused()) {
                logger()->info("Upload paused after batch, {} parts complete", plan.completed.size());
                checkpoint(record_.lock());
                return false;
            }
            if (!plan.more_batches || plan.completed.size() >= plan.total_parts) break;

            idle_batches = sent_any ? 0 : idle_batches + 1;
            if (idle_batches >= kMaxIdleBatches) {
                return util::fail("The service sent no part URLs for the {} missing parts of upload {}",
                                  plan.total_parts - plan.completed.size(), plan.upload_id);
            }
            auto batch = get_next_batch(session_, GetResumeUrlsRequest{plan.upload_id, project_id_});
            if (!batch) return std::unexpected(batch.error());
            if (auto ok = check_part_numbers(batch->presigned_urls, plan.total_parts); !ok) {
                return std::unexpected(ok.error());
            }
            plan.pending = std::move(batch->presigned_urls);
            plan.more_batches = batch->has_more_batches;
        }

        // Also with parts missing: the service judges.
        auto completed = complete_upload(session_, GetResumeUrlsRequest{plan.upload_id, project_id_});
        if (!completed) return std::unexpected(completed.error());
        logger()->info("S3 upload complete: {}", http::redact_url(completed->location));
        {
            // Kept before the media record is asked for: a job stopped while
            // that call is on its way knows, when it runs again, that the
            // object is whole and which one it is.
            auto job = record_.lock();
            if (!job->upload_progress) write_progress(job, plan.completed, plan.chunk_size, std::nullopt);
            job->upload_progress->completed_key = completed->key;
            checkpoint(job);
        }
        return true;
    }

private:
    using Guard = Record::Guard;

    bool paused() const { return pause_check && pause_check(); }

    // Starts the confirmation of a part that was sent; when the service
    // takes it, the part is recorded at once (on the confirmation's thread,
    // under the record's lock). Without a thread for it the confirmation is
    // made at once.
    void confirm(const Plan& plan, UpdateChunkStatusRequest request) {
        const std::uint64_t part = request.part_number;
        auto call = [this, request = std::move(request), completed = plan.completed, total = plan.total_parts,
                     chunk = plan.chunk_size]() mutable {
            auto reply = update_chunk_status(session_, request);
            if (reply) {
                completed.push_back(request.part_number);
                record_confirmed(completed, total, chunk, request.part_number);
            }
            return reply;
        };
        try {
            confirming_ = Confirmation{part, std::async(std::launch::async, call)};
        } catch (const std::system_error&) {
            std::promise<util::Result<ChunkStatusResponse>> done;
            done.set_value(call());
            confirming_ = Confirmation{part, done.get_future()};
        }
    }

    // Waits for the confirmation on its way, if any, and counts its part.
    util::Status settle(Plan& plan) {
        if (!confirming_) return {};
        auto reply = confirming_->reply.get();
        const std::uint64_t part = confirming_->part;
        confirming_.reset();
        if (!reply) return std::unexpected(reply.error());
        plan.completed.push_back(part);
        return {};
    }

    // A confirmed part: progress reported, the job's progress rewritten and
    // checkpointed with it.
    void record_confirmed(const std::vector<std::uint64_t>& completed, std::uint64_t total_parts,
                          std::uint64_t chunk_size, std::uint64_t part) {
        if (on_progress) {
            on_progress(static_cast<double>(completed.size()) / static_cast<double>(total_parts) * 100.0);
        }
        auto job = record_.lock();
        write_progress(job, completed, chunk_size, part);
        checkpoint(job);
    }

    // A pause before part `part` is sent, or while it is sent: the
    // confirmation on its way is settled and the job checkpointed at that
    // part. False, as run returns at a pause.
    util::Result<bool> pause_at(Plan& plan, std::uint64_t part, bool inside_part) {
        if (auto settled = settle(plan); !settled) return std::unexpected(settled.error());
        if (inside_part) {
            logger()->info("Upload stopped during part {}/{}", part, plan.total_parts);
        } else {
            logger()->info("Upload paused at part {}/{}", plan.completed.size(), plan.total_parts);
        }
        auto job = record_.lock();
        write_progress(job, plan.completed, plan.chunk_size, part);
        checkpoint(job);
        return false;
    }

    // Only with the record locked: the caller saves what it is handed.
    void checkpoint(const Guard& job) {
        if (on_checkpoint) on_checkpoint(*job);
    }

    // uploaded_bytes counts whole parts, the short last one included.
    void write_progress(const Guard& job, const std::vector<std::uint64_t>& completed, std::uint64_t chunk_size,
                        std::optional<std::uint64_t> current_part) {
        job->upload_progress = records::UploadProgress{saturating_mul(completed.size(), chunk_size),
                                                       version_.size,
                                                       completed,
                                                       current_part,
                                                       chunk_size,
                                                       version_.modified_ns,
                                                       std::nullopt};
    }

    Record& record_;
    const service::Session& session_;
    const http::Client& parts_;
    std::filesystem::path file_;
    FileVersion version_;
    std::string upload_name_;
    const UploadTuning& tuning_;
    const std::string project_id_;

    struct Confirmation {
        std::uint64_t part = 0;
        std::future<util::Result<ChunkStatusResponse>> reply;
    };
    // Declared last: an early return waits for it before anything it uses goes.
    std::optional<Confirmation> confirming_;
};

// The media record's "metadata": the "media" member of the source metadata,
// when there is one (a null member is sent as null).
std::optional<nlohmann::json> media_metadata(const std::optional<nlohmann::json>& source_metadata) {
    if (!source_metadata || !source_metadata->is_object()) return std::nullopt;
    auto it = source_metadata->find("media");
    if (it == source_metadata->end()) return std::nullopt;
    return *it;
}

}  // namespace

util::Result<PartRange> part_range(std::uint64_t file_size, std::uint64_t part_number, std::uint64_t chunk_size) {
    if (part_number == 0) return util::fail("Part numbers count from 1");
    if (chunk_size == 0) return util::fail("The part size must not be 0");
    auto offset = checked_mul(part_number - 1, chunk_size);
    if (!offset) return util::fail("Part {} of {} bytes lies beyond any file", part_number, chunk_size);
    if (*offset >= file_size) return PartRange{*offset, 0};
    return PartRange{*offset, std::min(chunk_size, file_size - *offset)};
}

util::Result<std::string> upload_part_with_retry(const http::Client& client, const std::string& url,
                                                 const http::FileBody& part, const UploadTuning& tuning) {
    // A presigned URL carries its access in the query: no credentials of
    // ours, and the answer's body is never kept.
    http::Request request = http::Request::put(url);
    request.file(part);
    http::StreamHandler handler;
    handler.on_data = [](std::string_view) { return true; };
    auto stop_now = [&tuning] { return tuning.stop_now && tuning.stop_now(); };
    if (tuning.stop_now) {
        handler.on_progress = [&stop_now](const http::TransferProgress&) { return !stop_now(); };
    }

    int retries = 0;
    auto wait_before_retry = [&] {
        ++retries;
        auto delay = tuning.retry_base * (1LL << retries);
        if (tuning.wait) {
            tuning.wait(delay);
            return;
        }
        // In short steps, so a quit does not wait out a long back-off.
        auto until = std::chrono::steady_clock::now() + delay;
        while (!stop_now()) {
            auto now = std::chrono::steady_clock::now();
            if (now >= until) break;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now,
                                                                                      std::chrono::milliseconds(100)));
        }
    };
    // The caller words the failure ("Upload failed: {}"); these texts say
    // only what went wrong with the part.
    while (true) {
        if (stop_now()) return util::fail(util::ErrorKind::cancelled, "stopped: the application is quitting");
        auto head = client.send_streaming(request, handler);
        if (!head) {
            // A store that restarts or closes an idle connection breaks the
            // part off mid-way; the part is whole on disk and goes again.
            const auto& error = head.error();
            bool transient = error.is_timeout() || error.is_connect() || error.is_connection_lost();
            if (transient && retries < kMaxPartRetries) {
                wait_before_retry();
                continue;
            }
            return std::unexpected(error.to_error());
        }
        if (head->status == 429) {
            if (retries < kMaxPartRetries) {
                wait_before_retry();
                continue;
            }
            return std::unexpected(util::Error::service(429, "rate limited"));
        }
        if (!http::is_success(head->status)) {
            if (retries < kMaxPartRetries) {
                wait_before_retry();
                continue;
            }
            return std::unexpected(util::Error::service(head->status, http::status_text(head->status)));
        }
        auto etag = head->headers.get("ETag");
        if (!etag || !http::is_header_text(*etag)) return util::fail("Missing ETag header");
        return *etag;
    }
}

namespace {

// The upload of one call, from start or resume to the media record. The
// Upload (and with it a confirmation still on its way) has ended when this
// returns.
util::Result<UploadResult> run_upload(Record& record, const service::Session& session, const http::Client& parts,
                                      const std::filesystem::path& file, FileVersion version,
                                      const std::string& upload_name, bool process_with_azure,
                                      const std::optional<nlohmann::json>& source_metadata, PauseCheck pause_check,
                                      ProgressCallback on_progress, CheckpointCallback on_checkpoint,
                                      const UploadTuning& tuning) {
    Upload upload(record, session, parts, file, version, upload_name, tuning);
    upload.pause_check = std::move(pause_check);
    upload.on_progress = std::move(on_progress);
    upload.on_checkpoint = std::move(on_checkpoint);

    std::string project_id;
    std::string file_name;
    bool resuming = false;
    // The object key of an upload an earlier call had completed.
    std::optional<std::string> completed_key;
    {
        auto job = record.lock();
        project_id = job->project_id;
        file_name = job->filename();
        resuming = job->upload_id.has_value();
        if (resuming && job->upload_progress) completed_key = job->upload_progress->completed_key;
    }

    if (completed_key) {
        logger()->info("Upload {} was completed before; its media record comes next", *record.lock()->upload_id);
    } else {
        std::optional<Plan> plan;
        if (resuming) {
            auto resumed = upload.resume();
            if (!resumed) return std::unexpected(resumed.error());
            plan = std::move(*resumed);
            if (!plan) {
                auto job = record.lock();
                job->upload_id.reset();
                job->upload_progress.reset();
            }
        }
        if (!plan) {
            auto started = upload.start_new();
            if (!started) return std::unexpected(started.error());
            plan = std::move(*started);
        }
        auto sent = upload.run(std::move(*plan));
        if (!sent) return std::unexpected(sent.error());
        if (!*sent) return UploadResult{UploadResult::Paused{}};
    }

    // A record asked for by a run that stopped before the answer may exist:
    // taken, not made twice.
    if (completed_key && !completed_key->empty()) {
        auto found = find_media_record(session, project_id, file_name, *completed_key);
        if (!found) return std::unexpected(found.error());
        if (*found) {
            logger()->info("Media record already created: {}", **found);
            return UploadResult{UploadResult::Complete{**found}};
        }
    }

    CreateMediaRequest media{FileInfo{std::string(kUploadFileType), upload_name}, process_with_azure,
                             media_metadata(source_metadata)};
    auto created = create_media_record(session, project_id, media);
    if (!created) return std::unexpected(created.error());
    // Without an id the record cannot be found again: not a finished upload.
    if (created->data.id.empty()) return util::fail("The service created the media record without an id");
    logger()->info("Media record created/updated: {}", created->data.id);
    return UploadResult{UploadResult::Complete{created->data.id}};
}

}  // namespace

util::Result<UploadResult> upload_video_with_pause(records::Job& job, std::shared_ptr<service::Refresher> refresher,
                                                   std::string_view endpoint, std::string bearer_token,
                                                   bool process_with_azure,
                                                   std::optional<nlohmann::json> source_metadata,
                                                   PauseCheck pause_check, ProgressCallback on_progress,
                                                   TokenCallback on_token_refreshed, CheckpointCallback on_checkpoint,
                                                   const UploadTuning& tuning) {
    service::SessionOptions options = upload_session_options(std::move(on_token_refreshed));
    options.timeout = tuning.request_timeout;
    service::Session session(std::move(refresher), endpoint, std::move(bearer_token), std::move(options));
    // Part PUTs go through a client of their own: no cookie store, and never
    // the session's bearer token.
    http::Client part_client(http::ClientOptions{.timeout = tuning.request_timeout, .cookie_store = false});

    if (!job.proxy_path) return util::fail("No proxy path set");
    const std::filesystem::path file = *job.proxy_path;
    auto version = file_version(file);
    if (!version) return std::unexpected(version.error());

    // A hi-res file joins a proxy already on the service under its own name.
    std::string upload_name =
        job.matched_proxy_id ? job.filename() : records::proxy_name::for_source(job.filename());

    Record record(job);
    auto result = run_upload(record, session, part_client, file, *version, upload_name, process_with_azure,
                             source_metadata, std::move(pause_check), std::move(on_progress),
                             std::move(on_checkpoint), tuning);
    // The caller's job is written here only, on its own thread, once no
    // other thread can reach the upload's copy.
    auto done = record.lock();
    job.upload_id = done->upload_id;
    job.upload_progress = done->upload_progress;
    return result;
}

}  // namespace upload::multipart
