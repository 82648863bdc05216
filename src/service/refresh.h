#pragma once
// The refresh exchange every holder of a bearer token uses: POST
// {base}/api/auth/refresh with the stored refresh token as the only cookie
// and no Authorization; the reply carries a new bearer token, and its
// Set-Cookie headers may carry a rotated refresh token.
#include <string>
#include <string_view>

#include "http/client.h"
#include "json/reader.h"

namespace service {

struct RefreshResponse {
    std::string token;
};

// base_url: the service base URL without trailing "/".
http::Request refresh_request(std::string_view base_url, std::string_view refresh_token);

}  // namespace service

template <>
struct json::Record<service::RefreshResponse> {
    static constexpr std::string_view name = "RefreshResponse";
    static constexpr auto fields() { return std::tuple{json::field("token", &service::RefreshResponse::token)}; }
};
