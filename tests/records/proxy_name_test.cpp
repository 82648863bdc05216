// The "_proxy" naming rule: proxy names made from source names, and the
// base name under which a source and its proxy match.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "records/proxy_name.h"

namespace {

namespace proxy_name = records::proxy_name;

TEST(ProxyName, ForSourceDropsOnlyTheLastExtension) {
    // Only the text after the last dot counts as the extension: "a.tar.gz" keeps "a.tar", a
    // leading-dot name such as ".bashrc" is kept whole, and an empty name or ".." falls back to
    // "output".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"clip.mov", "clip_proxy.mp4"},     {"a.tar.gz", "a.tar_proxy.mp4"}, {"name", "name_proxy.mp4"},
        {".bashrc", ".bashrc_proxy.mp4"},   {"", "output_proxy.mp4"},        {"..", "output_proxy.mp4"},
        {"clip.final.mov", "clip.final_proxy.mp4"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(proxy_name::for_source(name), expected) << name;
    // for_job puts the first eight characters of its second argument between the name and
    // "_proxy": "0123456789abcdef" gives "01234567".
    EXPECT_EQ(proxy_name::for_job("clip.final.mov", "0123456789abcdef"), "clip.final_01234567_proxy.mp4");
}

TEST(ProxyName, BaseNameIsProxyAndWithoutSuffix) {
    // base_name lowercases (É becomes é too) and drops the last extension and a "_proxy" of any
    // case before it, so "_proxy.mov" leaves an empty base.
    const std::pair<const char*, const char*> cases[] = {
        {"Interview_Proxy.mov", "interview"}, {"interview", "interview"},   {"take.1_proxy.mp4", "take.1"},
        {"archive.tar.gz", "archive.tar"},    {"Clip_PROXY.MP4", "clip"},   {".mov", ""},
        {"_proxy.mov", ""},                   {"ÉTÉ_PROXY.mov", "été"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(proxy_name::base_name(in), out) << in;

    EXPECT_TRUE(proxy_name::is_proxy("Interview_PROXY.mov"));
    EXPECT_TRUE(proxy_name::is_proxy("noext_proxy"));
    EXPECT_FALSE(proxy_name::is_proxy("clip_proxy.final.mov"));
    // without_suffix strips one lowercase "_proxy" only, though is_proxy accepts any case.
    EXPECT_EQ(proxy_name::without_suffix("clip_proxy_proxy"), "clip_proxy");
    EXPECT_EQ(proxy_name::without_suffix("Clip_PROXY"), "Clip_PROXY");
}

}  // namespace
