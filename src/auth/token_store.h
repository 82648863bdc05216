#pragma once
// The refresh token on this machine. It is kept in the platform secret store
// and, only when that store does not take it, in a fall-back file readable
// by the user alone ($XDG_CONFIG_HOME/vantaclip-proxy-client/.refresh_token,
// folder 0700, file 0600, never through a symbolic link, replaced whole
// through a temporary file). A stale file is removed as soon as the secret
// store holds the token. Reading asks the secret store first and then the
// file.
//
// Nothing here reports a failure to its caller: reading answers none and
// storing and deleting succeed; the log says why. No token value ever
// reaches the log.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt.h"
#include "auth/secret_store.h"
#include "http/headers.h"
#include "util/private_file.h"
#include "util/result.h"

namespace auth {

// $XDG_CONFIG_HOME/vantaclip-proxy-client/.refresh_token, or none when no
// configuration folder is known.
std::optional<std::filesystem::path> get_refresh_token_file_path();

// The first "refresh_token=" cookie among the reply's Set-Cookie values, as
// sign-in keeps it; none (with a warning) when there is none.
std::optional<std::string> extract_refresh_token_from_headers(const http::Headers& headers);
// Every "refresh_token=" cookie among the Set-Cookie values, in header order,
// as a refresh rotation stores them (so the last one stays stored).
std::vector<std::string> rotated_refresh_tokens(const http::Headers& headers);

// The refresh-token store: one object owned by the application state and
// handed to whoever needs it. Its lock covers every read-move-write, so a
// read that moves the file copy into the secret store cannot interleave with
// a store or a removal and lose the newest token.
class TokenStore {
public:
    // The Secret Service (each call bounded by its time-out) and the file at
    // get_refresh_token_file_path().
    TokenStore();
    // `file`: none when there is no place for a fall-back file.
    // `stop_file_write` lets a test abandon the file write between steps.
    TokenStore(std::shared_ptr<SecretStore> secrets, std::optional<std::filesystem::path> file,
               util::private_file::StopAfter stop_file_write = {});
    TokenStore(const TokenStore&) = delete;
    TokenStore& operator=(const TokenStore&) = delete;

    // The token: the secret store's, unless a fall-back file holds a newer
    // one, which then moves into the secret store when it answers.
    std::optional<std::string> get();
    // Whether get() finds a token. Answered from what this store last saw
    // (every get, store and remove keeps it current); only the first call
    // reads. Logs "Refresh token stored: {}".
    bool has();
    void store(std::string_view token);
    // Deletes the token from both places (sign-out).
    void remove();

    // The longest get(), store() or remove() may take: each makes at most
    // three secret-store calls, after waiting for at most one call of
    // another thread to end (the file is local and quick).
    std::chrono::milliseconds call_limit() const;

    const std::optional<std::filesystem::path>& file() const { return file_; }

private:
    std::optional<std::string> get_locked();

    std::mutex mutex_;
    std::shared_ptr<SecretStore> secrets_;
    std::optional<std::filesystem::path> file_;
    util::private_file::StopAfter stop_file_write_;
    // The last known answer of has(); none until something was read.
    std::optional<bool> known_;
};

}  // namespace auth
