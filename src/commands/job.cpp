#include "commands/job.h"

#include <array>

#include "http/url.h"

namespace commands::job {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool is_development_api(std::string_view endpoint) {
    constexpr std::array kAddresses{"localhost:8080", "127.0.0.1:8080", "[::1]:8080"};
    for (std::string_view address : kAddresses) {
        if (endpoint.find(address) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::string get_web_app_url(std::string_view api_endpoint) {
    std::string endpoint(api_endpoint);
    if (is_development_api(endpoint)) return replace_all(replace_all(endpoint, ":8080", ":3000"), "/api", "");
    if (endpoint.find("://api.") != std::string::npos) return replace_all(endpoint, "://api.", "://app.");
    return http::trim_trailing_slashes(endpoint);
}

}  // namespace commands::job
