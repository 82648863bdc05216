/*
 * Keeps one refresh token across the secret store and a private fall-back file, and pulls refresh
 * tokens out of Set-Cookie headers. Every public member of TokenStore takes mutex_, and get_locked
 * does the shared read so that has() can reuse it while already holding the lock. known_ caches
 * whether a token exists. Reads, removals and a store into the keyring set it; a store that falls
 * back to the file clears it, so the next has() reads again.
 */
#include "auth/token_store.h"

#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace auth {

namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::auth"); }

constexpr std::string_view kCookiePrefix = "refresh_token=";

// The file's token: UTF-8 text, trimmed, not empty.
std::optional<std::string> read_token_file(const std::filesystem::path& path) {
    // A read failure, invalid UTF-8 or a file of white space alone each give none, so such a file
    // reads as no token.
    auto content = util::private_file::read(path);
    if (!content || !util::text::is_valid_utf8(*content)) return std::nullopt;
    auto trimmed = util::text::trim(*content, util::text::kWhiteSpace);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Takes the value up to the first ';' of a cookie whose text starts with "refresh_token=":
// "refresh_token=abc; Path=/; HttpOnly" gives "abc". The name must be at the very start and match
// case exactly.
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

TokenStore::TokenStore() : TokenStore(std::make_shared<LibsecretStore>(), get_refresh_token_file_path()) {}

TokenStore::TokenStore(std::shared_ptr<SecretStore> secrets, std::optional<std::filesystem::path> file,
                       util::private_file::StopAfter stop_file_write)
    : secrets_(std::move(secrets)), file_(std::move(file)), stop_file_write_(std::move(stop_file_write)) {}

std::optional<std::string> TokenStore::get() {
    std::lock_guard lock(mutex_);
    return get_locked();
}

// With a keyring token and no file, the keyring token is returned; with neither, none. A file
// token wins whenever it is present. keyring_answers is true when open and get both succeed, even
// for an empty entry. Only then is the file token copied into the keyring and the file removed. If
// set or remove fails, the file stays and is read again next time.
std::optional<std::string> TokenStore::get_locked() {
    bool keyring_answers = false;
    std::optional<std::string> from_keyring;
    if (secrets_->open()) {
        auto secret = secrets_->get();
        keyring_answers = secret.has_value();
        if (secret && *secret) from_keyring = **secret;
    }
    std::optional<std::string> from_file = file_ ? read_token_file(*file_) : std::nullopt;

    if (!from_file) {
        known_ = from_keyring.has_value();
        if (from_keyring) {
            logger()->debug("Retrieved refresh token from keyring");
            return from_keyring;
        }
        logger()->warn("No refresh token found in keyring or file fallback");
        return std::nullopt;
    }
    known_ = true;
    // The file is only written when the keyring did not take a token and is
    // removed once it does, so a file holds the newest token, even when an
    // older one is still in the keyring. Move it there once the keyring answers.
    if (from_keyring) {
        logger()->info("Refresh token file fallback is newer than the keyring entry");
    } else {
        logger()->info("Retrieved refresh token from file fallback");
        logger()->info("Retrieved refresh token from file fallback (keyring unavailable)");
    }
    if (keyring_answers && secrets_->set(*from_file) && util::private_file::remove(*file_)) {
        logger()->info("Removed refresh token file fallback (the keyring holds the token)");
    }
    return from_file;
}

bool TokenStore::has() {
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        // Reads only when known_ is empty, that is on the first call or after a store that went to
        // the file; that read also sets known_ again.
        found = known_ ? *known_ : get_locked().has_value();
    }
    logger()->info("Refresh token stored: {}", found);
    return found;
}

void TokenStore::store(std::string_view token) {
    std::lock_guard lock(mutex_);
    logger()->info("Attempting to store refresh token (length: {} chars)", token.size());
    bool in_keyring = false;
    // A failed open skips both set and remove, so an older keyring token can stay, and get then
    // relies on the file written below winning.
    if (auto opened = secrets_->open(); !opened) {
        logger()->warn("Failed to create keyring entry: {}", opened.error().message);
    } else if (auto stored = secrets_->set(token); !stored) {
        logger()->warn("Failed to store refresh token in keyring: {}", stored.error().message);
        // An older token left in the keyring would be read before the file.
        (void)secrets_->remove();
    } else {
        logger()->info("Refresh token stored in keyring");
        in_keyring = true;
    }

    if (in_keyring) {
        known_ = true;
        // The keyring holds it: a copy on disk would only be a second place
        // to steal it from.
        if (file_ && util::private_file::remove(*file_)) {
            logger()->info("Removed refresh token file fallback (the keyring holds the token)");
        }
        return;
    }
    // Not known until read again: the file may not take it either.
    known_.reset();
    // With no file path the token is kept nowhere; store still returns normally and only the log
    // tells.
    if (!file_) {
        logger()->warn("Failed to store refresh token to file fallback: {}", "Could not determine data directory");
        return;
    }
    // stop_file_write_ is passed through so that a test can stop the replacement part-way.
    if (auto written = util::private_file::replace(*file_, token, stop_file_write_); !written) {
        logger()->warn("Failed to store refresh token to file fallback: {}", written.error().message);
        return;
    }
    logger()->info("Refresh token stored to file fallback: \"{}\"", file_->string());
}

// With the default 5-second time-out: (1 + 1) × 3 × 5 s = 30 s.
std::chrono::milliseconds TokenStore::call_limit() const {
    constexpr int kSecretCallsPerCall = 3;  // get: open, get, set; store: open, set, remove
    constexpr int kCallsWaitedFor = 1;      // the other thread's call in progress
    return (1 + kCallsWaitedFor) * kSecretCallsPerCall * secrets_->call_limit();
}

void TokenStore::remove() {
    std::lock_guard lock(mutex_);
    // The result of each removal is ignored and known_ becomes false regardless, so has() answers
    // false until something is stored or read again.
    if (secrets_->open()) (void)secrets_->remove();
    if (file_) (void)util::private_file::remove(*file_);
    known_ = false;
    logger()->info("Signed out, refresh token deleted");
}

std::optional<std::string> extract_refresh_token_from_headers(const http::Headers& headers) {
    auto values = headers.get_all("set-cookie");
    logger()->info("Response has {} Set-Cookie headers", values.size());
    // Values that fail http::is_header_text are skipped, and the first matching cookie wins, so
    // later rotations in the same reply are ignored here.
    for (const auto& value : values) {
        if (!http::is_header_text(value)) continue;
        logger()->debug("Set-Cookie: {}", value.size());
        if (auto token = refresh_cookie_value(value)) {
            logger()->info("Extracted refresh token from Set-Cookie header");
            return token;
        }
    }
    logger()->warn("No refresh_token found in Set-Cookie headers");
    return std::nullopt;
}

// Logs nothing, and returns an empty vector when no cookie matches.
std::vector<std::string> rotated_refresh_tokens(const http::Headers& headers) {
    std::vector<std::string> tokens;
    for (const auto& value : headers.get_all("set-cookie")) {
        if (!http::is_header_text(value)) continue;
        if (auto token = refresh_cookie_value(value)) tokens.push_back(std::move(*token));
    }
    return tokens;
}

}  // namespace auth
