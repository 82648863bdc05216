/*
 * Finds the user's home, XDG data, config and cache folders and the executable's folder, and
 * creates private folder chains. Each XDG folder comes from its variable when that holds an
 * absolute path, else from home_dir() plus a fixed suffix, so it is none only when the variable is
 * unusable and no home is found.
 */
#include "util/paths.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace util::paths {
namespace {

// With XDG_DATA_HOME unset and HOME=/home/u, user_data_dir() gives /home/u/.local/share.
std::optional<std::filesystem::path> xdg(const char* variable, const char* fallback) {
    // Relative values are invalid by the XDG rules and are ignored.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value);
    }
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / fallback;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    // Only an absolute home: a relative one would follow the working folder.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home);
    }
    // The password entry is used when HOME is unset or relative; its folder must be absolute too,
    // or the answer is none.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr &&
                                                   entry->pw_dir[0] == '/') {
        return std::filesystem::path(entry->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> user_data_dir() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> user_config_dir() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> user_cache_dir() { return xdg("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> executable_dir() {
    std::error_code ec;
    // Any error reading the link gives none.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

std::error_code create_private_dirs(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    // Each prefix is made in turn, so /a/b walks /, /a and /a/b; EEXIST is accepted at every step,
    // the root included, and folders that exist keep their mode.
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return {errno, std::generic_category()};
    }
    // The last component exists: make sure it is a folder.
    std::error_code ec;
    // mkdir also reports EEXIST when a file of that name is there, hence this check on the last
    // component.
    if (!std::filesystem::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    return ec;
}

util::Status require_absolute(std::string_view path, std::string_view what) {
    if (path.empty()) return util::fail(util::ErrorKind::invalid_argument, "{} is empty: an absolute path is needed", what);
    if (!std::filesystem::path(path).is_absolute()) {
        return util::fail(util::ErrorKind::invalid_argument, "{} is not an absolute path: {}", what, path);
    }
    return {};
}

}  // namespace util::paths
