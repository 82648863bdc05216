#pragma once
// The refresh token on this machine. It is kept in the platform secret store
// and, only when that store does not take it, in a fall-back file readable
// by the user alone ($XDG_CONFIG_HOME/vantaclip-proxy-client/.refresh_token,
// folder 0700, file 0600, never through a symbolic link). A stale file is
// removed as soon as the secret store holds the token. Reading asks the
// secret store first and then the file.
//
// None of these functions reports a failure to its caller: the readers answer
// none and storing and deleting answer success; the log says why. No token
// value ever reaches the log.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt.h"
#include "auth/secret_store.h"
#include "http/headers.h"
#include "util/result.h"

namespace auth {

std::optional<std::string> get_refresh_token();
// Whether get_refresh_token finds a token.
bool has_refresh_token();
// Always succeeds.
util::Status store_refresh_token(std::string_view token);
// Deletes the token from the secret store and the file; always succeeds.
util::Status sign_out();
// $XDG_CONFIG_HOME/vantaclip-proxy-client/.refresh_token, or none when no
// configuration folder is known.
std::optional<std::filesystem::path> get_refresh_token_file_path();

// The first "refresh_token=" cookie among the reply's Set-Cookie values, as
// sign-in keeps it; none (with a warning) when there is none.
std::optional<std::string> extract_refresh_token_from_headers(const http::Headers& headers);
// Every "refresh_token=" cookie among the Set-Cookie values, in header order,
// as a refresh rotation stores them (so the last one stays stored).
std::vector<std::string> rotated_refresh_tokens(const http::Headers& headers);

// The refresh-token store as one object owned by the application state and
// handed to whoever needs it. Its lock covers every read-move-write, so a
// read that moves the file copy into the secret store cannot interleave with
// a store or a removal and lose the newest token.
class TokenStore {
public:
    TokenStore() = default;
    TokenStore(const TokenStore&) = delete;
    TokenStore& operator=(const TokenStore&) = delete;

    std::optional<std::string> get();
    bool has();
    // Always succeeds (the log says why a place did not take it).
    void store(std::string_view token);
    // Deletes the token everywhere (sign-out).
    void remove();

private:
    std::mutex mutex_;
};

}  // namespace auth
