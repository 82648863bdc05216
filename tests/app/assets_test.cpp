// How a request path of the web view finds its file, on a small table made
// here, and what the build really embedded.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <glib.h>

#include <fstream>
#include <sstream>

#include "app/assets.h"
#include "app/app_config.h"

namespace {

// Compresses with Brotli's one-shot encoder into a buffer of the bound size plus slack, then
// shrinks the buffer to the size written; a failed compress marks the current test failed.
std::string brotli(std::string_view bytes) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 64;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// A table like the generated one: sorted keys, one Brotli stream each.
class SmallTable {
public:
    // Sorts by key first, since lookup depends on key order. Entries point into keys_ and
    // streams_, so they are built in a second loop, after both vectors have stopped growing.
    explicit SmallTable(std::vector<std::pair<std::string, std::string>> files) {
        std::ranges::sort(files);
        for (auto& [key, bytes] : files) {
            keys_.push_back(key);
            // The <corrupt> marker stores bytes that are not a valid stream, so a failed load can
            // be tested.
            streams_.push_back(bytes == "<corrupt>" ? std::string("\x1b\xff\xff\xff garbage") : brotli(bytes));
        }
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            entries_.push_back({keys_[i], reinterpret_cast<const unsigned char*>(streams_[i].data()),
                                streams_[i].size()});
        }
        table_.entries = entries_;
        // One fixed hash, so the policy test can see it copied into script-src.
        table_.script_hashes = hashes_;
    }
    const app::assets::Table& table() const { return table_; }

private:
    std::vector<std::string> keys_;
    std::vector<std::string> streams_;
    std::vector<app::assets::Entry> entries_;
    std::vector<std::string_view> hashes_{"'sha256-abc='"};
    app::assets::Table table_;
};

TEST(Assets, RequestPathsFindTheirFiles) {
    SmallTable files({
        {"/index.html", "<title>doc</title>"},
        {"/assets/app.css", "body{}"},
        {"/assets/app.js", "run()"},
        {"/docs.html", "docs"},
        {"/guide/index.html", "guide"},
        {"/a b.txt", "spaced"},
        {"/\xef\xbf\xbd.txt", "replaced"},
        {"/broken", "<corrupt>"},
        {"/broken.html", "next candidate"},
        {"/logo.PNG", "png"},
    });
    struct Case {
        const char* path;
        const char* key;
        const char* type;
        bool document;
    };
    // Empty and / go to /index.html. An extensionless path tries .html, then /index.html below it.
    // One trailing slash is dropped and percent-escapes are decoded. Anything unresolved, such as
    // /no/such/file, falls back to the index document, and /../index.html and a double trailing
    // slash end there too.
    const std::vector<Case> cases{
        {"", "/index.html", "text/html", true},
        {"/", "/index.html", "text/html", true},
        {"/index.html", "/index.html", "text/html", true},
        {"/assets/app.css", "/assets/app.css", "text/css", false},
        {"/assets/app.css/", "/assets/app.css", "text/css", false},
        {"/assets/app.js", "/assets/app.js", "text/javascript", false},
        {"/docs", "/docs.html", "text/html", true},
        {"/guide", "/guide/index.html", "text/html", true},
        {"/guide/", "/guide/index.html", "text/html", true},
        {"/a%20b.txt", "/a b.txt", "text/plain", false},
        {"/%ff.txt", "/\xef\xbf\xbd.txt", "text/plain", false},
        {"%2Findex.html", "/index.html", "text/html", true},
        {"/broken", "/broken.html", "text/html", true},
        {"/logo.PNG", "/logo.PNG", "image/png", false},
        {"/no/such/file", "/index.html", "text/html", true},
        {"/../index.html", "/index.html", "text/html", true},
        {"/assets/app.css//", "/index.html", "text/html", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto served = app::assets::resolve(files.table(), c.path);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->content_type, c.type);
        EXPECT_EQ(served->is_document, c.document);
        // body is compared with a fresh load of the reported key, so the bytes served are that
        // entry's own.
        EXPECT_EQ(served->body, *app::assets::load(files.table(), c.key));
    }
    // Loading the corrupt entry directly fails.
    EXPECT_FALSE(app::assets::load(files.table(), "/broken"));
}

TEST(Assets, ContentTypesFollowTheExtension) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"/index.html", "text/html"},          {"/assets/index-Cz9zOVd7.js", "text/javascript"},
        {"/assets/index-CjN58Rz6.css", "text/css"}, {"/assets/logo-Bw4caWSr.png", "image/png"},
        {"/favicon.svg", "image/svg+xml"},     {"/data.json", "application/json"},
        {"/font.woff2", "font/woff2"},         {"/no-extension", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
    };
    // The type comes from the extension of the last path segment only, so a dot in a folder name
    // gives none; .PNG matched earlier, so case does not matter.
    for (const auto& [key, type] : cases) EXPECT_EQ(app::assets::content_type_for(key), type) << key;
}

TEST(Assets, DocumentPolicyAddsHashesAndNonceWithoutWideningIt) {
    SmallTable files({{"/index.html", "x"}, {"/a.css", "y"}});
    // default-src stays at self, and only the table's hashes and the nonce are added to the script
    // and style sources.
    EXPECT_EQ(app::assets::document_policy(files.table(), "N0nce"),
              "default-src 'self'; script-src 'self' 'sha256-abc=' 'nonce-N0nce'; "
              "style-src 'self' 'unsafe-inline' 'nonce-N0nce'; img-src 'self' https: data:; connect-src 'self'");
    // Two calls give two different nonces.
    EXPECT_NE(app::assets::new_nonce(), app::assets::new_nonce());
}

// ---- the table the build embedded -------------------------------------------------

std::string sha256_source(const std::string& bytes) {
    // GLib returns the digest as hex; each pair of hex digits is turned back into a raw byte, and
    // the bytes are Base64-encoded into the policy's source form.
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                             bytes.size());
    std::string digest;
    for (int i = 0; hex[i] != '\0'; i += 2) digest.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    g_free(hex);
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(digest.data()), digest.size());
    std::string out = "'sha256-" + std::string(b64) + "'";
    g_free(b64);
    return out;
}

// A build without the page has no .js entry, and the tests that need real scripts or the logo are
// skipped then.
bool page_is_built() {
    for (const auto& entry : app::assets::embedded().entries) {
        if (entry.key.ends_with(".js")) return true;
    }
    return false;
}

// Every embedded stream must decode and the keys must be sorted as lookup needs; the served index
// must carry the expected title.
TEST(EmbeddedAssets, TableIsSortedAndEveryStreamDecodes) {
    const auto& table = app::assets::embedded();
    ASSERT_FALSE(table.entries.empty());
    EXPECT_TRUE(std::ranges::is_sorted(table.entries, {}, &app::assets::Entry::key));
    for (const auto& entry : table.entries) EXPECT_TRUE(app::assets::load(table, entry.key)) << entry.key;
    auto document = app::assets::resolve(table, "/");
    ASSERT_TRUE(document);
    EXPECT_NE(document->body.find("<title>VantaClip Agent</title>"), std::string::npos);
}

TEST(EmbeddedAssets, PolicyNamesEveryScriptAsServed) {
    if (!page_is_built()) GTEST_SKIP() << "the page is not built; the placeholder has no script";
    const auto& table = app::assets::embedded();
    auto policy = app::assets::document_policy(table, "n");
    // script-src is cut out up to its semicolon, so a hash that appears in another directive does
    // not count.
    auto script_src = policy.substr(policy.find("script-src"));
    script_src = script_src.substr(0, script_src.find(';'));
    for (const auto& entry : table.entries) {
        if (!entry.key.ends_with(".js")) continue;
        auto served = app::assets::resolve(table, entry.key);
        // The hash of the served, decompressed script must appear, so the policy matches what the
        // page runs.
        EXPECT_NE(script_src.find(sha256_source(served->body)), std::string::npos) << entry.key;
    }
}

TEST(EmbeddedAssets, LogoIsServedByteForByte) {
    if (!page_is_built()) GTEST_SKIP() << "the page is not built";
    std::ifstream in(VANTACLIP_SOURCE_DIR "/ui/src/assets/agent-logo-white.png", std::ios::binary);
    std::stringstream original;
    original << in.rdbuf();
    const auto& table = app::assets::embedded();
    int logos = 0;
    for (const auto& entry : table.entries) {
        // The name may hold more between the prefix and .png, so only those two parts are matched.
        if (!entry.key.starts_with("/assets/agent-logo-white") || !entry.key.ends_with(".png")) continue;
        ++logos;
        auto served = app::assets::resolve(table, entry.key);
        EXPECT_EQ(served->content_type, "image/png");
        EXPECT_EQ(served->body, original.str());
    }
    // Exactly one logo file must be embedded.
    EXPECT_EQ(logos, 1);
}

}  // namespace
