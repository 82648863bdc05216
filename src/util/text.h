#pragma once
// Text helpers shared by the records: UTF-8 checks, Unicode lower-casing and
// the file-name rules of the queue.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace util::text {

bool is_valid_utf8(std::string_view text);
// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
// Lower-cases by the Unicode rules.
std::string to_lower(std::string_view text);

// A path's native bytes as UTF-8 text, or none when they are not valid UTF-8.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);
// The last component of a path as text, or none when the path has none (as
// "/" or "..") or it is not valid UTF-8.
std::optional<std::string> file_name(const std::filesystem::path& path);
// The last component without its last extension: clip.mov → clip,
// a.tar.gz → a.tar, .bashrc → .bashrc, name → name. None as for file_name.
std::optional<std::string> file_stem(const std::filesystem::path& path);

}  // namespace util::text
