/*
 * Checks, before any byte is sent, the service's multipart plan and a job's stored progress
 * against the file on disk. parts_for is the ceiling division that plan_fits and
 * all_parts_confirmed count parts with. stored_chunk_size recovers the part size from stored
 * progress, and all_parts_confirmed builds on it, so parts are counted only once the progress
 * agrees with itself. saturating_mul keeps an overflowing product from wrapping round to a small
 * value that could match a stored byte count by chance.
 */
#include "upload/plan_checks.h"

#include <algorithm>
#include <limits>
#include <set>

#include "upload/part_upload.h"

namespace upload::multipart {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    // On overflow the largest value stands in, so for example 2^40 parts of 2^30 bytes never
    // compares equal to a small uploaded_bytes.
    if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
    return out;
}

std::uint64_t parts_for(std::uint64_t file_size, std::uint64_t chunk_size) {
    // Ceiling division without adding chunk_size - 1 first, which could overflow: 10 bytes in
    // parts of 4 gives 2 + 1 = 3. chunk_size must not be 0, or this divides by zero.
    return file_size / chunk_size + (file_size % chunk_size != 0 ? 1 : 0);
}

bool plan_fits(std::uint64_t file_size, std::uint64_t chunk_size, std::uint64_t total_parts) {
    // Checked before parts_for, which would divide by zero.
    if (chunk_size == 0) return false;
    // parts_for(0, c) is 0, so without this a plan of one empty part would be refused.
    if (file_size == 0) return total_parts <= 1;
    // For 10 bytes in parts of 4 only 3 fits; 2 leaves bytes out and 4 holds an empty part.
    return total_parts == parts_for(file_size, chunk_size);
}

util::Status check_chunk_size(std::uint64_t chunk_size) {
    if (chunk_size == 0 || chunk_size > kMaxChunkSize) {
        return util::fail("The service chose an invalid part size: {} bytes", chunk_size);
    }
    return {};
}

util::Status check_part_number(std::uint64_t part_number, std::uint64_t total_parts) {
    // Parts count from 1, as part_range requires.
    if (part_number == 0 || part_number > total_parts) {
        return util::fail("The service sent part number {}, outside the upload's {} parts", part_number, total_parts);
    }
    return {};
}

util::Status check_part_numbers(const std::vector<PresignedUrl>& urls, std::uint64_t total_parts) {
    // The first bad number's error is returned; an empty batch passes.
    for (const auto& url : urls) {
        if (auto ok = check_part_number(url.part_number, total_parts); !ok) return ok;
    }
    return {};
}

bool is_other_version(const std::optional<records::UploadProgress>& progress, const util::FileVersion& now) {
    // Without a stored modification time nothing is compared, not even the size, and the answer is
    // false.
    if (!progress || !progress->file_modified_ns) return false;
    // When changed_ns is unset, is_same_version compares only the size and the modification time.
    const util::FileVersion kept{progress->total_bytes, *progress->file_modified_ns, progress->file_changed_ns};
    return !util::is_same_version(kept, now);
}

std::optional<std::uint64_t> stored_chunk_size(const std::optional<records::UploadProgress>& progress,
                                               std::uint64_t file_size) {
    // Progress kept for another file size gives no part size.
    if (!progress || progress->total_bytes != file_size) return std::nullopt;
    const std::uint64_t parts = progress->completed_parts.size();
    if (progress->chunk_size) {
        // Three confirmed parts of 4 MiB must show 12 MiB uploaded; any other total makes the
        // stored size unusable.
        if (saturating_mul(parts, *progress->chunk_size) != progress->uploaded_bytes) return std::nullopt;
        return progress->chunk_size;
    }
    // Without a stored size it is uploaded_bytes / parts when that divides evenly: 12 MiB over 3
    // parts gives 4 MiB, 13 bytes over 3 parts gives none.
    if (parts == 0 || progress->uploaded_bytes == 0 || progress->uploaded_bytes % parts != 0) return std::nullopt;
    return progress->uploaded_bytes / parts;
}

bool all_parts_confirmed(const std::optional<records::UploadProgress>& progress, std::uint64_t file_size) {
    if (!progress || !progress->object_key || progress->object_key->empty()) return false;
    auto chunk = stored_chunk_size(progress, file_size);
    // A stored part size of 0 would make parts_for divide by zero.
    if (!chunk || *chunk == 0) return false;
    // At least 1, so an empty file counts as one part.
    const std::uint64_t total = std::max<std::uint64_t>(1, parts_for(file_size, *chunk));
    // The set drops duplicate part numbers. When it holds total distinct numbers with smallest 1
    // and largest total, it is exactly 1..total; the size test runs first, so the set is never
    // empty when begin and rbegin are read.
    std::set<std::uint64_t> parts(progress->completed_parts.begin(), progress->completed_parts.end());
    return parts.size() == total && *parts.begin() == 1 && *parts.rbegin() == total;
}

bool refused_as_it_stands(const util::Error& error) {
    // Only service-status errors count; a failed send or timeout never says the upload was
    // completed.
    return error.is(util::ErrorKind::service_status) && (error.status == 400 || error.status == 409);
}

}  // namespace upload::multipart
