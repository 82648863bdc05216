#pragma once
// The debug forms in which log lines and messages print values: a text in
// double quotes, a list of texts in brackets, an optional as Some(...) or None.
#include <string>
#include <string_view>
#include <optional>
#include <vector>

namespace util::debug {

// The text in double quotes with quotes, backslashes and control characters
// escaped: "a \"b\"\n".
std::string quoted(std::string_view text);

// ["-i", "in.mov"]
std::string list(const std::vector<std::string>& items);

// Some("text") or None
std::string optional(const std::optional<std::string>& value);

}  // namespace util::debug
