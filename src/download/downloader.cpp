#include "download/downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "http/headers.h"
#include "records/download_job.h"
#include "util/log.h"
#include "util/no_replace.h"
#include "util/text.h"

namespace download::downloader {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::download::downloader"); }

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The part file, opened without following a symbolic link at its name, so a
// link planted there cannot redirect the download's bytes elsewhere.
class PartFile {
public:
    ~PartFile() { close(); }

    util::Status open(const std::filesystem::path& path, bool truncate) {
        int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0);
        fd_ = ::open(path.c_str(), flags, 0666);
        if (fd_ < 0) return util::fail(util::ErrorKind::io, "Failed to open file: {}", errno_text(errno));
        return {};
    }

    util::Result<std::uint64_t> length() const {
        struct stat st{};
        if (::fstat(fd_, &st) != 0) return util::fail(util::ErrorKind::io, "Failed to open file: {}", errno_text(errno));
        return static_cast<std::uint64_t>(st.st_size);
    }

    util::Status seek(std::uint64_t offset) {
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
            return util::fail(util::ErrorKind::io, "Failed to seek in file: {}", errno_text(errno));
        }
        return {};
    }

    // Keeps the first `length` bytes and writes on after them.
    util::Status cut(std::uint64_t length) {
        if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
            return util::fail(util::ErrorKind::io, "Failed to write to file: {}", errno_text(errno));
        }
        return seek(length);
    }

    // Back to an empty file, written from its first byte.
    util::Status restart() { return cut(0); }

    util::Status write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return util::fail(util::ErrorKind::io, "Failed to write to file: {}", errno_text(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;                        // inclusive
    std::optional<std::uint64_t> complete_length;  // none for "*"
};

// "bytes FIRST-LAST/LENGTH" (LENGTH may be "*").
std::optional<ContentRange> parse_content_range(std::string_view value) {
    auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
        return v;
    };
    if (!value.starts_with("bytes ")) return std::nullopt;
    value.remove_prefix(6);
    auto dash = value.find('-');
    auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    auto first = number(value.substr(0, dash));
    auto last = number(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    auto length = value.substr(slash + 1);
    if (length != "*") {
        range.complete_length = number(length);
        if (!range.complete_length || *range.complete_length <= *last) return std::nullopt;
    }
    return range;
}

// The file's length in a 416 answer, "bytes */LENGTH".
std::optional<std::uint64_t> unsatisfied_length(std::string_view value) {
    constexpr std::string_view prefix = "bytes */";
    if (!value.starts_with(prefix)) return std::nullopt;
    value.remove_prefix(prefix.size());
    std::uint64_t length = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (value.empty() || ec != std::errc() || p != value.data() + value.size()) return std::nullopt;
    return length;
}

// Whether an answer names another version of the file than the one the part
// file was started from (validator: its strong ETag or Last-Modified date).
// An answer that names none is taken at its word.
bool names_other_version(const http::ResponseHead& head, const std::string& validator) {
    if (validator.empty()) return false;
    auto named = head.headers.get(validator.starts_with('"') ? "ETag" : "Last-Modified");
    return named && *named != validator;
}

bool raised(const PauseSignal& pause) { return pause && pause->load(); }

// A chunked body ends with a last chunk of its own (the client fails one that
// is cut before it); a body with neither a length nor chunks ends wherever
// the connection closes, early or not.
bool end_is_marked(const http::ResponseHead& head) {
    if (head.content_length) return true;
    auto coding = util::text::to_lower(head.headers.get("Transfer-Encoding").value_or(""));
    return coding.find("chunked") != std::string::npos;
}

// The value a resume sends as If-Range: a strong ETag (a weak one may not
// be used there), else the Last-Modified date; empty when the answer has
// neither or the value could not be sent back as a header (a validator
// also holds no tab and at most 1,024 bytes).
std::string validator_of(const http::ResponseHead& head) {
    auto usable = [](const std::optional<std::string>& value) {
        return value && !value->empty() && value->size() <= 1024 && value->find('\t') == std::string::npos &&
               http::is_header_text(*value);
    };
    auto etag = head.headers.get("ETag");
    if (usable(etag) && !etag->starts_with("W/")) return *etag;
    auto modified = head.headers.get("Last-Modified");
    if (usable(modified)) return *modified;
    return {};
}

// An answer whose file has another length than the media listing gives:
// never the file that was listed (an error page, another version).
util::Error other_length(std::uint64_t sent, std::uint64_t listed, bool more_to_come) {
    return util::Error(util::ErrorKind::other,
                       fmt::format("Download refused: the server sent {}{} bytes where the media list gives {} bytes",
                                   more_to_come ? "at least " : "", sent, listed));
}

// At most this many names are tried for one finished file.
constexpr int kNamesTried = 1000;

// Puts the finished part file under the destination, or under the next free
// name when that one is taken: never over a file that is there. A
// destination stored before names were fitted to the length a file name may
// have is never tried. Returns where the file is.
util::Result<std::filesystem::path> finish(const std::filesystem::path& part_path, const Target& target) {
    std::filesystem::path name = target.destination;
    int refusal = EEXIST;
    for (int tried = 0; tried < kNamesTried; ++tried) {
        refusal = name.filename().native().size() > util::text::kFileNameMax ? ENAMETOOLONG : EEXIST;
        if (refusal == EEXIST) {
            auto moved = util::no_replace::move_file(part_path, name);
            if (!moved) return util::fail(moved.error().context("Failed to finalize download"));
            if (*moved) return name;
        }
        if (!target.next_free_name) break;
        auto next = target.next_free_name(name);
        if (next.empty() || next == name) break;
        logger()->info("{} is taken; the download is saved as {}", name.filename().string(), next.filename().string());
        name = std::move(next);
    }
    return util::fail(util::ErrorKind::io, "Failed to finalize download: {}", errno_text(refusal));
}

}  // namespace

Downloader::Downloader(TransferLimits limits)
    : client_(std::make_shared<http::Client>(http::ClientOptions{.timeout = std::chrono::milliseconds(0),
                                                                 .connect_timeout = limits.connect_timeout,
                                                                 .stall_timeout = limits.stall_limit,
                                                                 .receive_buffer_size = 256 * 1024})) {}

std::filesystem::path Downloader::get_part_path(const std::filesystem::path& destination, std::string_view tag) {
    return records::part_path_for(destination, tag);
}

util::Status Downloader::delete_part_file(const std::filesystem::path& part_path) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(part_path, ec);
    if (ec || !std::filesystem::exists(status)) return {};
    if (!std::filesystem::remove(part_path, ec) && ec) return util::fail(util::ErrorKind::io, ec.message());
    return {};
}

std::uint64_t Downloader::part_file_length(const std::filesystem::path& part_path) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(part_path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return 0;
    auto size = std::filesystem::file_size(part_path, ec);
    return ec ? 0 : size;
}

util::Result<DownloadResult> Downloader::download(const std::string& url, const Target& target,
                                                  const ProgressCallback& progress, const PauseSignal& pause,
                                                  const StartedCallback& started) const {
    const auto& destination = target.destination;
    std::uint64_t resume_from = target.resume_from;
    std::uint64_t total_size = target.total_size;
    std::string validator = target.validator;
    // A pause (or cancel) raised while the URL was being fetched: stop before
    // anything is created or truncated on disk.
    if (raised(pause)) return DownloadResult{DownloadResult::Kind::Paused, resume_from, total_size, validator};

    const auto part_path = target.part_path.empty() ? get_part_path(destination) : target.part_path;
    PartFile file;
    if (resume_from > 0) {
        if (auto opened = file.open(part_path, false); !opened) return std::unexpected(opened.error());
        auto held = file.length();
        if (!held) return std::unexpected(held.error());
        if (*held < resume_from) {
            // The part file lost bytes while the job waited (removed or cut
            // outside the app): continuing at the stored offset would leave a
            // gap, so the file is fetched again from its first byte.
            logger()->info("Part file holds {} bytes, fewer than the resume offset {}; starting from 0", *held,
                           resume_from);
            resume_from = 0;
            if (auto restarted = file.restart(); !restarted) return std::unexpected(restarted.error());
        } else if (auto kept = file.cut(resume_from); !kept) {
            return std::unexpected(kept.error());
        }
    } else {
        if (destination.has_parent_path()) {
            std::error_code ec;
            std::filesystem::create_directories(destination.parent_path(), ec);
            if (ec) return util::fail(util::ErrorKind::io, "Failed to create directory: {}", ec.message());
        }
        if (auto opened = file.open(part_path, true); !opened) return std::unexpected(opened.error());
    }

    // At most two requests: a range request whose answer cannot be appended
    // (a 206 for another offset, another file size or another version of the
    // file) is sent again without the range, as a fresh start.
    for (;;) {
        const std::uint64_t requested = resume_from;
        std::uint64_t written = requested;
        std::uint64_t total = total_size;
        // The size the finished file must have; 0 when the answer does not
        // tell (a whole body without Content-Length ends where it ends).
        std::uint64_t expected = 0;
        // The fewest bytes a body that simply ends must bring; 0: no measure.
        std::uint64_t at_least = 0;
        // The most bytes a body that does not say its length may bring; 0:
        // no measure.
        std::uint64_t at_most = 0;
        // Where this answer's bytes start in the part file.
        std::uint64_t answer_start = requested;
        // The answer is not the listed file: its length, and whether more
        // of it was still to come.
        std::optional<util::Error> length_refused;
        bool paused = false;
        bool restart_without_range = false;
        // The part file already holds the whole file: a range from its end
        // was refused (416) for a file of exactly that length.
        bool already_whole = false;
        std::optional<int> refused_status;
        std::optional<util::Error> write_error;

        http::Request request = http::Request::get(url);
        if (requested > 0) {
            request.header("Range", "bytes=" + std::to_string(requested) + "-");
            // A server that honours it answers 200 with the whole file when
            // the file is no longer the one the part file was started from.
            if (!validator.empty()) request.header("If-Range", validator);
        }

        http::StreamHandler handler;
        handler.on_head = [&](const http::ResponseHead& head) {
            if (head.status == 416 && requested > 0) {
                // A transfer that ended between its last byte and the
                // rename asks for the range past the file's end. The answer
                // says how long the file is: the part file is the whole file
                // when that is its length and the version is the one it was
                // started from; any other file is fetched again.
                if (auto length = unsatisfied_length(head.headers.get("Content-Range").value_or(""))) {
                    if (raised(pause)) {
                        paused = true;
                    } else if (*length == requested && (total_size == 0 || total_size == *length) &&
                               (target.listed_size == 0 || target.listed_size == *length) &&
                               !names_other_version(head, validator)) {
                        already_whole = true;
                    } else {
                        restart_without_range = true;
                    }
                    return false;
                }
            }
            if (!http::is_success(head.status)) {
                refused_status = head.status;
                return false;
            }
            if (raised(pause)) {
                paused = true;
                return false;
            }
            std::uint64_t start = 0;
            if (head.status == 206) {
                auto range = parse_content_range(head.headers.get("Content-Range").value_or(""));
                // The rest of the same file: it starts at the offset asked
                // for, runs to the file's end and, when the size is known on
                // both sides, belongs to a file of that size; a server that
                // names its version must name the one the part file holds.
                bool same_version = requested == 0 || !names_other_version(head, validator);
                bool fits = same_version && range && range->first == requested &&
                            (!range->complete_length ||
                             (range->last + 1 == *range->complete_length &&
                              (requested == 0 || total_size == 0 || *range->complete_length == total_size)));
                if (!fits) {
                    if (requested > 0) {
                        restart_without_range = true;
                    } else {
                        refused_status = head.status;
                    }
                    return false;
                }
                start = requested;
                if (range->complete_length) {
                    expected = *range->complete_length;
                } else if (head.content_length) {
                    expected = start + *head.content_length;
                } else {
                    expected = total_size > 0 ? total_size : target.listed_size;
                }
                total = expected;
            } else if (head.content_length) {
                // A whole body: only its own length counts, the given size
                // may belong to an older version of the file.
                expected = *head.content_length;
                total = expected;
            }
            if (const std::uint64_t listed = target.listed_size; listed > 0) {
                if (expected > 0 && expected != listed) {
                    // Refused before a byte of it is written: the part file
                    // keeps what it held.
                    length_refused = other_length(expected, listed, false);
                    return false;
                }
                if (expected == 0) {
                    // Nothing in the answer tells where the file ends: the
                    // listing's size is the most it may bring and, when the
                    // body simply ends, also the least.
                    at_most = listed;
                    if (!end_is_marked(head)) at_least = listed;
                    if (total == 0) total = listed;
                }
            }
            answer_start = start;
            if (start != written) {
                // Any answer other than the asked-for range holds the whole
                // file: it is written from byte 0, never appended at the offset.
                if (auto restarted = file.restart(); !restarted) {
                    write_error = restarted.error();
                    return false;
                }
                written = 0;
            }
            if (start == 0) {
                validator = validator_of(head);
                if (started) started(validator, total);
            }
            return true;
        };
        handler.on_data = [&](std::string_view piece) {
            if (raised(pause)) {
                paused = true;
                return false;
            }
            if (at_most > 0 && written + piece.size() > at_most) {
                // Stopped as soon as it is longer than the file listed; the
                // piece that passed the size is not written.
                length_refused = other_length(written + piece.size(), at_most, true);
                return false;
            }
            if (auto ok = file.write_all(piece); !ok) {
                write_error = ok.error();
                return false;
            }
            written += piece.size();
            if (progress) progress(written, total);
            return true;
        };
        // Also called while no data moves, so a pause is seen during a stall.
        handler.on_progress = [&](const http::TransferProgress&) {
            if (raised(pause)) {
                paused = true;
                return false;
            }
            return true;
        };

        auto head = client_->send_streaming(request, handler);
        if (head && !length_refused && at_most > 0 && at_least == 0 && written != at_most) {
            // A body that said where it ends (its last chunk) and is shorter.
            length_refused = other_length(written, at_most, false);
        }
        if (length_refused) {
            // Bytes of an answer that is not the listed file are not kept
            // for a resume: the part file goes back to what it held before.
            if (written > answer_start) {
                if (auto cut = file.cut(answer_start); !cut) return std::unexpected(cut.error());
            }
            file.close();
            logger()->info("{}", length_refused->message);
            return std::unexpected(*length_refused);
        }
        if (head) {
            file.close();
            if ((expected > 0 && written != expected) || written < at_least) {
                // A body that ended before the file did (a connection closed
                // early where no length told the client to expect more): the
                // part file stays as it is, never finished under the final name.
                const std::uint64_t whole = expected > 0 ? expected : at_least;
                logger()->info("Download ended at {} of {} bytes", written, whole);
                return util::fail(util::ErrorKind::connection_lost,
                                  "Download stream error: the connection closed after {} of {} bytes", written, whole);
            }
            auto finished = finish(part_path, target);
            if (!finished) return std::unexpected(finished.error());
            logger()->info("Download completed: {} ({} bytes)", finished->string(), written);
            return DownloadResult{DownloadResult::Kind::Completed, written, total, validator, *finished};
        }
        if (already_whole) {
            file.close();
            auto finished = finish(part_path, target);
            if (!finished) return std::unexpected(finished.error());
            logger()->info("Download completed from its part file: {} ({} bytes)", finished->string(), requested);
            if (progress) progress(requested, requested);
            return DownloadResult{DownloadResult::Kind::Completed, requested, requested, validator, *finished};
        }
        if (write_error) return std::unexpected(*write_error);
        if (refused_status) {
            return util::fail(util::Error::service(
                *refused_status, fmt::format("Server returned error: {}", http::status_text(*refused_status))));
        }
        if (paused) {
            logger()->info("Download paused at {} bytes", written);
            return DownloadResult{DownloadResult::Kind::Paused, written, total, validator};
        }
        if (restart_without_range) {
            logger()->info("The answer to a range request from byte {} does not continue the part file; "
                           "starting from 0",
                           requested);
            if (auto restarted = file.restart(); !restarted) return std::unexpected(restarted.error());
            resume_from = 0;
            total_size = 0;
            validator.clear();
            continue;
        }
        const auto& error = head.error();
        auto kind = error.to_error().kind;
        if (!error.after_head) return util::fail(kind, "Failed to start download: {}", error.message);
        return util::fail(kind, "Download stream error: {}", error.message);
    }
}

}  // namespace download::downloader
