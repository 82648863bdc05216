// The name rules that tie files to media on the service: the duplicate
// check's exact and base-name matches, the hi-res proxy match, and the names
// the duplicate check derives from a file name.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "upload/duplicate_check.h"
#include "upload/matching.h"

namespace {

using upload::multipart::MediaItem;

// Ids are "1", "2", … in list order, so an expected ProxyMatchResult can name the matching item by
// position.
std::vector<MediaItem> items(std::initializer_list<std::optional<std::string>> names) {
    std::vector<MediaItem> out;
    int id = 0;
    for (const auto& name : names) out.push_back({std::to_string(++id), name});
    return out;
}

// The arguments are the items, the source name and the upload and proxy names. An item matches if
// it equals one of the latter two exactly, or if its stem, less one trailing "_proxy", equals the
// source's stem. For example, clip_proxy.mov has stem clip_proxy, which becomes clip and matches.
TEST(NameMatching, CheckMatchesExactAndBaseName) {
    struct Case {
        std::optional<std::string> item;
        std::optional<std::string> match;
    };
    const std::vector<Case> cases{
        {"clip_proxy.mp4", "clip_proxy.mp4"},  // exact
        {"clip.mov", "clip.mov"},              // same stem
        {"clip_proxy.mov", "clip_proxy.mov"},  // "_proxy" dropped from its stem
        {"Clip_proxy.mp4", std::nullopt},      // case counts
        {"clip_PROXY.mp4", std::nullopt},
        {"clip2.mov", std::nullopt},
        {"clip_proxy_proxy.mp4", std::nullopt},  // only one "_proxy" is dropped
        {std::nullopt, std::nullopt},          // no file name: skipped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upload::multipart::check_matches(items({c.item}), "clip", "clip_proxy.mp4", "clip_proxy.mp4"),
                  c.match)
            << c.item.value_or("(none)");
    }
    // The first item that matches either way wins.
    EXPECT_EQ(upload::multipart::check_matches(items({"other.mov", "clip.mxf", "clip_proxy.mp4"}), "clip",
                                               "clip_proxy.mp4", "clip_proxy.mp4"),
              "clip.mxf");
    // The source name is compared by its stem.
    EXPECT_EQ(upload::multipart::check_matches(items({"clip.take2.mov", "clip.mov"}), "clip.take2.mov", "x", "y"),
              "clip.take2.mov");
    // The stem of clip.take2.mov is clip.take2, not clip, and "x" and "y" match nothing exactly,
    // so clip.mov is no match.
    EXPECT_EQ(upload::multipart::check_matches(items({"clip.mov"}), "clip.take2.mov", "x", "y"), std::nullopt);
}

// Unlike check_matches, case is ignored here. When several items match, the one named as a proxy
// wins even when listed later. With no match, both fields are null and creating a proxy is
// offered.
TEST(NameMatching, FindProxyMatchPrefersAProxyOfTheBaseName) {
    using upload::multipart::find_proxy_match;
    using upload::multipart::ProxyMatchResult;
    EXPECT_EQ(find_proxy_match(items({"clip.mov", "clip_proxy.mp4"}), "clip"),
              (ProxyMatchResult{true, "2", "clip_proxy.mp4", false}));
    EXPECT_EQ(find_proxy_match(items({"CLIP.MOV"}), "clip"), (ProxyMatchResult{true, "1", "CLIP.MOV", false}));
    EXPECT_EQ(find_proxy_match(items({"x.mov", "Clip_Proxy.MP4"}), "clip"),
              (ProxyMatchResult{true, "2", "Clip_Proxy.MP4", false}));
    EXPECT_EQ(find_proxy_match(items({"other.mov", std::nullopt}), "clip"),
              (ProxyMatchResult{false, std::nullopt, std::nullopt, true}));
    std::vector<MediaItem> without_id{{std::nullopt, "clip.mov"}};
    // An item without an id still counts as a match; its null id is passed through.
    EXPECT_EQ(find_proxy_match(without_id, "clip"), (ProxyMatchResult{true, std::nullopt, "clip.mov", false}));
    // The JSON keeps the struct's field order and writes absent values as null.
    EXPECT_EQ(upload::multipart::to_json(find_proxy_match({}, "clip")).dump(),
              R"({"has_match":false,"proxy_media_id":null,"proxy_filename":null,"offer_create_proxy":true})");
}

// The base name drops only the last extension, and the upload and proxy names append "_proxy.mp4"
// to it. The search term stops at the first dot, so ".hidden" searches for the empty string. An
// empty file name falls back to the base "output".
TEST(NameMatching, DuplicateCheckNames) {
    struct Case {
        const char* file;
        const char* upload;
        const char* base;
        const char* search;
    };
    const std::vector<Case> cases{
        {"clip.final.mov", "clip.final_proxy.mp4", "clip.final", "clip"},
        {"clip.mov", "clip_proxy.mp4", "clip", "clip"},
        {"clip", "clip_proxy.mp4", "clip", "clip"},
        {".hidden", ".hidden_proxy.mp4", ".hidden", ""},
        {"", "output_proxy.mp4", "output", "output"},
    };
    for (const auto& c : cases) {
        auto names = upload::multipart::duplicate_names(c.file);
        EXPECT_EQ(names.upload_name, c.upload) << c.file;
        EXPECT_EQ(names.base_name, c.base) << c.file;
        EXPECT_EQ(names.proxy_name, c.upload) << c.file;
        EXPECT_EQ(names.search_term, c.search) << c.file;
    }
}

// "data" must be present, non-null and appear only once, and fields such as "total" are ignored.
// Within an item, a file_size of another type does not fail the read, and a null filename becomes
// an empty optional.
TEST(NameMatching, MediaListReplies) {
    using upload::multipart::MediaListResponse;
    auto read = [](std::string_view text) { return json::from_text<MediaListResponse>(text); };
    EXPECT_EQ(read("{}").error().message, "missing field `data` at line 1 column 2");
    EXPECT_TRUE(read(R"({"data":[]})")->data.empty());
    EXPECT_FALSE(read(R"({"data":null})"));
    EXPECT_FALSE(read(R"({"data":[],"data":[]})"));
    auto list = read(R"({"data":[{"id":"m1","filename":"a.mov","file_size":"big"},{"filename":null}],"total":2})");
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->data.size(), 2u);
    EXPECT_EQ(list->data[0].filename, "a.mov");
    EXPECT_FALSE(list->data[1].filename);
}

}  // namespace
