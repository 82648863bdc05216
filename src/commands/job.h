#pragma once
// Per-job commands and the address of the service's web application.
#include <string>
#include <string_view>

namespace commands::job {

// The web application's base address for an API endpoint: a local
// development API (port 8080 on the loopback host) maps to port 3000 without
// "/api"; "://api." becomes "://app."; otherwise the endpoint without
// trailing "/".
std::string get_web_app_url(std::string_view api_endpoint);

}  // namespace commands::job
