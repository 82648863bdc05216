#pragma once
// The quoted forms in which log lines show paths and argument lists handed to
// a child process.
#include <string>
#include <string_view>
#include <vector>

namespace process {

// The text in double quotes with quotes, backslashes and control characters
// escaped: "a \"b\"\n".
std::string debug_quoted(std::string_view text);

// ["-i", "in.mov"]
std::string debug_list(const std::vector<std::string>& items);

}  // namespace process
