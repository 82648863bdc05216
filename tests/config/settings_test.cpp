#include <gtest/gtest.h>

#include <cstdlib>

#include "config/settings.h"
#include "json/writer.h"

using namespace config::settings;

TEST(Settings, DefaultsAndRoundTrip) {
    auto s = AppSettings::make_default();
    EXPECT_EQ(s.api_endpoint, kDefaultApiEndpoint);
    EXPECT_TRUE(s.api_endpoint.starts_with("https://"));
    EXPECT_EQ(s.max_concurrent_jobs, 2u);
    EXPECT_EQ(s.cache_max_size_gb, 50u);
    EXPECT_TRUE(s.auto_detect_hardware);
    EXPECT_EQ(s.hardware_encoder, HardwareEncoder::None);

    s.api_key = "token";
    s.user_name = "Ann";
    s.custom_proxy_folder = "/srv/proxies";
    s.proxy_save_location = ProxySaveLocation::Custom;
    s.accounts = {{"a1", "Studio", "admin"}, {"a2", "Home", std::nullopt}};
    s.active_account_id = "a1";
    auto written = to_json(s);
    ASSERT_TRUE(written);
    auto text = json::dump(*written);
    EXPECT_TRUE(text.starts_with("{\"api_endpoint\":")) << text;
    EXPECT_NE(text.find("\"accounts\":[{\"id\":\"a1\",\"name\":\"Studio\",\"permission\":\"admin\"},"
                        "{\"id\":\"a2\",\"name\":\"Home\",\"permission\":null}]"),
              std::string::npos);
    EXPECT_EQ(written->size(), 19u);
    auto back = json::from_text<AppSettings>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);
}

TEST(Settings, InvalidUtf8PathIsRefusedWhenWritten) {
    auto s = AppSettings::make_default();
    s.cache_directory = std::filesystem::path("/tmp/\xff");
    auto written = to_json(s);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "path contains invalid UTF-8 characters");
}

TEST(Settings, DefaultCacheFolderFollowsXdg) {
    const char* old_cache = std::getenv("XDG_CACHE_HOME");
    std::string saved = old_cache ? old_cache : "";
    setenv("XDG_CACHE_HOME", "/var/tmp/xdg-cache", 1);
    EXPECT_EQ(default_cache_directory(), std::filesystem::path("/var/tmp/xdg-cache/com.vantaclip.proxy"));
    if (old_cache) setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
}
