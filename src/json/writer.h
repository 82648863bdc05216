#pragma once
// Small helpers for the record writers. Records are nlohmann::ordered_json
// objects filled in declared key order and written compact with dump();
// generic values are nlohmann::json, whose objects keep their keys sorted.
// Floats come out in the shortest form that reads back exactly, integral
// values keep ".0", and values that are not finite become null.
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"
#include "util/text.h"
#include "util/time.h"

namespace json {

inline constexpr const char* kInvalidPathText = "path contains invalid UTF-8 characters";

template <class T>
nlohmann::ordered_json optional(const std::optional<T>& value) {
    if (!value) return nullptr;
    return *value;
}

inline nlohmann::ordered_json number(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

inline util::Result<nlohmann::ordered_json> path_value(const std::filesystem::path& path) {
    auto text = util::text::path_to_utf8(path);
    if (!text) return util::fail(kInvalidPathText);
    return nlohmann::ordered_json(*text);
}

inline util::Result<nlohmann::ordered_json> optional_path_value(const std::optional<std::filesystem::path>& path) {
    if (!path) return nlohmann::ordered_json(nullptr);
    return path_value(*path);
}

inline nlohmann::ordered_json time_value(util::time::Timestamp t) { return util::time::to_json_text(t); }

// A generic value (sorted keys) placed inside a record.
inline nlohmann::ordered_json generic(const nlohmann::json& value) {
    return nlohmann::ordered_json::parse(value.dump());
}

// Compact text; invalid UTF-8 inside strings is replaced rather than thrown.
template <class J>
std::string dump(const J& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace json
