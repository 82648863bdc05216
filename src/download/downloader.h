#pragma once
// Moves one file from an HTTP URL to a local path through a part file beside
// the destination ("movie.mov" is written as "movie.mov.part"), continues an
// earlier partial transfer with a range request, stops between two pieces of
// the body when its pause signal is raised, and renames the part file to the
// destination once the whole body has arrived.
//
// It knows nothing of download jobs, the store or events.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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

class Downloader {
public:
    explicit Downloader(TransferLimits limits = {});

    // Fetches url (used as given, no credentials) into destination, starting
    // at resume_from (0: a fresh start). total_size is the known size, or 0.
    util::Result<DownloadResult> download(const std::string& url, const std::filesystem::path& destination,
                                          std::uint64_t resume_from, std::uint64_t total_size,
                                          const ProgressCallback& progress, const PauseSignal& pause) const;

    // The part file of a destination: its file name followed by ".part" in
    // the same folder; "download.part" when it has no usable file name.
    static std::filesystem::path get_part_path(const std::filesystem::path& destination);
    // Removes the destination's part file when there is one.
    static util::Status delete_part_file(const std::filesystem::path& destination);

private:
    std::shared_ptr<http::Client> client_;
};

}  // namespace download::downloader
