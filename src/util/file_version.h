#pragma once
// What tells one version of a file from another: its size and its
// modification time, with the nanoseconds the file system keeps. A rewrite
// that keeps the size within one tick of the file system's clock is not
// told apart.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace util {

struct FileVersion {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // since the epoch

    bool operator==(const FileVersion&) const = default;
};

FileVersion file_version_of(const struct stat& st);

// The version of the regular file at `path` (links followed). A missing
// file, a folder or anything but a regular file is an error of kind io
// worded by the system ("No such file or directory").
util::Result<FileVersion> file_version(const std::filesystem::path& path);

}  // namespace util
