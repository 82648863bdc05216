#include "auth/token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace auth {

namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::auth"); }

constexpr std::string_view kCookiePrefix = "refresh_token=";

std::string os_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

std::string_view trim_white_space(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Creates the folder and any missing parents, each 0700, and makes sure the
// folder itself is a real directory (not a link) private to the user.
util::Result<int> open_private_folder(const std::filesystem::path& folder) {
    if (auto ec = util::paths::create_private_dirs(folder)) {
        return util::fail("Cannot create folder: {}", ec.message());
    }
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return util::fail(os_error("Cannot open folder"));
    if (::fchmod(fd, 0700) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return util::fail(os_error("Cannot restrict folder"));
    }
    return fd;
}

util::Status write_token_file(const std::filesystem::path& path, std::string_view token) {
    auto folder = open_private_folder(path.parent_path());
    if (!folder) return std::unexpected(folder.error());
    int fd = ::openat(*folder, path.filename().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    int saved = errno;
    ::close(*folder);
    errno = saved;
    if (fd < 0) return util::fail(os_error("Cannot open file"));
    // An older file may have been created with wider rights.
    if (::fchmod(fd, 0600) != 0) {
        saved = errno;
        ::close(fd);
        errno = saved;
        return util::fail(os_error("Cannot restrict file"));
    }
    std::size_t written = 0;
    while (written < token.size()) {
        ssize_t n = ::write(fd, token.data() + written, token.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            saved = errno;
            ::close(fd);
            errno = saved;
            return util::fail(os_error("Cannot write file"));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return util::fail(os_error("Cannot write file"));
    return {};
}

std::optional<std::string> read_token_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!util::text::is_valid_utf8(content)) return std::nullopt;
    auto trimmed = trim_white_space(content);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

void remove_token_file() {
    auto path = get_refresh_token_file_path();
    if (!path) return;
    if (::unlink(path->c_str()) == 0) logger()->info("Removed refresh token file fallback (the keyring holds the token)");
}

bool is_header_text(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

std::optional<std::string> refresh_cookie_value(std::string_view value) {
    if (value.size() < kCookiePrefix.size() || !value.starts_with(kCookiePrefix)) return std::nullopt;
    auto rest = value.substr(kCookiePrefix.size());
    return std::string(rest.substr(0, rest.find(';')));
}

}  // namespace

std::optional<std::filesystem::path> get_refresh_token_file_path() {
    auto config = util::paths::user_config_dir();
    if (!config) return std::nullopt;
    return *config / util::paths::kConfigFolderName / ".refresh_token";
}

std::optional<std::string> get_refresh_token() {
    auto store = secret_store();
    bool keyring_answers = false;
    std::optional<std::string> from_keyring;
    if (store->open()) {
        auto secret = store->get();
        keyring_answers = secret.has_value();
        if (secret && *secret) from_keyring = **secret;
    }
    auto path = get_refresh_token_file_path();
    std::optional<std::string> from_file = path ? read_token_file(*path) : std::nullopt;

    if (!from_file) {
        if (from_keyring) {
            logger()->debug("Retrieved refresh token from keyring");
            return from_keyring;
        }
        logger()->warn("No refresh token found in keyring or file fallback");
        return std::nullopt;
    }
    // The file is only written when the keyring did not take a token and is
    // removed once it does, so a file holds the newest token, even when an
    // older one is still in the keyring. Move it there once the keyring answers.
    if (from_keyring) {
        logger()->info("Refresh token file fallback is newer than the keyring entry");
    } else {
        logger()->info("Retrieved refresh token from file fallback");
        logger()->info("Retrieved refresh token from file fallback (keyring unavailable)");
    }
    if (keyring_answers && store->set(*from_file)) remove_token_file();
    return from_file;
}

bool has_refresh_token() {
    bool found = get_refresh_token().has_value();
    logger()->info("Refresh token stored: {}", found);
    return found;
}

util::Status store_refresh_token(std::string_view token) {
    logger()->info("Attempting to store refresh token (length: {} chars)", token.size());
    auto store = secret_store();
    bool in_keyring = false;
    if (auto opened = store->open(); !opened) {
        logger()->warn("Failed to create keyring entry: {}", opened.error().message);
    } else if (auto stored = store->set(token); !stored) {
        logger()->warn("Failed to store refresh token in keyring: {}", stored.error().message);
        // An older token left in the keyring would be read before the file.
        (void)store->remove();
    } else {
        logger()->info("Refresh token stored in keyring");
        in_keyring = true;
    }

    if (in_keyring) {
        // The keyring holds it: a copy on disk would only be a second place
        // to steal it from.
        remove_token_file();
        return {};
    }
    auto path = get_refresh_token_file_path();
    if (!path) {
        logger()->warn("Failed to store refresh token to file fallback: {}", "Could not determine data directory");
        return {};
    }
    if (auto written = write_token_file(*path, token); !written) {
        logger()->warn("Failed to store refresh token to file fallback: {}", written.error().message);
        return {};
    }
    logger()->info("Refresh token stored to file fallback: \"{}\"", path->string());
    return {};
}

util::Status sign_out() {
    auto store = secret_store();
    if (store->open()) (void)store->remove();
    if (auto path = get_refresh_token_file_path()) ::unlink(path->c_str());
    logger()->info("Signed out, refresh token deleted");
    return {};
}

std::optional<std::string> extract_refresh_token_from_headers(const http::Headers& headers) {
    auto values = headers.get_all("set-cookie");
    logger()->info("Response has {} Set-Cookie headers", values.size());
    for (const auto& value : values) {
        if (!is_header_text(value)) continue;
        logger()->debug("Set-Cookie: {}", value.size());
        if (auto token = refresh_cookie_value(value)) {
            logger()->info("Extracted refresh token from Set-Cookie header");
            return token;
        }
    }
    logger()->warn("No refresh_token found in Set-Cookie headers");
    return std::nullopt;
}

std::vector<std::string> rotated_refresh_tokens(const http::Headers& headers) {
    std::vector<std::string> tokens;
    for (const auto& value : headers.get_all("set-cookie")) {
        if (!is_header_text(value)) continue;
        if (auto token = refresh_cookie_value(value)) tokens.push_back(std::move(*token));
    }
    return tokens;
}

std::optional<std::string> TokenStore::get() {
    std::lock_guard lock(mutex_);
    return get_refresh_token();
}

bool TokenStore::has() {
    std::lock_guard lock(mutex_);
    return has_refresh_token();
}

void TokenStore::store(std::string_view token) {
    std::lock_guard lock(mutex_);
    (void)store_refresh_token(token);
}

void TokenStore::remove() {
    std::lock_guard lock(mutex_);
    (void)sign_out();
}

}  // namespace auth
