#pragma once
// What the service's plan of an upload and a job's stored upload session
// tell before a byte of the file is sent: whether the parts fit the file,
// whether the stored session belongs to the file as it is now, with which
// part size it was cut, and whether all that was left of it was the
// completion.
#include <cstdint>
#include <optional>
#include <vector>

#include "records/job.h"
#include "upload/messages.h"
#include "util/file_version.h"
#include "util/result.h"

namespace upload::multipart {

// a * b, or the largest value when that does not fit 64 bits.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

// How many parts of chunk_size bytes a file of file_size bytes takes (the
// last one may be short).
std::uint64_t parts_for(std::uint64_t file_size, std::uint64_t chunk_size);

// Whether totalChunks parts of chunk_size bytes cover the file exactly (an
// empty file is one empty part or none).
bool plan_fits(std::uint64_t file_size, std::uint64_t chunk_size, std::uint64_t total_parts);

// A part size the service chose that no part may have (0, or above
// kMaxChunkSize) is refused, in the service's own terms.
util::Status check_chunk_size(std::uint64_t chunk_size);

// A part number outside the upload's 1..total_parts is refused; the second
// form checks every URL of a batch.
util::Status check_part_number(std::uint64_t part_number, std::uint64_t total_parts);
util::Status check_part_numbers(const std::vector<PresignedUrl>& urls, std::uint64_t total_parts);

// Whether the stored upload was started from another version of the file
// than the one on disk now. Progress stored before the modification time
// was kept tells the size only; before the status-change time was kept,
// the size and the modification time.
bool is_other_version(const std::optional<records::UploadProgress>& progress, const util::FileVersion& now);

// The part size the stored upload's parts are cut with, when the stored
// progress belongs to a file of this size and agrees with itself
// (uploaded_bytes is the number of confirmed parts times the part size).
// Progress stored before the part size was kept tells it only through
// uploaded_bytes, so only once a part was confirmed.
std::optional<std::uint64_t> stored_chunk_size(const std::optional<records::UploadProgress>& progress,
                                               std::uint64_t file_size);

// Whether the stored progress holds every part of its upload confirmed,
// with the object key the service gave at the start: all that was left
// was the completion (and the media record).
bool all_parts_confirmed(const std::optional<records::UploadProgress>& progress, std::uint64_t file_size);

// Whether the service's refusal to resume an upload may say that it had
// completed it (a stop while the completion was on its way). The service
// tells that only in its words ("Upload already completed", 400); the
// status says the request was refused as it stands (400 or 409), not that
// the upload is gone (404), forbidden (403) or the service unwell (5xx).
bool refused_as_it_stands(const util::Error& error);

}  // namespace upload::multipart
