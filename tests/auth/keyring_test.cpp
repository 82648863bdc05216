// The real Secret Service: the test runs itself again inside a private
// D-Bus session with an unlocked gnome-keyring, and stores, reads and
// deletes the refresh token through libsecret there. Skipped where
// dbus-run-session or gnome-keyring-daemon is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gio/gio.h>

#include "auth/secret_store.h"
#include "auth/token_store.h"
#include "temp_dir.h"
#include "util/paths.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kChildVariable = "VANTACLIP_KEYRING_TEST_CHILD";

bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// Runs this test program again inside a private D-Bus session (with an
// unlocked gnome-keyring when asked) for the one inner test, and answers
// its output; the inner test must pass.
void run_inside_private_session(const std::string& inner_test, bool with_keyring) {
    test_support::TempDir home;
    fs::permissions(home.path(), fs::perms::owner_all, fs::perm_options::replace);
    auto self = fs::read_symlink("/proc/self/exe");
    std::string keyring = with_keyring
                              ? "printf keyring-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
                                "2>&1 && "
                              : "";
    std::string command = "cd '" + home.path().string() + "' && " + "env HOME='" + home.path().string() +
                          "' XDG_DATA_HOME='" + (home / "data").string() + "' XDG_CONFIG_HOME='" +
                          (home / "config").string() + "' XDG_RUNTIME_DIR='" + home.path().string() + "' " +
                          kChildVariable + "=1 timeout 120 dbus-run-session -- sh -c '" + keyring +
                          "exec \"$0\" --gtest_filter=Keyring." + inner_test + "' '" + self.string() + "' 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, child) != nullptr) output += buffer;
    int status = ::pclose(child);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(Keyring, RefreshTokenLivesInTheSecretServiceWhenOneRuns) {
    if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon")) {
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
    }
    run_inside_private_session("InsidePrivateSession", true);
}

// A locked keyring can hold a call for ever (a prompt nobody sees): every
// call ends at the store's time-out with its own text.
TEST(Keyring, ASecretServiceThatNeverAnswersEndsEachCallAtTheTimeOut) {
    if (!on_path("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is not installed";
    run_inside_private_session("SilentServiceInsidePrivateSession", false);
}

TEST(Keyring, SilentServiceInsidePrivateSession) {
    if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs only inside the private D-Bus session";
    // A second connection owns the Secret Service's name and drops every
    // call made to it, so no answer ever comes.
    GError* error = nullptr;
    GDBusConnection* silent = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(silent, nullptr) << error->message;
    g_dbus_connection_add_filter(
        silent,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
            if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                g_object_unref(message);
                return nullptr;
            }
            return message;
        },
        nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        silent, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    ASSERT_NE(owned, nullptr) << error->message;
    g_variant_unref(owned);

    auth::LibsecretStore keyring(std::chrono::milliseconds(300));
    const std::string late = "the secret store did not answer in time";
    auto opened = keyring.open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, late);
    auto read = keyring.get();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, late);
    auto stored = keyring.set("token");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message, late);
    auto removed = keyring.remove();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, late);
    g_object_unref(silent);
}

TEST(Keyring, InsidePrivateSession) {
    if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs only inside the private D-Bus session";
    auto file = *auth::get_refresh_token_file_path();
    ASSERT_EQ(file.string().rfind(std::getenv("XDG_CONFIG_HOME"), 0), 0u);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "stale";

    auth::LibsecretStore keyring;
    ASSERT_TRUE(keyring.open()) << keyring.open().error().message;
    auth::TokenStore tokens;  // the Secret Service and the file in XDG_CONFIG_HOME
    tokens.store("live-token");
    auto direct = keyring.get();
    ASSERT_TRUE(direct) << direct.error().message;
    EXPECT_EQ(*direct, std::optional<std::string>("live-token"));
    EXPECT_FALSE(fs::exists(file)) << "the keyring holds the token, so no copy stays on disk";
    EXPECT_EQ(tokens.get(), "live-token");

    tokens.store("rotated");
    EXPECT_EQ(tokens.get(), "rotated");

    tokens.remove();
    EXPECT_EQ(*keyring.get(), std::nullopt);
    EXPECT_FALSE(tokens.has());
}

}  // namespace
