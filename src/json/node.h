#pragma once
// A parsed JSON value that keeps what the record reader needs and common
// JSON libraries drop: every member of an object in order (duplicate keys
// included), the kind of each number (unsigned, signed, float) and, when
// parsed from text, the byte offsets used for " at line L column C".
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace json {

inline constexpr std::size_t kNoPosition = std::numeric_limits<std::size_t>::max();

struct Node;

struct Member {
    std::string key;
    std::size_t key_end = kNoPosition;  // just past the key's closing quote
};

struct Node {
    enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0.0;
    std::string text;
    std::vector<Node> items;                         // Array elements
    std::vector<std::pair<Member, Node>> members;    // Object members, in order
    std::size_t end = kNoPosition;                   // just past the value in the text

    bool is_null() const { return kind == Kind::Null; }
    bool is_number() const { return kind == Kind::Unsigned || kind == Kind::Signed || kind == Kind::Float; }

    // First member with this key, or nullptr.
    const Node* find(std::string_view key) const;

    // How the record reader names this value in a type error:
    // null, boolean `true`, integer `5`, floating point `1.5`,
    // string "text", sequence, map.
    std::string describe() const;

    // Plain JSON value (later duplicate keys win, as usual for JSON objects).
    nlohmann::json to_value() const;
};

// Parses one JSON document; anything but white space after it is an error.
// Errors read like "expected value at line 1 column 1".
util::Result<Node> parse(std::string_view text);

// Converts a value that is already parsed; the node carries no positions.
Node from_value(const nlohmann::json& value);
Node from_value(const nlohmann::ordered_json& value);

// " at line L column C" for a byte offset into text (both counted from 1,
// the column in bytes since the last line end).
std::string position_suffix(std::string_view text, std::size_t offset);

}  // namespace json
