#pragma once
// Moves one file from an HTTP URL to a local path through a part file beside
// the destination, continues an earlier partial transfer with a range request
// (If-Range carrying the validator of the answer that started the file, so a
// file changed on the server is fetched again instead of spliced), stops
// between two pieces of the body when its pause signal is raised, and moves
// the part file to the destination once the whole file has arrived, never
// over a file that is there (a taken name gives way to the next free one).
//
// It knows nothing of download jobs, the store or events.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/client.h"
#include "util/result.h"

namespace download::downloader {

// The transfer's pause signal, false when made: the manager raises it, the
// transfer only reads it.
using PauseSignal = std::shared_ptr<std::atomic<bool>>;

inline PauseSignal make_pause_signal() { return std::make_shared<std::atomic<bool>>(false); }

// The outcome of a transfer that did not fail.
struct DownloadResult {
    enum class Kind { Completed, Paused };
    Kind kind = Kind::Completed;
    // Paused: the bytes the part file holds, the next transfer's resume
    // offset. Completed: the file's length.
    std::uint64_t bytes = 0;
    // The file's total size as learned from the answer (or as given); 0 while
    // unknown.
    std::uint64_t total_bytes = 0;
    // The validator of the answer that started the part file (see Target).
    std::string validator;
    // Completed: where the file is, the target's destination unless that
    // name was taken when the file was finished (see Target).
    std::filesystem::path destination;

    bool completed() const { return kind == Kind::Completed; }
};

// Called after every piece written: the bytes held so far (from byte 0 of
// the file) and the total (0 while unknown). Must not block.
using ProgressCallback = std::function<void(std::uint64_t bytes, std::uint64_t total)>;

// A transfer has no total time-out (a large file may take hours); it fails
// when the connection cannot be made in time or the body stops moving.
struct TransferLimits {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // No byte for this long fails the transfer.
    std::chrono::milliseconds stall_limit{std::chrono::seconds(60)};
};

// The name to try next when the finished file's name is taken on disk
// (another file appeared there since the job was queued): called with the
// name found taken; an empty path gives up.
using NameChooser = std::function<std::filesystem::path(const std::filesystem::path& taken)>;

// Where a transfer writes and what it continues.
struct Target {
    std::filesystem::path destination;
    // Empty: get_part_path(destination).
    std::filesystem::path part_path;
    // Bytes of the part file to keep and continue after (0: a fresh start).
    std::uint64_t resume_from = 0;
    // The file's size when known from an earlier answer, else 0.
    std::uint64_t total_size = 0;
    // The file's size as the media listing gave it, else 0. When given, the
    // file must have exactly that many bytes: an answer of another length
    // fails (before its body is read where the answer says its length, as
    // soon as the body passes that size where it does not) and its bytes
    // are not kept; a body whose end the answer does not mark (no length,
    // not chunked: it ends where the connection closes) and that brings
    // fewer bytes is cut short, and the bytes that came stay for a resume.
    std::uint64_t listed_size = 0;
    // The strong ETag, else the Last-Modified date, of the answer that
    // started the part file; sent as If-Range with a resume. Empty: none.
    std::string validator;
    // The finished file never replaces one that is there: it goes under the
    // next name this gives. None: a taken destination fails the transfer
    // and the part file stays.
    NameChooser next_free_name;
};

// Called once the answer that starts the file from byte 0 has been accepted,
// before its first byte is written: its validator (empty when it has none)
// and the total size (0 while unknown). The caller keeps them for a resume.
using StartedCallback = std::function<void(const std::string& validator, std::uint64_t total)>;

class Downloader {
public:
    explicit Downloader(TransferLimits limits = {});

    // Fetches url (used as given, no credentials) into the target. It ends
    // Completed only when the bytes on disk equal the file's known total.
    // A part file that already holds the whole file (the transfer ended
    // before its rename) is finished without a new transfer when the
    // server's 416 answer names that length and the same version.
    util::Result<DownloadResult> download(const std::string& url, const Target& target,
                                          const ProgressCallback& progress, const PauseSignal& pause,
                                          const StartedCallback& started = {}) const;

    // The part file of a destination, in the same folder: its file name, the
    // tag when one is given, then ".part" ("clip.mov.1a2b3c4d.part");
    // "download" stands for a destination without a usable file name. The
    // destination's name is shortened (never split inside a character) so
    // the part file's name stays within the 255 bytes a file name may have.
    static std::filesystem::path get_part_path(const std::filesystem::path& destination, std::string_view tag = {});
    // Removes a part file when there is one.
    static util::Status delete_part_file(const std::filesystem::path& part_path);
    // What a part file holds: its length, 0 when there is none.
    static std::uint64_t part_file_length(const std::filesystem::path& part_path);

private:
    std::shared_ptr<http::Client> client_;
};

}  // namespace download::downloader
