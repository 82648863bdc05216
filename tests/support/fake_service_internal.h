#pragma once
// Helpers shared by the fake service's source files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace test_support::fake {

// Set by a Truncate fault for the handler running on this thread.
extern thread_local bool t_truncate;
// Set by a ShortUnsized fault for the handler running on this thread.
extern thread_local bool t_short_unsized;
// Set by a HoldBody fault: body bytes sent before the handler's body waits.
extern thread_local std::optional<std::uint64_t> t_hold_after;
// ... and the releases made before that fault was taken.
extern thread_local std::uint64_t t_hold_releases;

std::string base64url(std::string_view bytes);
std::int64_t now_seconds();
void reply_json(httplib::Response& res, int status, const nlohmann::ordered_json& body);
void reply_message(httplib::Response& res, int status, const std::string& message);
// The request body as a JSON object; on failure res holds a 400.
std::optional<nlohmann::json> json_body(const httplib::Request& req, httplib::Response& res);
std::optional<std::string> string_member(const nlohmann::json& object, const char* key);
std::optional<std::string> cookie_value(const httplib::Request& req, const std::string& name);
std::string fnv_hex(std::string_view bytes);
void drop_connection(const httplib::Request& req);

}  // namespace test_support::fake
