#pragma once
// The one declarative JSON record reader. Every record read from JSON (stored
// settings, service replies, command arguments) describes its fields once:
//
//   template <> struct json::Record<Account> {
//       static constexpr std::string_view name = "Account";
//       static constexpr auto fields() {
//           return std::tuple{json::field("id", &Account::id),
//                             json::field("name", &Account::name),
//                             json::field("permission", &Account::permission)};
//       }
//   };
//
// and is read with json::from_text<Account>(text) or json::from_node<Account>(node).
// Rules: keys match exactly; unknown keys are skipped without looking at their
// value; a key given twice fails with "duplicate field `x`"; a required key
// that is absent fails with "missing field `x`" (std::optional members and
// fields marked json::Default are not required and keep the record's default);
// an array of the values in field order is accepted in place of the object
// (fields marked json::KeyOnly are read from an object only: an array holds
// the other fields, so a field added later leaves the array form as it was).
// Errors read from text end with " at line L column C"; errors read from an
// already parsed value do not.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/node.h"
#include "util/result.h"
#include "util/text.h"

namespace json {

struct ReadError {
    std::string message;
    std::size_t offset = kNoPosition;  // where in the text the fault lies
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

inline std::unexpected<ReadError> read_fail(std::string message, std::size_t offset) {
    return std::unexpected<ReadError>(ReadError{std::move(message), offset});
}

inline std::unexpected<ReadError> type_error(const Node& node, std::string_view expected) {
    return read_fail(fmt::format("invalid type: {}, expected {}", node.describe(), expected), node.end);
}

// How a value of type T is read. Specialised below for the plain types, for
// records (Record<T>) and enumerations (Enum<T>).
template <class T, class Enable = void>
struct Read;

// ---- records ---------------------------------------------------------------

template <class T>
struct Record;  // specialised per record type

struct DefaultTag {};
inline constexpr DefaultTag Default{};

struct Alias {
    std::string_view name;
};

struct KeyOnlyTag {};
inline constexpr KeyOnlyTag KeyOnly{};

template <class T, class M>
struct Field {
    std::string_view name;
    M T::*member;
    bool defaulted = false;
    std::string_view alias;
    bool key_only = false;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

namespace detail {
template <class T, class M>
constexpr void apply_option(Field<T, M>& f, DefaultTag) { f.defaulted = true; }
template <class T, class M>
constexpr void apply_option(Field<T, M>& f, Alias a) { f.alias = a.name; }
template <class T, class M>
constexpr void apply_option(Field<T, M>& f, KeyOnlyTag) { f.key_only = true; }
}  // namespace detail

template <class T, class M, class... Options>
constexpr Field<T, M> field(std::string_view name, M T::*member, Options... options) {
    Field<T, M> f{name, member, is_optional<M>::value, {}, false};
    (detail::apply_option(f, options), ...);
    return f;
}

template <class T>
concept IsRecord = requires {
    { Record<T>::name } -> std::convertible_to<std::string_view>;
    Record<T>::fields();
};

template <IsRecord T>
struct Read<T> {
    static ReadResult<T> read(const Node& node) {
        constexpr auto fields = Record<T>::fields();
        constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
        T out{};
        if (node.kind == Node::Kind::Object) {
            std::array<bool, count> seen{};
            for (const auto& [member, value] : node.members) {
                std::optional<ReadError> error;
                bool matched = false;
                for_each_field(fields, [&](std::size_t index, const auto& f) {
                    if (matched || error) return;
                    if (member.key != f.name && (f.alias.empty() || member.key != f.alias)) return;
                    matched = true;
                    if (seen[index]) {
                        error = ReadError{fmt::format("duplicate field `{}`", f.name), member.key_end};
                        return;
                    }
                    seen[index] = true;
                    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                    auto v = Read<M>::read(value);
                    if (!v) {
                        error = std::move(v.error());
                        return;
                    }
                    out.*(f.member) = std::move(*v);
                });
                if (error) return std::unexpected(std::move(*error));
            }
            std::optional<ReadError> missing;
            for_each_field(fields, [&](std::size_t index, const auto& f) {
                if (!missing && !seen[index] && !f.defaulted) {
                    missing = ReadError{fmt::format("missing field `{}`", f.name), node.end};
                }
            });
            if (missing) return std::unexpected(std::move(*missing));
            return out;
        }
        if (node.kind == Node::Kind::Array) {
            // Positions count the fields an array holds (all but the key-only ones).
            constexpr std::size_t positions = [] {
                std::size_t n = 0;
                for_each_field(Record<T>::fields(), [&n](std::size_t, const auto& f) { n += f.key_only ? 0 : 1; });
                return n;
            }();
            std::optional<ReadError> error;
            std::size_t index = 0;
            for_each_field(fields, [&](std::size_t, const auto& f) {
                if (error || f.key_only) return;
                const std::size_t at = index++;
                if (at >= node.items.size()) {
                    if (!f.defaulted) {
                        error = ReadError{fmt::format("invalid length {}, expected struct {} with {} elements",
                                                      at, Record<T>::name, positions),
                                          node.end};
                    }
                    return;
                }
                using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                auto v = Read<M>::read(node.items[at]);
                if (!v) {
                    error = std::move(v.error());
                    return;
                }
                out.*(f.member) = std::move(*v);
            });
            if (error) return std::unexpected(std::move(*error));
            if (node.items.size() > positions) {
                return read_fail(fmt::format("invalid length {}, expected fewer elements in array", node.items.size()),
                                 node.end);
            }
            return out;
        }
        return type_error(node, fmt::format("struct {}", Record<T>::name));
    }

private:
    template <class Tuple, class Fn>
    static constexpr void for_each_field(const Tuple& tuple, Fn&& fn) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (fn(I, std::get<I>(tuple)), ...);
        }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
    }
};

// ---- enumerations ----------------------------------------------------------

// The one table of an enumeration's texts, for reading, writing and the
// database alike:
// template <> struct json::Enum<E> {
//     static constexpr std::string_view name = "E";
//     static constexpr std::array values{std::pair{std::string_view("A"), E::A}, ...};
//     // Optional: the names log lines print, in the order of `values`.
//     static constexpr std::array debug_names{std::string_view("A"), ...};
// };
template <class E>
struct Enum;

template <class E>
concept IsEnum = requires {
    { Enum<E>::name } -> std::convertible_to<std::string_view>;
    Enum<E>::values;
};

// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
template <class E>
std::string expected_variants() {
    const auto& values = Enum<E>::values;
    if (values.size() == 1) return fmt::format("`{}`", values[0].first);
    if (values.size() == 2) return fmt::format("`{}` or `{}`", values[0].first, values[1].first);
    std::string out = "one of ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", values[i].first);
    }
    return out;
}

template <IsEnum E>
std::optional<E> enum_from_text(std::string_view text) {
    for (const auto& [name, value] : Enum<E>::values) {
        if (name == text) return value;
    }
    return std::nullopt;
}

template <IsEnum E>
std::string_view enum_text(E value) {
    for (const auto& [name, v] : Enum<E>::values) {
        if (v == value) return name;
    }
    return {};
}

// A stored text in any case (Unicode lower-casing); anything unknown is the
// first value, so an old or hand-edited row still loads.
template <IsEnum E>
E enum_from_stored_text(std::string_view text) {
    return enum_from_text<E>(util::text::to_lower(text)).value_or(Enum<E>::values[0].second);
}

template <IsEnum E>
    requires requires { Enum<E>::debug_names; }
std::string_view enum_debug_name(E value) {
    const auto& values = Enum<E>::values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].second == value) return Enum<E>::debug_names[i];
    }
    return {};
}

template <IsEnum E>
struct Read<E> {
    static ReadResult<E> read(const Node& node) {
        if (node.kind == Node::Kind::String) {
            if (auto v = enum_from_text<E>(node.text)) return *v;
            return read_fail(fmt::format("unknown variant `{}`, expected {}", util::text::capped(node.text), expected_variants<E>()),
                             node.end);
        }
        // The externally tagged form of a unit variant: {"Name": null}.
        if (node.kind == Node::Kind::Object && node.members.size() == 1) {
            const auto& [member, value] = node.members.front();
            auto v = enum_from_text<E>(member.key);
            if (!v) {
                return read_fail(fmt::format("unknown variant `{}`, expected {}", util::text::capped(member.key), expected_variants<E>()),
                                 member.key_end);
            }
            if (!value.is_null()) return type_error(value, "unit variant");
            return *v;
        }
        return type_error(node, fmt::format("enum {}", Enum<E>::name));
    }
};

// ---- plain values ----------------------------------------------------------

template <>
struct Read<std::string> {
    static ReadResult<std::string> read(const Node& node) {
        if (node.kind != Node::Kind::String) return type_error(node, "a string");
        return node.text;
    }
};

template <>
struct Read<bool> {
    static ReadResult<bool> read(const Node& node) {
        if (node.kind != Node::Kind::Bool) return type_error(node, "a boolean");
        return node.boolean;
    }
};

template <class I>
struct Read<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static constexpr std::string_view type_name() {
        if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
        else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
        else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
        else if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
        else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
        else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
        else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
        else return "i8";
    }
    static ReadResult<I> read(const Node& node) {
        if (node.kind == Node::Kind::Unsigned) {
            if (node.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
                return read_fail(fmt::format("invalid value: {}, expected {}", node.describe(), type_name()), node.end);
            }
            return static_cast<I>(node.unsigned_value);
        }
        if (node.kind == Node::Kind::Signed) {
            if constexpr (std::is_unsigned_v<I>) {
                return type_error(node, type_name());
            } else {
                if (node.signed_value < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
                    return read_fail(fmt::format("invalid value: {}, expected {}", node.describe(), type_name()),
                                     node.end);
                }
                return static_cast<I>(node.signed_value);
            }
        }
        return type_error(node, type_name());
    }
};

template <>
struct Read<double> {
    static ReadResult<double> read(const Node& node) {
        switch (node.kind) {
            case Node::Kind::Unsigned: return static_cast<double>(node.unsigned_value);
            case Node::Kind::Signed: return static_cast<double>(node.signed_value);
            case Node::Kind::Float: return node.float_value;
            default: return type_error(node, "f64");
        }
    }
};

template <>
struct Read<std::filesystem::path> {
    static ReadResult<std::filesystem::path> read(const Node& node) {
        if (node.kind != Node::Kind::String) return type_error(node, "path string");
        return std::filesystem::path(node.text);
    }
};

template <>
struct Read<nlohmann::json> {
    static ReadResult<nlohmann::json> read(const Node& node) { return node.to_value(); }
};

template <>
struct Read<Node> {
    static ReadResult<Node> read(const Node& node) { return node; }
};

template <class T>
struct Read<std::optional<T>> {
    static ReadResult<std::optional<T>> read(const Node& node) {
        if (node.is_null()) return std::optional<T>{};
        auto v = Read<T>::read(node);
        if (!v) return std::unexpected(std::move(v.error()));
        return std::optional<T>(std::move(*v));
    }
};

template <class T>
struct Read<std::vector<T>> {
    static ReadResult<std::vector<T>> read(const Node& node) {
        if (node.kind != Node::Kind::Array) return type_error(node, "a sequence");
        std::vector<T> out;
        out.reserve(node.items.size());
        for (const auto& item : node.items) {
            auto v = Read<T>::read(item);
            if (!v) return std::unexpected(std::move(v.error()));
            out.push_back(std::move(*v));
        }
        return out;
    }
};

// ---- entry points ----------------------------------------------------------

template <class T>
util::Result<T> from_node(const Node& node) {
    auto v = Read<T>::read(node);
    if (!v) return util::fail(std::move(v.error().message));
    return std::move(*v);
}

template <class T>
util::Result<T> from_text(std::string_view text) {
    auto node = parse(text);
    if (!node) return std::unexpected(std::move(node.error()));
    auto v = Read<T>::read(*node);
    if (!v) {
        auto& e = v.error();
        if (e.offset != kNoPosition) e.message += position_suffix(text, e.offset);
        return util::fail(std::move(e.message));
    }
    return std::move(*v);
}

template <class T>
util::Result<T> from_value(const nlohmann::json& value) {
    return from_node<T>(json::from_value(value));
}

}  // namespace json
