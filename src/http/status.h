#pragma once
// HTTP status codes as the system prints them: the code, a blank and the
// standard reason phrase from our own table ("503 Service Unavailable"),
// never the phrase a server happened to send.
#include <optional>
#include <string>
#include <string_view>

namespace http {

// The standard reason phrase of a code, or none for a code without one.
std::optional<std::string_view> reason_phrase(int code);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(int code);

inline bool is_success(int code) { return code >= 200 && code <= 299; }

}  // namespace http
