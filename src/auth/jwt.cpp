#include "auth/jwt.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "json/node.h"

namespace auth {

namespace {

constexpr std::string_view kBase64UrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Strict unpadded base64url: no "=", no other alphabet, no stray bits. GLib
// decodes; it would skip foreign characters and ignore stray bits, so those
// are refused here first.
std::optional<std::string> decode_base64url(std::string_view text) {
    std::size_t tail = text.size() % 4;
    if (tail == 1 || text.find_first_not_of(kBase64UrlAlphabet) != std::string_view::npos) return std::nullopt;
    // The bits of the last character past the last whole byte must be zero.
    if (tail != 0 && (kBase64UrlAlphabet.find(text.back()) & (tail == 2 ? 0x0F : 0x03)) != 0) return std::nullopt;
    std::string standard(text);
    std::replace(standard.begin(), standard.end(), '-', '+');
    std::replace(standard.begin(), standard.end(), '_', '/');
    standard.append((4 - tail) % 4, '=');
    gsize length = 0;
    guchar* bytes = g_base64_decode(standard.c_str(), &length);
    std::string out(reinterpret_cast<const char*>(bytes), bytes == nullptr ? 0 : length);
    g_free(bytes);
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
