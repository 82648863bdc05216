/*
 * Holds the Node tree for JSON documents. The Parser builds it from text and records the byte
 * offsets of values and keys, while convert builds it from nlohmann values; both give fitting
 * non-negative integers the Unsigned kind and negative ones Signed. describe renders a node for
 * error messages, and to_value turns a tree back into nlohmann::json. The Parser walks text_ with
 * the single cursor pos_. Each failure writes error_ with a line and column and returns false up
 * the recursion, and document turns that into a failed Result.
 */
#include "json/node.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

#include <glib.h>

#include "util/debug_text.h"
#include "util/text.h"

namespace json {

// Scans the members in order, so with duplicate keys, which the parser keeps, the first one wins.
// Returns null when the key is absent.
const Node* Node::find(std::string_view key) const {
    for (const auto& [member, value] : members) {
        if (member.key == key) return &value;
    }
    return nullptr;
}

namespace {

// to_chars gives the shortest text that reads back to the same double. When that text holds no
// '.', exponent or 'n', as when 3.0 prints as "3", ".0" is added so it still reads as floating
// point.
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string out(buffer, ptr);
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}

}  // namespace

std::string Node::describe() const {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned: return fmt::format("integer `{}`", unsigned_value);
        case Kind::Signed: return fmt::format("integer `{}`", signed_value);
        case Kind::Float: return fmt::format("floating point `{}`", float_text(float_value));
        case Kind::String: return "string " + util::debug::quoted(util::text::capped(text));
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

// Members are assigned by key, so a repeated key ends with the value of its last occurrence, and
// nlohmann::json stores the keys in sorted order.
nlohmann::json Node::to_value() const {
    switch (kind) {
        case Kind::Null: return nullptr;
        case Kind::Bool: return boolean;
        case Kind::Unsigned: return unsigned_value;
        case Kind::Signed: return signed_value;
        case Kind::Float: return float_value;
        case Kind::String: return text;
        case Kind::Array: {
            auto out = nlohmann::json::array();
            for (const auto& item : items) out.push_back(item.to_value());
            return out;
        }
        case Kind::Object: {
            auto out = nlohmann::json::object();
            for (const auto& [member, value] : members) out[member.key] = value.to_value();
            return out;
        }
    }
    return nullptr;
}

std::string position_suffix(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format(" at line {} column {}", line, offset - line_start);
}

namespace {

// Walks an nlohmann value recursively and sets key_end to kNoPosition, because there is no source
// text. Keys arrive in the container's own iteration order: sorted for nlohmann::json and
// insertion order for ordered_json. A non-negative number_integer becomes Unsigned, as the parser
// would make it.
template <class J>
Node convert(const J& value) {
    Node node;
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            node.kind = Node::Kind::Null;
            break;
        case nlohmann::json::value_t::boolean:
            node.kind = Node::Kind::Bool;
            node.boolean = value.template get<bool>();
            break;
        case nlohmann::json::value_t::number_unsigned:
            node.kind = Node::Kind::Unsigned;
            node.unsigned_value = value.template get<std::uint64_t>();
            break;
        case nlohmann::json::value_t::number_integer: {
            auto v = value.template get<std::int64_t>();
            if (v >= 0) {
                node.kind = Node::Kind::Unsigned;
                node.unsigned_value = static_cast<std::uint64_t>(v);
            } else {
                node.kind = Node::Kind::Signed;
                node.signed_value = v;
            }
            break;
        }
        case nlohmann::json::value_t::number_float:
            node.kind = Node::Kind::Float;
            node.float_value = value.template get<double>();
            break;
        case nlohmann::json::value_t::string:
            node.kind = Node::Kind::String;
            node.text = value.template get<std::string>();
            break;
        case nlohmann::json::value_t::array:
            node.kind = Node::Kind::Array;
            for (const auto& item : value) node.items.push_back(convert(item));
            break;
        case nlohmann::json::value_t::object:
            node.kind = Node::Kind::Object;
            for (auto it = value.begin(); it != value.end(); ++it) {
                node.members.emplace_back(Member{it.key(), kNoPosition}, convert(it.value()));
            }
            break;
        // A binary value has no Node kind and becomes Null, as a discarded one does.
        case nlohmann::json::value_t::binary:
            node.kind = Node::Kind::Null;
            break;
    }
    return node;
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Whitespace may surround the single top-level value. Anything else after it, as in "1 2",
    // fails and names the first leftover byte.
    util::Result<Node> document() {
        skip_ws();
        Node root;
        if (!value(root, 0)) return util::fail(error_);
        skip_ws();
        if (pos_ < text_.size()) return peek_fail("trailing characters");
        return root;
    }

private:
    // Each '[' or '{' raises depth by one, and value refuses a new one at 128, which bounds the
    // recursion through value, array and object.
    static constexpr int kMaxDepth = 128;

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;

    bool at_end() const { return pos_ >= text_.size(); }
    // Callers check at_end first, because peek reads text_ without a bounds check.
    char peek() const { return text_[pos_]; }

    void skip_ws() {
        while (!at_end() && (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r')) ++pos_;
    }

    // An error about the character at pos_ (its column included).
    std::unexpected<util::Error> peek_fail(std::string_view what) {
        error_ = std::string(what) + position_suffix(text_, std::min(pos_ + 1, text_.size()));
        return util::fail(error_);
    }
    // set_peek_error names the byte under the cursor (column pos_+1). set_error_here names the
    // position just consumed and serves the end-of-input errors, so "[1," fails with column 3.
    bool set_peek_error(std::string_view what) {
        error_ = std::string(what) + position_suffix(text_, std::min(pos_ + 1, text_.size()));
        return false;
    }
    bool set_error_here(std::string_view what) {
        error_ = std::string(what) + position_suffix(text_, pos_);
        return false;
    }

    // Matches the keyword byte by byte: "nul" at the end of the input fails as EOF, and "nulx"
    // fails as expected ident.
    bool literal(std::string_view word) {
        for (char expected : word) {
            if (at_end()) return set_error_here("EOF while parsing a value");
            if (peek() != expected) return set_peek_error("expected ident");
            ++pos_;
        }
        return true;
    }

    // Dispatches on the first byte, and depth counts the containers open around the value. On
    // success out.end is the offset just past the value, so in "[true]" the inner node ends at 5.
    bool value(Node& out, int depth) {
        if (at_end()) return set_error_here("EOF while parsing a value");
        switch (peek()) {
            case 'n':
                if (!literal("null")) return false;
                out.kind = Node::Kind::Null;
                break;
            case 't':
                if (!literal("true")) return false;
                out.kind = Node::Kind::Bool;
                out.boolean = true;
                break;
            case 'f':
                if (!literal("false")) return false;
                out.kind = Node::Kind::Bool;
                out.boolean = false;
                break;
            case '"':
                out.kind = Node::Kind::String;
                if (!string(out.text)) return false;
                break;
            case '[':
                if (depth >= kMaxDepth) return set_peek_error("recursion limit exceeded");
                if (!array(out, depth + 1)) return false;
                break;
            case '{':
                if (depth >= kMaxDepth) return set_peek_error("recursion limit exceeded");
                if (!object(out, depth + 1)) return false;
                break;
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                    if (!number(out)) return false;
                } else {
                    return set_peek_error("expected value");
                }
        }
        out.end = pos_;
        return true;
    }

    // Follows the JSON number grammar strictly, with no leading zeros ("01"), no '+' sign, and at
    // least one digit after '.' and after the exponent mark ("1." and "1e" fail). A plain integer
    // is read as int64 when negative and as uint64 otherwise. One too large for that type, such as
    // 18446744073709551616, falls through to strtod and becomes a Float.
    bool number(Node& out) {
        std::size_t start = pos_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++pos_;
        }
        if (at_end()) return set_error_here("EOF while parsing a value");
        if (peek() == '0') {
            ++pos_;
            if (!at_end() && peek() >= '0' && peek() <= '9') return set_peek_error("invalid number");
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
        } else {
            return set_peek_error("invalid number");
        }
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++pos_;
            if (at_end()) return set_error_here("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) return set_peek_error("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (at_end()) return set_error_here("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) return set_peek_error("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
        }
        // digits includes the '-' sign, which from_chars for int64 and strtod both accept.
        std::string_view digits = text_.substr(start, pos_ - start);
        if (!is_float) {
            if (negative) {
                std::int64_t v = 0;
                auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
                if (ec == std::errc() && ptr == digits.data() + digits.size()) {
                    if (v == 0) {
                        out.kind = Node::Kind::Float;  // -0 reads as a float, as in JSON libraries of note
                        out.float_value = -0.0;
                    } else {
                        out.kind = Node::Kind::Signed;
                        out.signed_value = v;
                    }
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
                if (ec == std::errc() && ptr == digits.data() + digits.size()) {
                    out.kind = Node::Kind::Unsigned;
                    out.unsigned_value = v;
                    return true;
                }
            }
        }
        // strtod needs a terminated string, hence the copy. A result of infinity, as for 1e400, is
        // rejected, while a value that underflows is kept.
        std::string copy(digits);
        char* end_ptr = nullptr;
        double v = std::strtod(copy.c_str(), &end_ptr);
        if (std::isinf(v)) return set_error_here("number out of range");
        out.kind = Node::Kind::Float;
        out.float_value = v;
        return true;
    }

    // Encodes one code point as UTF-8 in one to four bytes, chosen by its size, so U+00E9 becomes
    // C3 A9. The parser passes at most 0x10FFFF, the largest value a surrogate pair can form.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Reads exactly four hex digits in either case, most significant first, so "00e9" gives 0xE9.
    bool hex4(std::uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return set_error_here("EOF while parsing a string");
            char c = peek();
            std::uint32_t digit;
            if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
            else return set_peek_error("invalid escape");
            out = out * 16 + digit;
            ++pos_;
        }
        return true;
    }

    // Called with pos_ on the opening quote. Plain bytes are not copied one by one: run_start
    // marks the start of the current unescaped run, and flush appends that run whole before each
    // escape and at the closing quote. The whole decoded string must be valid UTF-8, and a failure
    // points just past the closing quote.
    bool string(std::string& out) {
        ++pos_;  // opening quote
        std::size_t run_start = pos_;
        auto flush = [&] { out.append(text_.substr(run_start, pos_ - run_start)); };
        while (true) {
            if (at_end()) return set_error_here("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                flush();
                ++pos_;
                if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) {
                    return set_error_here("invalid unicode code point");
                }
                return true;
            }
            if (c < 0x20) {
                return set_peek_error("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c != '\\') {
                ++pos_;
                continue;
            }
            flush();
            ++pos_;
            if (at_end()) return set_error_here("EOF while parsing a string");
            char e = peek();
            ++pos_;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
                            pos_ += 2;
                            std::uint32_t low = 0;
                            if (!hex4(low)) return false;
                            if (low < 0xDC00 || low > 0xDFFF) return set_error_here("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            return set_error_here("lone leading surrogate in hex escape");
                        }
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return set_error_here("lone leading surrogate in hex escape");
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    // Steps back so the error column names the unknown escape letter.
                    --pos_;
                    return set_peek_error("invalid escape");
            }
            run_start = pos_;
        }
    }

    // Called on '['. Accepts "[]" and "[ ]". After a comma another value is required, so "[1,]"
    // fails as a trailing comma at the ']'.
    bool array(Node& out, int depth) {
        out.kind = Node::Kind::Array;
        ++pos_;
        skip_ws();
        if (at_end()) return set_error_here("EOF while parsing a list");
        if (peek() == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            Node item;
            if (!value(item, depth)) return false;
            out.items.push_back(std::move(item));
            skip_ws();
            if (at_end()) return set_error_here("EOF while parsing a list");
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            if (peek() != ',') return set_peek_error("expected `,` or `]`");
            ++pos_;
            skip_ws();
            if (!at_end() && peek() == ']') return set_peek_error("trailing comma");
        }
    }

    // Keys follow the same string rules as values, and key_end is the offset just past the key's
    // closing quote. Duplicate keys are all kept in members in order.
    bool object(Node& out, int depth) {
        out.kind = Node::Kind::Object;
        ++pos_;
        skip_ws();
        if (at_end()) return set_error_here("EOF while parsing an object");
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            if (at_end()) return set_error_here("EOF while parsing an object");
            if (peek() != '"') return set_peek_error("key must be a string");
            Member member;
            if (!string(member.key)) return false;
            member.key_end = pos_;
            skip_ws();
            if (at_end()) return set_error_here("EOF while parsing an object");
            if (peek() != ':') return set_peek_error("expected `:`");
            ++pos_;
            skip_ws();
            Node item;
            if (!value(item, depth)) return false;
            out.members.emplace_back(std::move(member), std::move(item));
            skip_ws();
            if (at_end()) return set_error_here("EOF while parsing an object");
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            if (peek() != ',') return set_peek_error("expected `,` or `}`");
            ++pos_;
            skip_ws();
            if (!at_end() && peek() == '}') return set_peek_error("trailing comma");
        }
    }
};

}  // namespace

// Each call uses a fresh Parser, so no cursor or error carries over between documents.
util::Result<Node> parse(std::string_view text) { return Parser(text).document(); }

Node from_value(const nlohmann::json& value) { return convert(value); }
Node from_value(const nlohmann::ordered_json& value) { return convert(value); }

}  // namespace json
