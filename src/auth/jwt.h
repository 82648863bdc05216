#pragma once
// The remaining lifetime of a bearer token, read from its JWT "exp" claim.
#include <cstdint>
#include <optional>
#include <string_view>

namespace auth {

// Seconds from now until the token's "exp" (negative once expired), or none
// when the token is not three "."-separated parts whose middle part is
// unpadded base64url of a JSON object with an integer "exp".
std::optional<std::int64_t> get_jwt_seconds_until_expiry(std::string_view token);

// The same against a given current time in seconds since the epoch.
std::optional<std::int64_t> jwt_seconds_until_expiry_at(std::string_view token, std::int64_t now_seconds);

}  // namespace auth
