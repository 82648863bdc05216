#include "queue/pipeline.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ffmpeg/encoder.h"
#include "metadata/metadata.h"
#include "queue/local_copy.h"
#include "records/events.h"
#include "records/proxy_name.h"
#include "upload/duplicate_check.h"
#include "upload/multipart.h"
#include "util/debug_text.h"
#include "util/file_version.h"
#include "util/log.h"
#include "util/text.h"

namespace queue::pipeline {
namespace {

using manager::format_bytes;
using manager::PauseFlag;

using config::settings::HardwareEncoder;
using config::settings::ProxySaveLocation;
using records::Job;
using records::JobStatus;
using records::JobType;
using records::ProcessingMode;

auto logger() { return util::log::get("vantaclip_proxy_client_lib::queue::manager"); }

// A source that changes while it is encoded is encoded again, this many
// times at most; then the job fails.
constexpr int kMaxSourceChanges = 2;

std::string path_text(const std::filesystem::path& path) { return util::text::to_utf8_lossy(path.native()); }

std::optional<std::uint64_t> size_of(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

std::string size_text(const std::optional<std::filesystem::path>& path) {
    auto size = path ? size_of(*path) : std::nullopt;
    return size ? format_bytes(*size) : "unknown";
}

class Pipeline {
public:
    Pipeline(Job job, const JobHandles& handles, PauseFlag pause_flag)
        : job_(std::move(job)), handles_(handles), app_(*handles.app), pause_flag_(std::move(pause_flag)) {}

    void run() {
        info("queue", fmt::format("Processing job: {} ({}) - mode={}", job_.filename(), job_.id,
                                  records::debug_name(job_.processing_mode)));
        if (proxy_of_other_source_version()) {
            encode_again();
        } else if (job_.processing_mode == ProcessingMode::DirectUpload || job_.job_type == JobType::HiRes) {
            direct_route();
        } else if (job_.proxy_path) {
            logger()->info("Encoding already complete for job: {}, skipping to upload", job_.id);
            if (!process_only_check()) {
                // The metadata is not stored with the job: a job picked again
                // after a pause or a restart reads it anew, so its media
                // record carries what an uninterrupted one does.
                if (source_exists()) metadata_stage();
                upload_stage();
            }
        } else if (job_.processing_mode == ProcessingMode::ProcessOnly) {
            if (make_proxy()) process_only_check();
        } else {
            if (!duplicate_check()) return;
            if (make_proxy() && !process_only_check()) upload_stage();
        }
    }

private:
    // A line for the console and for the page's log.
    void visible(spdlog::level::level_enum level, std::string_view source, const std::string& message) {
        logger()->log(level, "{}", message);
        std::string_view level_text = level == spdlog::level::err    ? "error"
                                      : level == spdlog::level::warn ? "warn"
                                                                     : "info";
        records::events::backend_log(app_, level_text, message, source);
    }
    void info(std::string_view source, const std::string& message) { visible(spdlog::level::info, source, message); }

    void save() { update_job_and_emit(job_, handles_.db, app_); }

    // Stores the pause unless a resume has withdrawn it meanwhile. A resume
    // clears the pause flag and stores Pending under the database lock, so
    // looking at the flag under that lock tells which came last; a resumed
    // job is left Pending, for the loop to pick up again.
    void save_paused() {
        auto db = handles_.db->lock();
        if (!pause_flag_->load()) {
            logger()->info("Job {} was resumed before its pause was stored", job_.id);
            return;
        }
        job_.status = JobStatus::Paused;
        update_job_and_emit(job_, *db, app_);
    }

    void fail(std::string error_message) {
        job_.status = JobStatus::Failed;
        job_.error_message = std::move(error_message);
        save();
    }

    void emit_auth_expired() { records::events::auth_expired(app_); }

    std::function<void(const std::string&)> token_saver(std::string success, std::string failure) const {
        return [settings = handles_.settings, db = handles_.db, success = std::move(success),
                failure = std::move(failure)](const std::string& token) {
            save_refreshed_token(settings, db, token, success, failure);
        };
    }

    void direct_route() {
        info("queue", fmt::format("{}: uploading {} directly (no encoding)",
                                  job_.job_type == JobType::Proxy ? "DirectUpload" : "HiRes", job_.filename()));
        if (!job_.proxy_path) job_.proxy_path = job_.source_path;
        if (job_.job_type == JobType::HiRes) job_.process_with_azure = false;
        metadata_stage();
        upload_stage();
    }

    // False when the check ended the job.
    bool duplicate_check() {
        std::string endpoint;
        std::string token;
        {
            auto settings = handles_.settings->lock();
            endpoint = settings->api_endpoint;
            token = settings->api_key;
        }
        if (endpoint.empty() || token.empty()) return true;

        auto found = upload::multipart::check_file_exists(
            handles_.refresher, endpoint, std::move(token), job_.project_id, job_.filename(),
            token_saver("Refreshed token saved from duplicate check",
                        "Failed to save refreshed token from duplicate check: {}"));
        if (!found && stopping()) {
            // Given up by the quit (or failing as it came): the job is left
            // as it was, for the next start.
            logger()->info("Duplicate check of job {} left at shutdown: {}", job_.id, found.error().message);
            return false;
        }
        if (!found) {
            const std::string& text = found.error().message;
            if (found.error().is(util::ErrorKind::auth_expired)) {
                logger()->error("Authentication failed: {}", text);
                job_.status = JobStatus::Failed;
                job_.error_message = text;
                emit_auth_expired();
                save();
                return false;
            }
            logger()->warn("Failed to check for duplicates: {}. Proceeding anyway.", text);
            return true;
        }
        if (*found) {
            logger()->error("Duplicate file found: '{}'. Skipping job.", **found);
            fail(fmt::format("File already exists on VantaClip: '{}'. Skipping to avoid duplicate.", **found));
            return false;
        }
        logger()->info("No duplicate found, proceeding with encoding");
        return true;
    }

    // Whether the job's proxy was made from another version of its source
    // than the one there now. A source that cannot be read now (gone), or a
    // job stored before the version was kept, cannot tell: its proxy is
    // taken as it is.
    bool proxy_of_other_source_version() const {
        if (!job_.proxy_path || !job_.source_version) return false;
        auto now = util::file_version(job_.source_path);
        return now && !util::is_same_version(*job_.source_version, *now);
    }

    // The proxy belongs to an earlier version of the source: it is made
    // again (into the job's own cache file, and its own local copy while
    // that is still the file it wrote), and an upload of the old proxy that
    // was under way is left. A processed job sent on for upload keeps its
    // copy as its proxy.
    void encode_again() {
        visible(spdlog::level::warn, "encoding",
                fmt::format("The source {} changed since its proxy was made; encoding it again", job_.filename()));
        proxy_is_copy_ = job_.local_proxy_path && job_.proxy_path == job_.local_proxy_path;
        job_.proxy_path.reset();
        job_.proxy_file_size.reset();
        job_.source_version.reset();
        job_.upload_id.reset();
        job_.upload_progress.reset();
        if (make_proxy() && !process_only_check()) upload_stage();
    }

    // The metadata, the proxy and its local copy of one version of the
    // source: a source that changes while it is encoded is read and encoded
    // again. False when the job ended (saved as failed) or the manager stops.
    bool make_proxy() {
        for (int changes = 0;; ++changes) {
            // Within one run the source is also known by its device and
            // inode: a file renamed over it is another.
            const auto before = util::file_state(job_.source_path);
            metadata_stage();
            if (!encode_stage()) return false;
            const auto after = util::file_state(job_.source_path);
            // A source gone by now was read whole by the encode, as it was.
            if (!before || !after || *before == *after) {
                job_.source_version = before ? std::optional(before->version) : std::nullopt;
                save_local_copy(*job_.proxy_path);
                return true;
            }
            if (changes == kMaxSourceChanges) {
                visible(spdlog::level::err, "encoding",
                        fmt::format("Encoding failed for {}: the source kept changing while it was encoded",
                                    job_.filename()));
                fail("Encoding failed: the source kept changing while it was encoded");
                return false;
            }
            visible(spdlog::level::warn, "encoding",
                    fmt::format("The source {} changed while it was encoded; encoding it again", job_.filename()));
        }
    }

    bool source_exists() const {
        std::error_code ec;
        return std::filesystem::is_regular_file(job_.source_path, ec);
    }

    void metadata_stage() {
        info("metadata", fmt::format("Extracting metadata from: {}", util::debug::quoted(path_text(job_.source_path))));
        auto metadata = metadata::extract_metadata(job_.source_path, &app_);
        if (!metadata) {
            visible(spdlog::level::warn, "metadata",
                    fmt::format("Failed to extract metadata: {}", metadata.error().message));
            return;
        }
        info("metadata", "Metadata extracted successfully");
        job_.source_metadata = std::move(*metadata);
    }

    HardwareEncoder choose_encoder() {
        bool auto_detect = false;
        HardwareEncoder chosen = HardwareEncoder::None;
        {
            auto settings = handles_.settings->lock();
            auto_detect = settings->auto_detect_hardware;
            chosen = settings->hardware_encoder;
        }
        // The probes run ffmpeg, so never under the settings lock.
        if (!auto_detect) return chosen;
        // Only an encoder that really opens: a listed one without its device
        // would fail every job once before the software fall-back.
        if (ffmpeg::encoder::encoder_works_cached("h264_nvenc", &app_)) return HardwareEncoder::Nvenc;
        if (ffmpeg::encoder::encoder_works_cached("h264_videotoolbox", &app_)) return HardwareEncoder::VideoToolbox;
        return HardwareEncoder::None;
    }

    bool stopping() const { return handles_.stopping->load(); }

    // False when encoding failed (the job is saved as failed) or the manager
    // stops (the row stays as saved: an encode starts again at next start).
    bool encode_stage() {
        if (stopping()) return false;
        job_.status = JobStatus::Encoding;
        job_.progress = 0.0;
        save();

        const HardwareEncoder encoder = choose_encoder();
        job_.hardware_encoder = encoder;
        info("encoding", fmt::format("Starting proxy encoding: {} (encoder: {})", job_.filename(),
                                     config::settings::to_text(encoder)));
        const std::filesystem::path cache = handles_.settings->lock()->cache_directory;

        auto proxy = ffmpeg::encoder::encode_with_fallback(
            job_, cache, encoder, &app_, ffmpeg::encoder::job_progress_emitter(handles_.app, job_.id),
            [stop = handles_.stopping] { return stop->load(); });
        if (!proxy && proxy.error().is(util::ErrorKind::cancelled) && stopping()) {
            logger()->info("Encoding of job {} stopped at shutdown", job_.id);
            return false;
        }
        if (!proxy) {
            visible(spdlog::level::err, "encoding",
                    fmt::format("Encoding failed for {}: {}", job_.filename(), proxy.error().message));
            fail(fmt::format("Encoding failed: {}", proxy.error().message));
            return false;
        }
        job_.proxy_path = *proxy;
        job_.progress = 100.0;
        std::string size = "unknown";
        if (auto bytes = size_of(*proxy)) {
            job_.proxy_file_size = *bytes;
            size = format_bytes(*bytes);
        }
        info("encoding", fmt::format("Encoding complete: {} → {} (proxy size: {})", job_.filename(), path_text(*proxy),
                                     size));
        records::events::job_progress(app_, {job_.id, 100.0, JobStatus::Encoding});
        return true;
    }

    // The copy the user asked for beside the source or in a folder of their
    // choice; it never fails the job. A process-only job's proxy (also once
    // sent on for upload) is what the user came for: without a folder of the
    // job or a usable setting it goes beside its source, and the copy
    // becomes the job's proxy, so the card and a later upload name the file
    // the user sees. The copy is this job's own: it never takes the place of
    // another file, and its earlier copy is written again only while that
    // is still the file it wrote.
    void save_local_copy(const std::filesystem::path& proxy) {
        const bool copy_is_proxy = job_.processing_mode == ProcessingMode::ProcessOnly || proxy_is_copy_;
        const bool has_parent = job_.source_path.has_parent_path();
        std::optional<std::filesystem::path> folder = job_.output_directory;
        if (!folder) {
            auto settings = handles_.settings->lock();
            if (settings->save_proxy_locally) {
                if (settings->proxy_save_location == ProxySaveLocation::Custom) {
                    folder = settings->custom_proxy_folder;
                } else if (has_parent) {
                    folder = job_.source_path.parent_path();
                }
            }
        }
        // A chosen folder (the job's or the setting's) is not made when it is
        // gone (an unmounted drive, say): the copy goes beside its source,
        // and the user is told.
        std::optional<std::filesystem::path> missing_folder;
        if (std::error_code ec; folder && !std::filesystem::is_directory(*folder, ec) && has_parent) {
            missing_folder = folder;
            folder = job_.source_path.parent_path();
        }
        if (!folder && copy_is_proxy && has_parent) folder = job_.source_path.parent_path();
        if (!folder) return;
        std::optional<local_copy::Copy> own;
        if (job_.local_proxy_path && job_.local_proxy_version) {
            own = local_copy::Copy{*job_.local_proxy_path, *job_.local_proxy_version};
        }
        auto copied = local_copy::copy_proxy(proxy, *folder, records::proxy_name::for_source(job_.filename()), own);
        if (!copied) {
            std::string line = fmt::format("Failed to save proxy locally: {}", copied.error().message);
            if (copy_is_proxy) line += fmt::format(". The proxy stays in the cache: {}", path_text(proxy));
            visible(spdlog::level::err, "encoding", line);
            return;
        }
        logger()->info("Proxy saved locally: {}", path_text(copied->path));
        if (missing_folder) {
            visible(spdlog::level::warn, "encoding",
                    fmt::format("The proxy folder {} is missing; the proxy was saved beside its source: {}",
                                path_text(*missing_folder), path_text(copied->path)));
        }
        job_.local_proxy_path = copied->path;
        job_.local_proxy_version = copied->version;
        if (copy_is_proxy) job_.proxy_path = copied->path;
        // The row learns of the copy at once: a job stopped before its next
        // save would otherwise make a second copy when it runs again.
        if (auto saved = handles_.db->lock()->update_job(job_); !saved) {
            logger()->error("Failed to update job in database: {}", saved.error().message);
        }
    }

    // True when the job ends here as processed.
    bool process_only_check() {
        if (job_.processing_mode != ProcessingMode::ProcessOnly) return false;
        logger()->info("ProcessOnly mode: encoding complete for job {}, not uploading", job_.id);
        job_.status = JobStatus::Processed;
        job_.progress = 100.0;
        save();
        return true;
    }

    void upload_stage() {
        if (stopping()) {
            logger()->info("Job {} left before its upload at shutdown", job_.id);
            return;
        }
        const bool paused = pause_flag_->load();
        logger()->info("Job {} pause check before upload: is_paused={}", job_.id, paused);
        if (paused) {
            logger()->info("Job {} paused before upload", job_.id);
            save_paused();
            return;
        }
        info("upload", fmt::format("Starting upload: {} ({}) to project {}", job_.filename(),
                                   size_text(job_.proxy_path), job_.project_id));
        job_.status = JobStatus::Uploading;
        job_.progress = 0.0;
        save();

        std::string endpoint;
        std::string token;
        {
            auto settings = handles_.settings->lock();
            endpoint = settings->api_endpoint;
            token = settings->api_key;
        }
        info("upload", fmt::format("Source metadata for upload: {}", job_.source_metadata ? "present" : "missing"));

        // Progress leaves in the order the parts are confirmed.
        auto on_progress = [app = handles_.app, id = job_.id](double percent) {
            records::events::job_progress(*app, {id, percent, JobStatus::Uploading});
        };
        auto pause_check = [flag = pause_flag_, stop = handles_.stopping] { return flag->load() || stop->load(); };
        // Each confirmed part is saved at once, without an event, so a crash
        // resumes from the last confirmed part. A checkpoint carries the
        // upload session, not the status: a pause the command has stored
        // stays, so the row never reads "uploading" again under a paused card
        // (and a resume in that moment finds the job paused).
        auto on_checkpoint = [db = handles_.db](const Job& job) {
            auto locked = db->lock();
            Job checkpoint = job;
            if (auto stored = locked->get_job(job.id); stored && *stored && (**stored).status == JobStatus::Paused) {
                checkpoint.status = JobStatus::Paused;
            }
            if (auto saved = locked->update_job(checkpoint); !saved) {
                logger()->error("Failed to update job in database: {}", saved.error().message);
            }
        };
        // A quit ends the part on its way; a pause lets it finish.
        upload::multipart::UploadTuning tuning;
        tuning.stop_now = [stop = handles_.stopping] { return stop->load(); };
        auto result = upload::multipart::upload_video_with_pause(
            job_, handles_.refresher, endpoint, std::move(token), job_.process_with_azure,
            job_.source_metadata, pause_check, on_progress,
            token_saver("Refreshed token saved to settings", "Failed to save refreshed token: {}"), on_checkpoint,
            tuning);

        if (!result && stopping()) {
            // A call given up by the quit (or failing as it came) says
            // nothing of the upload: the last checkpoint keeps the row
            // "uploading" with its session, which the next start resumes.
            logger()->info("Upload of job {} stopped at shutdown: {}", job_.id, result.error().message);
            return;
        }
        if (!result) {
            const std::string& text = result.error().message;
            visible(spdlog::level::err, "upload", fmt::format("Upload failed: {} - {}", job_.filename(), text));
            job_.status = JobStatus::Failed;
            job_.error_message = fmt::format("Upload failed: {}", text);
            if (result.error().is(util::ErrorKind::auth_expired)) emit_auth_expired();
            save();
            return;
        }
        if (result->is_paused() && !pause_flag_->load()) {
            // Shutdown, not a pause: the last checkpoint keeps the row
            // "uploading" with its session, which the next start resumes.
            logger()->info("Upload of job {} stopped at shutdown", job_.id);
            return;
        }
        if (result->is_paused()) {
            info("upload", fmt::format("Upload paused: {}", job_.filename()));
            save_paused();
            return;
        }
        const std::string media_id = result->media_id();
        info("upload", fmt::format("Upload complete: {} (media_id: {})", job_.filename(),
                                   util::debug::optional(media_id)));
        job_.status = JobStatus::Complete;
        job_.progress = 100.0;
        job_.media_id = media_id;
        logger()->info("Job {} upload_source_after_proxy={}", job_.id, job_.upload_source_after_proxy);
        if (job_.upload_source_after_proxy) queue_hires_follow_up(media_id);
        save();
    }

    // The source follows its proxy: a pending hi-res upload matched to the
    // media record just made.
    void queue_hires_follow_up(const std::string& media_id) {
        logger()->info("Creating hi-res upload job for source file after proxy upload");
        const std::uint64_t size = size_of(job_.source_path).value_or(0);
        Job hires = Job::new_with_type(job_.source_path, size, job_.project_id, ProcessingMode::DirectUpload,
                                       job_.process_with_azure, JobType::HiRes, media_id, std::nullopt);
        auto db = handles_.db->lock();
        if (auto inserted = db->insert_job(hires); !inserted) {
            visible(spdlog::level::err, "queue",
                    fmt::format("Failed to create hi-res upload job: {}", inserted.error().message));
            return;
        }
        info("queue", fmt::format("Queued hi-res source upload: {} ({})", job_.filename(), format_bytes(size)));
        records::events::job_created(app_, hires);
    }

    Job job_;
    const JobHandles& handles_;
    base::AppHandle& app_;
    PauseFlag pause_flag_;
    // A processed job sent on for upload whose proxy is made again: its
    // proxy was its local copy, and stays so.
    bool proxy_is_copy_ = false;
};

}  // namespace

void process_job(records::Job job, const JobHandles& handles, PauseFlag pause_flag) {
    Pipeline(std::move(job), handles, std::move(pause_flag)).run();
}

void update_job_and_emit(const records::Job& job, store::Database& db, base::AppHandle& app) {
    if (auto saved = db.update_job(job); !saved) {
        logger()->error("Failed to update job in database: {}", saved.error().message);
    }
    records::events::job_status(app, {job.id, job.status, job.error_message, job.media_id, job.proxy_file_size,
                                      job.proxy_path, job.local_proxy_path});
}

void update_job_and_emit(const records::Job& job, const util::Shared<store::Database>& db, base::AppHandle& app) {
    auto locked = db->lock();
    update_job_and_emit(job, *locked, app);
}

void save_refreshed_token(const util::Shared<config::settings::AppSettings>& settings,
                          const util::Shared<store::Database>& db, const std::string& token,
                          std::string_view success_line, std::string_view failure_line) {
    auto saved = store::save_bearer_token(*settings, *db, token);
    if (saved) {
        logger()->info("{}", success_line);
    } else {
        logger()->error(fmt::runtime(failure_line), saved.error().message);
    }
}

}  // namespace queue::pipeline
