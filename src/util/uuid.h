#pragma once
#include <string>

namespace util {

// A random version-4 UUID in its lowercase hyphenated 36-character form.
std::string new_uuid_v4();

}  // namespace util
