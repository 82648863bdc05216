#pragma once
// Files only the user may read (the refresh-token fall-back), replaced so
// that a crash or a kill at any moment leaves either the old content or the
// new one whole, never an empty or half-written file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util::private_file {

// The steps of replace(), in order.
enum class Step {
    TemporaryCreated,  // the temporary file exists, empty
    PartWritten,       // half of the content is in the temporary file
    Written,           // all of it
    Synced,            // the temporary file is on disk
    Renamed,           // the file holds the new content
};

// Answering true abandons replace() right after that step, as a process
// killed there would (tests only).
using StopAfter = std::function<bool(Step)>;

// Writes `content` to "{file}.tmp" beside the file (created 0600, never
// through a link), fsyncs it, renames it over the file and fsyncs the
// folder. The folder and missing folders above it are created 0700 and the
// folder itself is made 0700. Errors read "Cannot ...: {system's text}".
util::Status replace(const std::filesystem::path& file, std::string_view content, const StopAfter& stop_after = {});

// The file's bytes, never through a link; none when it cannot be read.
std::optional<std::string> read(const std::filesystem::path& file);

// Removes the file and a temporary file a broken replace() left beside it.
// True when the file itself was there.
bool remove(const std::filesystem::path& file);

}  // namespace util::private_file
