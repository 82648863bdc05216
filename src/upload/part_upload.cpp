#include "upload/part_upload.h"

#include <algorithm>
#include <thread>

#include "http/headers.h"
#include "http/status.h"

namespace upload::multipart {
namespace {

// Six tries at most for a part: 2, 4, 8, 16 and 32 s between them.
constexpr int kMaxPartRetries = 5;

}  // namespace

util::Result<PartRange> part_range(std::uint64_t file_size, std::uint64_t part_number, std::uint64_t chunk_size) {
    if (part_number == 0) return util::fail("Part numbers count from 1");
    if (chunk_size == 0) return util::fail("The part size must not be 0");
    std::uint64_t offset = 0;
    if (__builtin_mul_overflow(part_number - 1, chunk_size, &offset)) {
        return util::fail("Part {} of {} bytes lies beyond any file", part_number, chunk_size);
    }
    if (offset >= file_size) return PartRange{offset, 0};
    return PartRange{offset, std::min(chunk_size, file_size - offset)};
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

}  // namespace upload::multipart
