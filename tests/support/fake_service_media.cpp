// The fake service's media lists, share links, download URLs and the file
// downloads behind them, with Range handled here (206 with Content-Range,
// 416 past the end, or the whole file when told to ignore ranges), ETag and
// Last-Modified on every file and If-Range honoured.
#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>

#include "fake_service.h"
#include "fake_service_internal.h"

namespace test_support {

using namespace fake;

namespace {

// Last-Modified dates count from 2024-05-01 10:00:00 UTC, a minute per
// version of the file.
constexpr std::time_t kFileEpoch = 1714557600;

// Formats an instant as an HTTP date in GMT, the form the Last-Modified header and a date-valued
// If-Range use, so the two can be compared as plain strings.
std::string http_date(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// Lower-cases byte by byte in the C locale, so only ASCII letters change; the listing compares
// both the search term and each filename in this form.
std::string lower_ascii(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reports the size the listing shows: the stored file's current size when the media is backed by a
// file, else the in-memory content's length; a file that cannot be sized is listed as 0 bytes.
std::uint64_t media_size(const FakeMedia& m) {
    if (m.content_file) {
        std::error_code ec;
        auto size = std::filesystem::file_size(*m.content_file, ec);
        return ec ? 0 : size;
    }
    return m.content.size();
}

// One byte span with both ends inclusive, so a 1000-byte file sent whole is {0, 999}.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

enum class RangeOutcome { Whole, Partial, Unsatisfiable };

// One "bytes=" range of RFC 9110; anything else (several ranges, other
// units, bad syntax) is ignored and the whole file is sent.
RangeOutcome parse_range(const std::string& header, std::uint64_t size, ByteRange& out) {
    // The unit match is case-sensitive and must start the header; "Bytes=0-1" falls through to
    // Whole.
    const std::string prefix = "bytes=";
    if (header.rfind(prefix, 0) != 0) return RangeOutcome::Whole;
    std::string ranges = header.substr(prefix.size());
    // A comma means a multi-range request, which this fake answers with the whole file rather than
    // multipart/byteranges.
    if (ranges.find(',') != std::string::npos) return RangeOutcome::Whole;
    auto dash = ranges.find('-');
    if (dash == std::string::npos) return RangeOutcome::Whole;
    // Accepts only a non-empty run of decimal digits filling the whole text, so "12a", "+5" or ""
    // all fail and the request is served whole.
    auto number = [](std::string_view text, std::uint64_t& value) {
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && ec == std::errc() && p == text.data() + text.size();
    };
    std::string_view first_text(ranges.data(), dash);
    std::string_view last_text(ranges.data() + dash + 1, ranges.size() - dash - 1);
    std::uint64_t first = 0, last = 0;
    // Suffix form "-N" asks for the last N bytes: for a 1000-byte file "bytes=-200" gives 800-999,
    // and "bytes=-5000" is clamped to the whole file 0-999.
    if (first_text.empty()) {
        if (!number(last_text, last)) return RangeOutcome::Whole;
        // A zero-length suffix, or any suffix of an empty file, selects no bytes, which RFC 9110
        // answers with 416.
        if (last == 0 || size == 0) return RangeOutcome::Unsatisfiable;
        out.first = size - std::min(last, size);
        out.last = size - 1;
        return RangeOutcome::Partial;
    }
    if (!number(first_text, first)) return RangeOutcome::Whole;
    if (!last_text.empty()) {
        // An end before the start makes the range invalid syntax, which is ignored (Whole) rather
        // than answered with 416.
        if (!number(last_text, last) || last < first) return RangeOutcome::Whole;
    } else {
        // An open end "N-" runs to the last byte; for a 1000-byte file "bytes=500-" becomes
        // 500-999.
        last = size == 0 ? 0 : size - 1;
    }
    // A start at or past the end cannot be served: with 1000 bytes "bytes=1000-" is 416, while
    // "bytes=500-5000" is clamped below to 500-999.
    if (first >= size) return RangeOutcome::Unsatisfiable;
    out.first = first;
    out.last = std::min(last, size - 1);
    return RangeOutcome::Partial;
}

}  // namespace

// Each call bumps the counter, so signing the same resource twice yields two different signatures;
// both stay in the set, so earlier URLs keep working. The caller must hold the state lock.
std::string FakeService::sign_locked(const std::string& resource) {
    std::string signature = fnv_hex(resource + "#" + std::to_string(++counter_));
    signatures_.insert(resource + "|" + signature);
    return base_url() + resource + "?X-Signature=" + signature;
}

std::string FakeService::signed_file_url(const std::string& media_id, const std::string& kind) {
    std::lock_guard guard(mutex_);
    return sign_locked("/files/" + media_id + "/" + kind);
}

// The resource is part of the stored key, so a signature issued for one file or part is rejected
// on any other path; a request without the parameter is checked with an empty value.
bool FakeService::signature_valid_locked(const httplib::Request& req, const std::string& resource) const {
    return signatures_.count(resource + "|" + req.get_param_value("X-Signature")) > 0;
}

void FakeService::on_project_media(const httplib::Request& req, httplib::Response& res) {
    if (!authorize(req, res)) return;
    std::string project_id = req.matches[1];
    // Matching is a case-insensitive substring test on the filename, so "CLIP" finds
    // "my_clip.mov".
    std::string search = lower_ascii(req.get_param_value("search"));
    std::size_t per_page = 1000;
    if (req.has_param("per_page")) {
        auto text = req.get_param_value("per_page");
        // A value that does not parse leaves the default of 1000; "0" makes the listing empty.
        std::from_chars(text.data(), text.data() + text.size(), per_page);
    }
    bool thumbnails = req.get_param_value("thumbnail") == "true";
    std::lock_guard guard(mutex_);
    if (find_project(project_id) == nullptr) {
        reply_message(res, 404, "Project not found");
        return;
    }
    auto items = nlohmann::ordered_json::array();
    for (const auto& m : media_) {
        // Once the page is full the loop keeps scanning but adds nothing more, so the first
        // per_page matches in stored order are returned.
        if (m.project_id != project_id || items.size() >= per_page) continue;
        if (!search.empty() && lower_ascii(m.filename).find(search) == std::string::npos) continue;
        nlohmann::ordered_json item{{"id", m.id}, {"filename", m.filename}, {"file_size", media_size(m)}};
        if (m.thumbnail_url) item["thumbnail_url"] = *m.thumbnail_url;
        // The inline thumbnail is sent only when asked for with thumbnail=true, while
        // thumbnail_url is always included when set.
        if (thumbnails && m.thumbnail) item["thumbnail"] = *m.thumbnail;
        item["created_at"] = m.created_at;
        item["type"] = m.type;
        // Media without an explicit storage path gets one derived from project, id and filename,
        // in the same shape on_start_upload uses for upload keys.
        item["storage_path"] = m.storage_path.value_or("projects/" + m.project_id + "/" + m.id + "/" + m.filename);
        if (!m.metadata.is_null()) item["metadata"] = m.metadata;
        if (m.proxy_filename) item["proxy_filename"] = *m.proxy_filename;
        items.push_back(item);
    }
    reply_json(res, 200, nlohmann::ordered_json{{"data", items}});
}

void FakeService::on_download_url(const httplib::Request& req, httplib::Response& res) {
    if (!authorize(req, res)) return;
    std::string project_id = req.matches[1];
    std::string media_id = req.matches[2];
    std::string type = req.has_param("type") ? req.get_param_value("type") : "original";
    std::lock_guard guard(mutex_);
    auto it = std::find_if(media_.begin(), media_.end(),
                           [&](const FakeMedia& m) { return m.id == media_id && m.project_id == project_id; });
    // The media lookup comes first, so an unknown media id answers 404 even when the type is also
    // invalid.
    if (it == media_.end()) {
        reply_message(res, 404, "Media not found");
        return;
    }
    if (type != "original" && type != "proxy") {
        reply_message(res, 400, "Unknown download type");
        return;
    }
    if (type == "proxy" && !it->proxy_filename) {
        reply_message(res, 404, "No proxy available for this media");
        return;
    }
    // The reply names the file that will actually be served: the proxy's own filename or the
    // original's.
    std::string filename = type == "proxy" ? *it->proxy_filename : it->filename;
    std::string url = sign_locked("/files/" + it->id + "/" + type);
    reply_json(res, 200,
               nlohmann::ordered_json{{"url", url}, {"filename", filename}, {"type", type},
                                      {"has_proxy", it->proxy_filename.has_value()}});
}

// No authorization header is checked; the share token alone grants access.
void FakeService::on_shared_media(const httplib::Request& req, httplib::Response& res) {
    std::string token = req.get_param_value("token");
    std::lock_guard guard(mutex_);
    auto share = std::find_if(shares_.begin(), shares_.end(), [&](const FakeShare& s) { return s.token == token; });
    if (share == shares_.end()) {
        reply_message(res, 404, "Share link not found or expired");
        return;
    }
    auto items = nlohmann::ordered_json::array();
    for (const auto& id : share->media_ids) {
        auto m = std::find_if(media_.begin(), media_.end(), [&](const FakeMedia& x) { return x.id == id; });
        // Ids in the share whose media no longer exist are skipped silently, so the list can be
        // shorter than the share.
        if (m == media_.end()) continue;
        nlohmann::ordered_json item{{"filename", m->filename}, {"mimetype", m->mimetype}};
        if (m->thumbnail) item["thumbnail"] = *m->thumbnail;
        // Every listing signs a fresh original-file URL per item, so two listings return different
        // URLs for the same media.
        item["download_url"] = sign_locked("/files/" + m->id + "/original");
        item["has_proxy"] = m->proxy_filename.has_value();
        item["has_original"] = true;
        if (m->proxy_filename) item["proxy_filename"] = *m->proxy_filename;
        items.push_back(item);
    }
    nlohmann::ordered_json body{{"data", items}};
    if (share->email) body["email"] = *share->email;
    body["message"] = "Shared media retrieved";
    reply_json(res, 200, body);
}

void FakeService::on_shared_download_url(const httplib::Request& req, httplib::Response& res) {
    std::string token = req.get_param_value("token");
    std::string filename = req.get_param_value("filename");
    std::string type = req.has_param("type") ? req.get_param_value("type") : "original";
    std::lock_guard guard(mutex_);
    auto share = std::find_if(shares_.begin(), shares_.end(), [&](const FakeShare& s) { return s.token == token; });
    if (share == shares_.end()) {
        reply_message(res, 404, "Share link not found or expired");
        return;
    }
    for (const auto& id : share->media_ids) {
        auto m = std::find_if(media_.begin(), media_.end(), [&](const FakeMedia& x) { return x.id == id; });
        // A file is found by either its original or its proxy filename, and the first match in the
        // share wins.
        if (m == media_.end() || (m->filename != filename && m->proxy_filename != filename)) continue;
        if (type == "proxy" && !m->proxy_filename) {
            reply_message(res, 404, "No proxy available for this media");
            return;
        }
        std::string name = type == "proxy" ? *m->proxy_filename : m->filename;
        // Any type other than "proxy" is served as the original here, unlike on_download_url,
        // which answers 400 for unknown types.
        std::string url = sign_locked("/files/" + m->id + "/" + (type == "proxy" ? "proxy" : "original"));
        reply_json(res, 200,
                   nlohmann::ordered_json{{"data", {{"download_url", url}, {"filename", name}}}, {"message", "OK"}});
        return;
    }
    reply_message(res, 404, "File not found in this share");
}

void FakeService::on_file(const httplib::Request& req, httplib::Response& res) {
    // The signature is tied to the exact id and kind, so an upload URL cannot be reused to fetch
    // media and vice versa.
    std::string id = req.matches[1];
    std::string kind = req.matches[2];
    // The ranges are answered below; httplib's own handling would apply them
    // a second time and gets requests past the end wrong.
    const_cast<httplib::Request&>(req).ranges.clear();

    // The bytes are copied into shared ownership under the lock so the body providers below can
    // keep reading them after the lock is released and even if the media list changes.
    std::shared_ptr<std::string> bytes;
    std::optional<std::filesystem::path> file;
    std::uint64_t size = 0;
    std::string content_type = "application/octet-stream";
    // The file's version as the service names it (ETag, Last-Modified).
    std::string etag;
    std::string last_modified;
    // A snapshot of the configuration taken under the lock, so the rest of the response uses
    // consistent settings without holding it.
    FakeServiceConfig config;
    {
        std::lock_guard guard(mutex_);
        config = config_;
        if (!signature_valid_locked(req, "/files/" + id + "/" + kind)) {
            res.status = 403;
            res.set_content("<Error><Code>AccessDenied</Code></Error>", "application/xml");
            return;
        }
        // Completed uploads are served raw: no ETag, Last-Modified or stored MIME type, so the
        // validator headers below are skipped for them.
        if (kind == "upload") {
            auto it = uploads_.find(id);
            if (it == uploads_.end() || !it->second.completed) {
                reply_message(res, 404, "Not found");
                return;
            }
            bytes = std::make_shared<std::string>(it->second.content);
        } else {
            auto m = std::find_if(media_.begin(), media_.end(), [&](const FakeMedia& x) { return x.id == id; });
            if (m == media_.end()) {
                reply_message(res, 404, "Not found");
                return;
            }
            content_type = m->mimetype;
            // The quoted ETag combines a hash of id and kind with the version number, so original
            // and proxy differ and each new version changes it.
            etag = "\"" + fnv_hex(m->id + "/" + kind) + "-v" + std::to_string(m->version) + "\"";
            last_modified = http_date(kFileEpoch + 60 * m->version);
            if (kind == "proxy") {
                bytes = std::make_shared<std::string>(m->proxy_content);
            } else if (m->content_file) {
                // File-backed media is only recorded here; its size is read and the file is opened
                // after the lock, at response time.
                file = m->content_file;
            } else {
                bytes = std::make_shared<std::string>(m->content);
            }
        }
    }
    if (file) {
        std::error_code ec;
        size = std::filesystem::file_size(*file, ec);
        if (ec) {
            reply_message(res, 500, "Cannot read the stored file");
            return;
        }
    } else {
        size = bytes->size();
    }

    if (config.send_etag && !etag.empty()) res.set_header("ETag", etag);
    if (config.send_last_modified && !last_modified.empty()) res.set_header("Last-Modified", last_modified);
    // If-Range names the version the client holds: for another version the
    // whole file is sent instead of the range.
    bool same_version = true;
    // A quoted value is compared as an ETag, anything else as a date; if the service is configured
    // not to send that validator, the comparison fails and the whole file is sent.
    if (req.has_header("If-Range") && config.honour_if_range) {
        auto held = req.get_header_value("If-Range");
        same_version = held.starts_with("\"") ? config.send_etag && held == etag
                                              : config.send_last_modified && held == last_modified;
    }

    // Defaults to the whole file, which is what a request with no usable Range gets.
    ByteRange range{0, size == 0 ? 0 : size - 1};
    res.status = 200;
    // Ranges are skipped entirely when the service is set to ignore them or If-Range names another
    // version, giving a plain 200 with the full body.
    if (req.has_header("Range") && !config.ignore_range && same_version) {
        switch (parse_range(req.get_header_value("Range"), size, range)) {
            case RangeOutcome::Whole:
                range = {0, size == 0 ? 0 : size - 1};
                break;
            case RangeOutcome::Unsatisfiable:
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                res.set_content("", "text/plain");
                return;
            case RangeOutcome::Partial:
                res.status = 206;
                // For a 1000-byte file and "bytes=500-" this sends "bytes 500-999/1000".
                res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                    std::to_string(range.last) + "/" + std::to_string(size));
                break;
        }
    }
    res.set_header("Accept-Ranges", "bytes");
    // Span length with inclusive ends: 500-999 gives 500 bytes; an empty file gives 0 even though
    // the range reads {0, 0}.
    std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
    if (length == 0) {
        res.set_content("", content_type);
        return;
    }
    // Either fault sends only half the body: a length of 1000 stops after 500 bytes.
    std::uint64_t cut = t_truncate || t_short_unsized ? length / 2 : length;
    // The one-shot fault flags are consumed here so they affect only this response.
    t_truncate = false;  // handled here, not by the generic body cut
    const bool unsized = t_short_unsized;
    t_short_unsized = false;
    // Where a HoldBody fault stops the body; past the end it never does.
    auto hold_at = std::make_shared<std::optional<std::uint64_t>>(t_hold_after);
    const std::uint64_t hold_releases = t_hold_releases;
    t_hold_after.reset();
    // Bodies are written in pieces of the configured size, 256 KiB when none is set, so the delay
    // and hold faults have boundaries to act on.
    std::size_t piece = config.download_piece > 0 ? config.download_piece : 256 * 1024;
    auto delay = config.download_piece_delay;
    // One stream per response, shared by every call of the provider below.
    auto stream = file ? std::make_shared<std::ifstream>(*file, std::ios::binary) : nullptr;
    std::uint64_t first = range.first;
    // Only in-memory bodies take this path; a file-backed body with the same fault falls through
    // to the sized provider, whose cut still halves it.
    if (unsized && bytes) {
        // No Content-Length: the body ends where the connection closes.
        res.set_content_provider(content_type, [bytes, first, cut](size_t offset, httplib::DataSink& sink) {
            if (offset >= cut) return false;  // the connection closes here
            // Writes everything up to the cut in one call, then the next call ends the response.
            sink.write(bytes->data() + first + offset, static_cast<size_t>(cut - offset));
            return true;
        });
        return;
    }
    if (config.chunked_bodies && bytes) {
        // No Content-Length: the body ends with its last chunk.
        res.set_chunked_content_provider(content_type, [bytes, first, length](size_t offset, httplib::DataSink& sink) {
            if (offset < length) {
                sink.write(bytes->data() + first + offset, static_cast<size_t>(length - offset));
            } else {
                sink.done();
            }
            return true;
        });
        return;
    }
    // The declared length is the full span, so stopping at the cut leaves the client with fewer
    // bytes than Content-Length promised.
    res.set_content_provider(
        static_cast<size_t>(length), content_type,
        [this, bytes, stream, first, cut, piece, delay, hold_at, hold_releases](size_t offset, size_t,
                                                                               httplib::DataSink& sink) {
            if (offset >= cut) return false;  // cut off: the connection closes early
            // When the body reaches the hold point the hold happens once, with the configured
            // release count, and is then cleared.
            if (*hold_at && offset >= **hold_at) {
                hold_at->reset();
                hold(hold_releases);
            } else if (offset > 0 && delay.count() > 0) {
                sleep_unless_stopping(delay);
            }
            // A stopping service ends the body at once instead of writing further pieces.
            if (stopping_) return false;
            // A piece never runs past a pending hold point: with 256 KiB pieces and a hold at 100,
            // the first call writes 100 bytes and the next call, at offset 100, holds.
            std::uint64_t until = *hold_at && **hold_at > offset ? std::min(cut, **hold_at) : cut;
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, until - offset));
            if (stream) {
                std::string buffer(n, '\0');
                // The provider is called with absolute offsets into the span, so the stream is
                // repositioned every time rather than relying on where the last read stopped.
                stream->seekg(static_cast<std::streamoff>(first + offset));
                stream->read(buffer.data(), static_cast<std::streamsize>(n));
                // Only the bytes actually read are written, so a file that shrank since it was
                // sized yields a short piece.
                sink.write(buffer.data(), static_cast<size_t>(stream->gcount()));
            } else {
                sink.write(bytes->data() + first + offset, n);
            }
            return true;
        });
}

}  // namespace test_support
