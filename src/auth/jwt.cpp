#include "auth/jwt.h"

#include <chrono>
#include <string>

#include "json/node.h"

namespace auth {

namespace {

int base64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Strict unpadded base64url: no "=", no other alphabet, no stray bits.
std::optional<std::string> decode_base64url(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = base64url_value(c);
        if (v < 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::int64_t> jwt_seconds_until_expiry_at(std::string_view token, std::int64_t now_seconds) {
    auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    auto second = token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
    auto payload = decode_base64url(token.substr(first + 1, second - first - 1));
    if (!payload) return std::nullopt;
    auto parsed = json::parse(*payload);
    if (!parsed || parsed->kind != json::Node::Kind::Object) return std::nullopt;
    // The last "exp" counts, as for any JSON object read into a map.
    const json::Node* exp = nullptr;
    for (const auto& [member, value] : parsed->members) {
        if (member.key == "exp") exp = &value;
    }
    if (exp == nullptr) return std::nullopt;
    std::int64_t expiry = 0;
    if (exp->kind == json::Node::Kind::Signed) {
        expiry = exp->signed_value;
    } else if (exp->kind == json::Node::Kind::Unsigned &&
               exp->unsigned_value <= static_cast<std::uint64_t>(INT64_MAX)) {
        expiry = static_cast<std::int64_t>(exp->unsigned_value);
    } else {
        return std::nullopt;
    }
    // Saturate instead of overflowing for absurd claims.
    if (now_seconds > 0 && expiry < INT64_MIN + now_seconds) return INT64_MIN;
    return expiry - now_seconds;
}

std::optional<std::int64_t> get_jwt_seconds_until_expiry(std::string_view token) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return jwt_seconds_until_expiry_at(token, now.count());
}

}  // namespace auth
