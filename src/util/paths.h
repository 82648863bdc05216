#pragma once
// The user's folders, following the XDG base-directory rules, and the folder
// of the running executable.
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "util/result.h"

namespace util::paths {

inline constexpr const char* kAppIdentifier = "com.vantaclip.proxy";
inline constexpr const char* kConfigFolderName = "vantaclip-proxy-client";

// The user's home folder: $HOME, else the user entry's; none when neither is
// an absolute path.
std::optional<std::filesystem::path> home_dir();
// $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> user_data_dir();
// $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> user_config_dir();
// $XDG_CACHE_HOME, else ~/.cache.
std::optional<std::filesystem::path> user_cache_dir();
// The folder holding the running executable (from /proc/self/exe).
std::optional<std::filesystem::path> executable_dir();

// Creates the folder and each missing folder above it with mode 0700 (the
// program's own data; a missing XDG base folder is made private too).
// Folders that exist are left as they are. An error names what failed.
std::error_code create_private_dirs(const std::filesystem::path& folder);

// A folder or file the agent is told to write into or read from is named by
// an absolute path: a relative one ("", ".", "..", "sub") would follow the
// working folder of the process, wherever it was started. Fails with kind
// invalid_argument, "{what} is not an absolute path: {path}", or "{what} is
// empty: an absolute path is needed" for an empty text.
util::Status require_absolute(std::string_view path, std::string_view what);

}  // namespace util::paths
