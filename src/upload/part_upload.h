#pragma once
// One part of a multipart upload on its way to its presigned URL: where the
// part lies in the file, and its PUT straight from the file with the
// retries a store's hiccups call for.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "http/client.h"
#include "util/result.h"

namespace upload::multipart {

// What tests and benchmarks may change; the defaults are the product's.
struct UploadTuning {
    // A part's n-th retry waits retry_base * 2^n: 2, 4, 8, 16, 32 s.
    std::chrono::milliseconds retry_base{std::chrono::seconds(1)};
    // Total time of each request (service call or part PUT).
    std::chrono::milliseconds request_timeout{std::chrono::seconds(300)};
    // How a retry waits; empty: the calling thread sleeps.
    std::function<void(std::chrono::milliseconds)> wait;
    // Asked while a part is being sent and while a retry waits: true (the
    // application is quitting) ends the part at once instead of after it,
    // and the upload stops as at a pause; the part is sent again on resume.
    std::function<bool()> stop_now;
};

// The largest part size accepted from the service (the storage's own limit).
inline constexpr std::uint64_t kMaxChunkSize = 5ULL * 1024 * 1024 * 1024;

// Where part n (from 1) lies in a file of file_size bytes: chunk_size bytes
// from (n - 1) * chunk_size, fewer for the last part, none past the end.
// Fails on part 0, chunk size 0 or an offset that does not fit 64 bits.
struct PartRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const PartRange&) const = default;
};
util::Result<PartRange> part_range(std::uint64_t file_size, std::uint64_t part_number, std::uint64_t chunk_size);

// Sends one part (the byte range of the file) to its presigned URL without
// credentials, with its exact Content-Length, and answers its ETag exactly
// as sent. Timeouts, failed or broken connections (reset, closed early,
// send or receive failures) and non-2xx answers are retried up to 5 times
// with growing waits. The error says what went wrong with the part ("rate
// limited", "503 Service Unavailable", the HTTP client's description) with
// its kind; the caller adds "Upload failed: ".
util::Result<std::string> upload_part_with_retry(const http::Client& client, const std::string& url,
                                                 const http::FileBody& part, const UploadTuning& tuning = {});

}  // namespace upload::multipart
