/*
 * Serves the page's embedded files from a table of Brotli-compressed entries sorted by key.
 * resolve turns a request path into a key and tries it, then the key with .html, then with
 * /index.html, and otherwise falls back to /index.html. serve loads and decompresses the entry and
 * records its content type and whether it is a document. document_policy and new_nonce supply a
 * document's content security policy and a fresh random nonce.
 */
#include "app/assets.h"

#include <algorithm>
#include <array>
#include <random>

#include <brotli/decode.h>
#include <glib.h>

#include "app/app_config.h"
#include "util/log.h"
#include "util/text.h"

namespace app::assets {
namespace {

std::shared_ptr<spdlog::logger> logger() { return util::log::get("vantaclip_proxy_client_lib::app::assets"); }

// Decompresses in 4 KiB steps for as long as the decoder asks for more output room. out is
// reserved to the compressed size only as a first guess.
std::optional<std::string> decompress(const Entry& entry) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    out.reserve(entry.size);
    std::array<std::uint8_t, 4096> buffer{};
    const std::uint8_t* next_in = entry.data;
    std::size_t available_in = entry.size;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // A stream that ends early or has bytes after its end does not decode.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

// A binary search by key, so table.entries must be sorted by Entry::key. Only an exact match is
// returned.
const Entry* find(const Table& table, std::string_view key) {
    auto it = std::ranges::lower_bound(table.entries, key, {}, &Entry::key);
    if (it == table.entries.end() || it->key != key) return nullptr;
    return &*it;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A key whose entry fails to decompress is treated like a missing key.
std::optional<Served> serve(const Table& table, const std::string& key) {
    auto body = load(table, key);
    if (!body) return std::nullopt;
    Served served;
    served.key = key;
    served.content_type = content_type_for(key);
    // Only lower-case .html and .htm count as documents. "/page.HTML" gets text/html from
    // content_type_for but is not marked as a document.
    served.is_document = key.ends_with(".html") || key.ends_with(".htm");
    served.body = std::move(*body);
    return served;
}

}  // namespace

std::optional<std::string> load(const Table& table, std::string_view key) {
    const Entry* entry = find(table, key);
    if (entry == nullptr) return std::nullopt;
    return decompress(*entry);
}

// A '%' followed by two hex digits becomes that byte; any other '%' stays literal. For example,
// "a%2Fb" becomes "a/b" and "100%" stays "100%". The bytes are then turned into UTF-8 lossily.
std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return util::text::to_utf8_lossy(bytes);
}

std::optional<Served> resolve(const Table& table, std::string_view request_path) {
    std::string_view raw = request_path;
    // One trailing slash is dropped before decoding, so "/docs/" tries "/docs", then "/docs.html",
    // then "/docs/index.html".
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.starts_with('/')) path.erase(0, 1);
    // The root path "/" becomes empty and maps to index.html.
    if (path.empty()) path = "index.html";

    std::string key = "/" + path;
    for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
        if (auto served = serve(table, candidate)) return served;
    }
    logger()->debug("Asset `{}` not found; fallback to index.html", key);
    // Unknown paths get the index document. The result is nullopt only when /index.html itself is
    // missing or does not decode.
    return serve(table, "/index.html");
}

std::string content_type_for(std::string_view key) {
    // An extension counts only when the last dot comes after the last slash. "/a.b/c" has none and
    // gets application/octet-stream.
    auto dot = key.rfind('.');
    auto slash = key.rfind('/');
    std::string ext;
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        ext = util::text::to_lower(key.substr(dot + 1));
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"webp", "image/webp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain"},
    }};
    for (const auto& [extension, type] : kTypes) {
        if (extension == ext) return std::string(type);
    }
    return "application/octet-stream";
}

std::string document_policy(const Table& table, std::string_view nonce) {
    return app_config::content_security_policy(table.script_hashes, nonce);
}

std::string new_nonce() {
    std::random_device device;
    std::array<unsigned char, 16> bytes{};
    // 16 random bytes, base64-encoded to 24 characters.
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
    gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
    std::string out(encoded);
    g_free(encoded);
    return out;
}

}  // namespace app::assets
