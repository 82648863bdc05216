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
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/reader.h"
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

// ---- records from their field lists -----------------------------------------

// A record is written from the same Record<T> field list it is read with:
// every field in declared order, unset optional fields as null, paths as
// text (failing for a path that is not valid UTF-8), enumerations by their
// text, floats through number().
template <IsRecord T>
util::Result<nlohmann::ordered_json> write_record(const T& record);

template <class M>
util::Result<nlohmann::ordered_json> write_value(const M& value) {
    if constexpr (is_optional<M>::value) {
        if (!value) return nlohmann::ordered_json(nullptr);
        return write_value(*value);
    } else if constexpr (std::is_same_v<M, std::filesystem::path>) {
        return path_value(value);
    } else if constexpr (IsEnum<M>) {
        return nlohmann::ordered_json(enum_text(value));
    } else if constexpr (IsRecord<M>) {
        return write_record(value);
    } else if constexpr (is_vector<M>::value) {
        auto out = nlohmann::ordered_json::array();
        for (const auto& item : value) {
            auto written = write_value(item);
            if (!written) return written;
            out.push_back(std::move(*written));
        }
        return out;
    } else if constexpr (std::is_floating_point_v<M>) {
        return number(value);
    } else {
        return nlohmann::ordered_json(value);
    }
}

template <IsRecord T>
util::Result<nlohmann::ordered_json> write_record(const T& record) {
    constexpr auto fields = Record<T>::fields();
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    std::optional<util::Error> error;
    std::apply(
        [&](const auto&... field) {
            auto one = [&](const auto& f) {
                if (error) return;
                auto written = write_value(record.*(f.member));
                if (!written) {
                    error = std::move(written.error());
                    return;
                }
                out[std::string(f.name)] = std::move(*written);
            };
            (one(field), ...);
        },
        fields);
    if (error) return std::unexpected(std::move(*error));
    return out;
}

// Compact text; invalid UTF-8 inside strings is replaced rather than thrown.
template <class J>
std::string dump(const J& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace json
