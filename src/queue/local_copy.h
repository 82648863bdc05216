#pragma once
// The local copy of a job's proxy, beside its source or in a folder the user
// chose. The copy never takes the place of a file the job did not write: its
// name is created exclusively (never through a link), and a taken name gives
// the next free "{stem}_proxy (2).mp4", "(3)", ... as downloads do.
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/file_version.h"
#include "util/result.h"

namespace queue::local_copy {

// A copy as the job wrote it: where it is, and its version then.
struct Copy {
    std::filesystem::path path;
    util::FileVersion version;
};

// Copies the proxy into the folder as `name`, or as the first of its
// numbered names that is free, and answers where the copy is. `own` is the
// job's earlier copy (as its row recorded it): it is written again in place
// (the one file the job may replace) only while it is a plain file in that
// folder with the version the job wrote; a file the user put there since
// keeps its bytes, and so does one the row recorded without its version.
// The folder is never created. A copy of ours that fails half-way is
// removed. Errors have kind io and read "{path}: {system's text}".
util::Result<Copy> copy_proxy(const std::filesystem::path& proxy, const std::filesystem::path& folder,
                              std::string_view name, const std::optional<Copy>& own);

}  // namespace queue::local_copy
