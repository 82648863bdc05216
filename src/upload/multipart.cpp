#include "upload/multipart.h"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <limits>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "http/url.h"
#include "records/proxy_name.h"
#include "upload/media_record.h"
#include "upload/messages.h"
#include "upload/plan_checks.h"
#include "util/file_version.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/text.h"

namespace upload::multipart {

namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::upload::multipart"); }

// A misbehaving service may answer "more batches" with no URL we can use,
// forever; after this many such batches in a row the upload stops.
constexpr int kMaxIdleBatches = 3;
// A file that changes while it is uploaded starts a new upload from the
// file as it is then, this many times at most; then the upload fails.
constexpr int kMaxFileChanges = 2;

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

// How Upload::run ended without an error.
enum class Sent {
    completed,     // the service completed the upload; its key is checkpointed
    paused,
    file_changed,  // the file is no longer the version the upload started from
};

// What a stored upload turned out to be.
struct Resumption {
    std::optional<Plan> plan;  // goes on from here; none: a new upload starts
    bool completed = false;    // the service had completed it: its key is checkpointed
};

class Upload {
public:
    // Every part is read through `source`, opened from `file` for this
    // upload: a file renamed over the path meanwhile is seen as a change,
    // never read from.
    Upload(Record& record, const service::Session& session, const http::Client& parts, std::filesystem::path file,
           const util::OpenedFile& source, std::string upload_name, const UploadTuning& tuning)
        : record_(record),
          session_(session),
          parts_(parts),
          file_(std::move(file)),
          source_(source.descriptor.get()),
          version_(source.state.version),
          identity_(source.state.identity),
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
        object_key_ = reply->key;
        const std::uint64_t chunk_size = reply->dynamic_config.chunk_size;
        util::Status usable = check_chunk_size(chunk_size);
        if (usable && !plan_fits(version_.size, chunk_size, reply->total_chunks)) {
            usable = util::fail("The service planned {} parts of {} bytes for a file of {} bytes",
                                reply->total_chunks, chunk_size, version_.size);
        }
        if (usable) usable = check_part_numbers(reply->presigned_urls, reply->total_chunks);
        {
            // The id, the part size, the file's version and the object key
            // are saved before any part goes out: the service does not tell
            // the part size again when the upload resumes, a resume must
            // know whether the file is still the one whose first parts the
            // service holds, and a job stopped while the completion is on
            // its way finds its media record by the key.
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
    util::Result<Resumption> resume() {
        std::string upload_id;
        std::optional<records::UploadProgress> stored;
        {
            auto job = record_.lock();
            upload_id = *job->upload_id;
            stored = job->upload_progress;
        }
        if (is_other_version(stored, version_)) {
            logger()->warn("Upload {} was started from another version of {} (its size or times changed); "
                           "starting a new upload",
                           upload_id, util::text::to_utf8_lossy(file_.native()));
            return Resumption{};
        }
        if (stored) object_key_ = stored->object_key;
        logger()->info("Resuming upload: {}", upload_id);
        auto reply = get_resume_urls(session_, GetResumeUrlsRequest{upload_id, project_id_});
        if (!reply && refused_as_it_stands(reply.error()) && all_parts_confirmed(stored, version_.size)) {
            return completed_before(upload_id, reply.error());
        }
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
            return Resumption{};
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
        return Resumption{std::move(plan)};
    }

    // A stored upload with every part confirmed whose resumption the service
    // refused: stopped while its completion was on its way, it may be
    // complete on the service. The completion is asked for once more: made
    // now, or refused the same way (the service had made it), the object is
    // whole and its media record comes next; any other answer, and the
    // refusal stands.
    util::Result<Resumption> completed_before(const std::string& upload_id, const util::Error& refused) {
        logger()->info("Upload {} had every part confirmed and cannot be resumed ({}); completing it", upload_id,
                       refused.message);
        std::string key = *object_key_;
        auto completed = complete_upload(session_, GetResumeUrlsRequest{upload_id, project_id_});
        if (completed) {
            logger()->info("S3 upload complete: {}", http::redact_url(completed->location));
            key = completed->key;
        } else if (refused_as_it_stands(completed.error())) {
            logger()->info("Upload {} was completed before: {}", upload_id, completed.error().message);
        } else {
            return std::unexpected(refused);
        }
        auto job = record_.lock();
        job->upload_progress->completed_key = key;
        checkpoint(job);
        return Resumption{std::nullopt, true};
    }

    // Sent::completed once the service completed the upload (its object
    // key is then in the job's progress, checkpointed).
    //
    // The file is looked at again after each part is sent and before the
    // completion: a part read from another version than the upload started
    // from is never confirmed, and a mixed object never completed.
    //
    // A part's confirmation travels while the next part is sent: on a busy
    // machine its round trip would otherwise hold up every part. Only one
    // confirmation is on its way at a time. As soon as it returns, the part
    // is recorded in the job, progress reported and the job checkpointed, so
    // a crash while the next part is on the wire keeps it. This thread
    // settles it (counts the part in the plan) in part order: before the
    // next confirmation starts, at every pause and at each batch end.
    util::Result<Sent> run(Plan plan) {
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
                auto etag = upload_part_with_retry(
                    parts_, url.url, http::FileBody{file_, range->offset, range->length, source_}, tuning_);
                if (!etag && etag.error().is(util::ErrorKind::cancelled) && paused()) {
                    // Stopped inside the part (quit): the same as a pause
                    // before it; the part goes again on resume.
                    return pause_at(plan, url.part_number, /*inside_part=*/true);
                }
                // Also after a failed part: a file cut shorter fails its read.
                if (file_changed()) return stop_for_change(plan, url.part_number);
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
                return Sent::paused;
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

        if (file_changed()) return stop_for_change(plan, std::nullopt);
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
        return Sent::completed;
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

    // Whether the file is no longer the version the upload started from:
    // the open file was written to (or its metadata changed), or its path
    // names another file now (or none).
    bool file_changed() const {
        struct stat open_now{};
        if (::fstat(source_, &open_now) != 0) return true;
        if (!util::is_same_version(version_, util::file_version_of(open_now))) return true;
        auto at_path = util::file_state(file_);
        return !at_path || at_path->identity != identity_;
    }

    // The file changed while part `part` (none: the completion) was on its
    // way: the confirmation of the part before it is let finish (that part
    // was still read from the version the upload started from) and the
    // upload ends here, neither confirmed further nor completed.
    util::Result<Sent> stop_for_change(Plan& plan, std::optional<std::uint64_t> part) {
        (void)settle(plan);
        if (part) {
            logger()->warn("{} changed while part {}/{} of upload {} was sent",
                           util::text::to_utf8_lossy(file_.native()), *part, plan.total_parts, plan.upload_id);
        } else {
            logger()->warn("{} changed before upload {} was completed", util::text::to_utf8_lossy(file_.native()),
                           plan.upload_id);
        }
        return Sent::file_changed;
    }

    // A pause before part `part` is sent, or while it is sent: the
    // confirmation on its way is settled and the job checkpointed at that
    // part.
    util::Result<Sent> pause_at(Plan& plan, std::uint64_t part, bool inside_part) {
        if (auto settled = settle(plan); !settled) return std::unexpected(settled.error());
        if (inside_part) {
            logger()->info("Upload stopped during part {}/{}", part, plan.total_parts);
        } else {
            logger()->info("Upload paused at part {}/{}", plan.completed.size(), plan.total_parts);
        }
        auto job = record_.lock();
        write_progress(job, plan.completed, plan.chunk_size, part);
        checkpoint(job);
        return Sent::paused;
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
                                                       version_.changed_ns,
                                                       std::nullopt,
                                                       object_key_};
    }

    Record& record_;
    const service::Session& session_;
    const http::Client& parts_;
    std::filesystem::path file_;
    int source_;
    util::FileVersion version_;
    util::FileIdentity identity_;
    std::string upload_name_;
    const UploadTuning& tuning_;
    const std::string project_id_;
    // The service's object key for this upload, from its start answer.
    std::optional<std::string> object_key_;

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


// The parts of one call, from start or resume to the completed object:
// whether the service completed the upload in an earlier call (its record
// may then exist already), or in this one, or none (paused). A file that
// changes under the upload starts a new upload from the file as it is
// then, a bounded number of times. Each Upload (and with it a confirmation
// still on its way) has ended before the next starts and when this returns.
struct Uploaded {
    bool paused = false;
    bool completed_before = false;
};

util::Result<Uploaded> send_parts(Record& record, const service::Session& session, const http::Client& parts,
                                  const std::filesystem::path& file, const std::string& upload_name,
                                  const PauseCheck& pause_check, const ProgressCallback& on_progress,
                                  const CheckpointCallback& on_checkpoint, const UploadTuning& tuning) {
    {
        auto job = record.lock();
        if (job->upload_id && job->upload_progress && job->upload_progress->completed_key) {
            logger()->info("Upload {} was completed before; its media record comes next", *job->upload_id);
            return Uploaded{false, true};
        }
    }
    for (int changes = 0;; ++changes) {
        auto source = util::open_for_reading(file);
        if (!source) return std::unexpected(source.error());
        Upload upload(record, session, parts, file, *source, upload_name, tuning);
        upload.pause_check = pause_check;
        upload.on_progress = on_progress;
        upload.on_checkpoint = on_checkpoint;

        std::optional<Plan> plan;
        if (record.lock()->upload_id) {
            auto resumed = upload.resume();
            if (!resumed) return std::unexpected(resumed.error());
            if (resumed->completed) return Uploaded{false, true};
            plan = std::move(resumed->plan);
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
        if (*sent == Sent::paused) return Uploaded{true, false};
        if (*sent == Sent::completed) return Uploaded{false, false};

        // The service's parts are of another version of the file: that
        // upload is left as it is (never completed) and a new one starts.
        if (changes == kMaxFileChanges) {
            return util::fail("The file kept changing while it was uploaded: {}",
                              util::text::to_utf8_lossy(file.native()));
        }
        logger()->warn("Starting a new upload of {} as it is now", util::text::to_utf8_lossy(file.native()));
        auto job = record.lock();
        job->upload_id.reset();
        job->upload_progress.reset();
    }
}

// The upload of one call, from start or resume to the media record.
util::Result<UploadResult> run_upload(Record& record, const service::Session& session, const http::Client& parts,
                                      const std::filesystem::path& file, const std::string& upload_name,
                                      bool process_with_azure, const std::optional<nlohmann::json>& source_metadata,
                                      const PauseCheck& pause_check, const ProgressCallback& on_progress,
                                      const CheckpointCallback& on_checkpoint, const UploadTuning& tuning) {
    std::string project_id;
    std::string file_name;
    {
        auto job = record.lock();
        project_id = job->project_id;
        file_name = job->filename();
    }
    auto uploaded =
        send_parts(record, session, parts, file, upload_name, pause_check, on_progress, on_checkpoint, tuning);
    if (!uploaded) return std::unexpected(uploaded.error());
    if (uploaded->paused) return UploadResult{UploadResult::Paused{}};
    std::optional<std::string> completed_key;
    if (uploaded->completed_before) completed_key = record.lock()->upload_progress->completed_key;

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
    // the session's bearer token; the application's stop ends them as it
    // ends the session's calls.
    http::Client part_client(http::ClientOptions{
        .timeout = tuning.request_timeout, .cookie_store = false, .stop = session.client().options().stop});

    if (!job.proxy_path) return util::fail("No proxy path set");
    const std::filesystem::path file = *job.proxy_path;

    // A hi-res file joins a proxy already on the service under its own name.
    std::string upload_name =
        job.matched_proxy_id ? job.filename() : records::proxy_name::for_source(job.filename());

    Record record(job);
    auto result = run_upload(record, session, part_client, file, upload_name, process_with_azure, source_metadata,
                             pause_check, on_progress, on_checkpoint, tuning);
    // The caller's job is written here only, on its own thread, once no
    // other thread can reach the upload's copy.
    auto done = record.lock();
    job.upload_id = done->upload_id;
    job.upload_progress = done->upload_progress;
    return result;
}

}  // namespace upload::multipart
