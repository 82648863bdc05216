/*
 * Tests the application settings: the defaults `AppSettings::make_default` fills in, a full round
 * trip through `to_json`, `json::dump` and `json::from_text`, the refusal to write a path that is
 * not valid UTF-8, and where `default_cache_directory` points under different environments.
 * `ScopedEnvironment` sets or unsets environment variables for one scope and puts the earlier
 * values back when it is destroyed, so each case starts from the variables it names. The last test
 * forks a child running as another user and reads the child's result back through a pipe.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "json/writer.h"

using namespace config::settings;

namespace {

// Sets environment variables for one scope (none: unset) and puts them back.
class ScopedEnvironment {
public:
    using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;
    explicit ScopedEnvironment(const Values& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The value from `getenv` is copied into a string before `put` runs, because `setenv`
            // or `unsetenv` may invalidate the pointer it returned; an unset variable is saved as
            // nullopt so the destructor unsets it again.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            put(name, value);
        }
    }
    ~ScopedEnvironment() {
        // Restores the variables in the order they were listed, each to its saved value or to
        // unset.
        for (const auto& [name, value] : saved_) put(name, value);
    }

private:
    static void put(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            // The third argument 1 overwrites a value that is already set.
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    Values saved_;
};

}  // namespace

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
    // `to_json` can fail, as the invalid UTF-8 test shows, so the result is checked before it is
    // dumped.
    auto written = to_json(s);
    ASSERT_TRUE(written);
    auto text = json::dump(*written);
    EXPECT_TRUE(text.starts_with("{\"api_endpoint\":")) << text;
    // An account with no permission is written as JSON null, not left out, so it can be read back
    // as nullopt.
    EXPECT_NE(text.find("\"accounts\":[{\"id\":\"a1\",\"name\":\"Studio\",\"permission\":\"admin\"},"
                        "{\"id\":\"a2\",\"name\":\"Home\",\"permission\":null}]"),
              std::string::npos);
    // The written object has 19 top-level members.
    EXPECT_EQ(written->size(), 19u);
    auto back = json::from_text<AppSettings>(text);
    ASSERT_TRUE(back) << back.error().message;
    // The parsed settings must equal the original in every field, accounts and the active account
    // id included.
    EXPECT_EQ(*back, s);
}

TEST(Settings, InvalidUtf8PathIsRefusedWhenWritten) {
    auto s = AppSettings::make_default();
    // The path holds a byte that is not valid UTF-8; writing the settings fails with a message
    // instead of producing JSON.
    s.cache_directory = std::filesystem::path("/tmp/\xff");
    auto written = to_json(s);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "path contains invalid UTF-8 characters");
}

TEST(Settings, DefaultCacheFolderFollowsXdg) {
    ScopedEnvironment environment(ScopedEnvironment::Values{{"XDG_CACHE_HOME", "/var/tmp/xdg-cache"}});
    // A set `XDG_CACHE_HOME` is taken as the base, and the application's own folder name is
    // appended under it.
    EXPECT_EQ(default_cache_directory(), std::filesystem::path("/var/tmp/xdg-cache/com.vantaclip.proxy"));
}

// Whatever the environment names (a relative or empty home, relative XDG
// folders, none at all), the default cache folder is an absolute path, the
// kind saving the settings accepts.
TEST(Settings, TheDefaultCacheFolderIsAlwaysAbsolute) {
    using Value = std::optional<std::string>;
    struct Case {
        const char* name;
        Value home, cache, data;
    } cases[] = {
        {"nothing set", std::nullopt, std::nullopt, std::nullopt},
        {"an empty home", "", std::nullopt, std::nullopt},
        {"a relative home", "home/user", std::nullopt, std::nullopt},
        {"relative XDG folders", std::nullopt, "cache", "data"},
        {"a relative home and XDG folders", "home/user", "cache", "data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three variables are set or unset for each case, and they are restored when the loop
        // iteration ends.
        ScopedEnvironment environment({{"HOME", c.home}, {"XDG_CACHE_HOME", c.cache}, {"XDG_DATA_HOME", c.data}});
        // Checked both directly and through `make_default`, which takes its `cache_directory` from
        // the same source.
        EXPECT_TRUE(default_cache_directory().is_absolute()) << default_cache_directory();
        EXPECT_TRUE(AppSettings::make_default().cache_directory.is_absolute());
    }

    // A user without an entry in the user database, as a service may run:
    // only root can become one, in a child process.
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run as a user without an entry";
    // The child reports through a pipe because its test assertions would not reach the parent's
    // result; it leaves with `_exit`, which skips the test framework's exit handlers.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_ends[0]);
        unsetenv("HOME");
        unsetenv("XDG_CACHE_HOME");
        unsetenv("XDG_DATA_HOME");
        // The group is changed first: once `setuid` has dropped root, `setgid` is no longer
        // permitted. Exit code 2 makes the parent's status check fail.
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) ::_exit(2);
        const std::string folder = default_cache_directory().string();
        (void)!::write(pipe_ends[1], folder.data(), folder.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string folder;
    char buffer[512];
    // Reads until end of file, which arrives only after the child exits, because the parent has
    // already closed its own write end.
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) folder.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that could not change user or was killed fails here, before its output is judged.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::filesystem::path(folder).is_absolute()) << folder;
}
