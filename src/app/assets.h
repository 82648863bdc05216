#pragma once
// The page's files, carried inside the executable as one Brotli stream each
// in a table sorted by key ("/index.html", "/assets/index-XXXX.js", ...), and
// the rules by which a request path of the web view finds its file.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app::assets {

struct Entry {
    std::string_view key;           // "/index.html"
    const unsigned char* data;      // one Brotli stream
    std::size_t size;
};

struct Table {
    std::span<const Entry> entries;               // sorted by key, byte order
    std::span<const std::string_view> script_hashes;  // "'sha256-...'" of every script, as served
};

// The table built from the page (defined by the generated source that the
// build links into the window and the test host).
const Table& embedded();

// The entry's bytes, decompressed; none when the key is absent or its
// stream does not decode.
std::optional<std::string> load(const Table& table, std::string_view key);

struct Served {
    std::string key;           // the entry that answered
    std::string content_type;  // "text/html", "text/javascript", ...
    std::string body;
    bool is_document = false;  // an HTML document: gets the security policy
};

// Finds the file for a request path: one trailing "/" removed, the rest
// percent-decoded, one leading "/" removed; empty means "index.html"; the
// key is tried as is, with ".html", with "/index.html", and otherwise the
// document "/index.html" answers (the page routes in memory, so a reload of
// any address shows the page). None only when the table has no document.
std::optional<Served> resolve(const Table& table, std::string_view request_path);

// The content type for a key, from its extension.
std::string content_type_for(std::string_view key);

// The security policy sent with a document: the configured one with the
// build's script hashes and this load's nonce.
std::string document_policy(const Table& table, std::string_view nonce);

// A fresh random nonce for one document load.
std::string new_nonce();

// Percent-decoding of a request path; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace app::assets
