#include "service/refresh.h"

namespace service {

http::Request refresh_request(std::string_view base_url, std::string_view refresh_token) {
    auto request = http::Request::post(std::string(base_url) + "/api/auth/refresh");
    request.header("Cookie", "refresh_token=" + std::string(refresh_token));
    // Another origin would get no cookie, yet its answer would be taken as
    // our new bearer token: such a redirect fails the refresh.
    request.redirects_within_origin_only();
    return request;
}

}  // namespace service
