#include "auth/secret_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace auth {

namespace {

const SecretSchema* schema() {
    // Attribute names as generic keyring tools use them, so that
    // `secret-tool lookup service vantaclip-proxy-client username refresh_token`
    // finds the entry.
    static const SecretSchema kSchema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &kSchema;
}

// Runs one blocking libsecret call with a GCancellable that a watchdog
// cancels when the time-out runs out.
template <class Fn>
auto with_timeout(std::chrono::milliseconds timeout, Fn&& fn) {
    GCancellable* cancellable = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!done_cv.wait_for(lock, timeout, [&] { return done; })) g_cancellable_cancel(cancellable);
    });
    auto result = fn(cancellable);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    done_cv.notify_one();
    watchdog.join();
    g_object_unref(cancellable);
    return result;
}

std::string take_error(GError* error, std::string_view fallback) {
    if (error == nullptr) return std::string(fallback);
    std::string message = error->message != nullptr ? error->message : std::string(fallback);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) message = "the secret store did not answer in time";
    g_error_free(error);
    return message;
}

}  // namespace

LibsecretStore::LibsecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

util::Status LibsecretStore::open() {
    // Without a session bus D-Bus would try to start one of its own (and a
    // keyring daemon with it), which can block on a prompt nobody sees.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    bool has_bus = (address != nullptr && address[0] != '\0') ||
                   (runtime != nullptr && runtime[0] == '/' &&
                    std::filesystem::exists(std::filesystem::path(runtime) / "bus"));
    if (!has_bus) return util::fail("no D-Bus session bus for the Secret Service");
    GError* error = nullptr;
    SecretService* service = with_timeout(timeout_, [&](GCancellable* c) {
        return secret_service_get_sync(SECRET_SERVICE_NONE, c, &error);
    });
    if (service == nullptr) return util::fail(take_error(error, "the Secret Service is not available"));
    g_object_unref(service);
    return {};
}

util::Result<std::optional<std::string>> LibsecretStore::get() {
    GError* error = nullptr;
    gchar* secret = with_timeout(timeout_, [&](GCancellable* c) {
        return secret_password_lookup_sync(schema(), c, &error, "service", kKeyringService, "username",
                                           kKeyringAccount, nullptr);
    });
    if (error != nullptr) return util::fail(take_error(error, "lookup failed"));
    if (secret == nullptr) return std::optional<std::string>{};
    std::string value(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(value));
}

util::Status LibsecretStore::set(std::string_view secret) {
    GError* error = nullptr;
    std::string value(secret);
    std::string label = std::string("Password for '") + kKeyringAccount + "' on '" + kKeyringService + "'";
    gboolean stored = with_timeout(timeout_, [&](GCancellable* c) {
        return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), c, &error,
                                          "service", kKeyringService, "username", kKeyringAccount, nullptr);
    });
    if (!stored) return util::fail(take_error(error, "the secret was not stored"));
    return {};
}

util::Status LibsecretStore::remove() {
    GError* error = nullptr;
    with_timeout(timeout_, [&](GCancellable* c) {
        return secret_password_clear_sync(schema(), c, &error, "service", kKeyringService, "username",
                                          kKeyringAccount, nullptr);
    });
    if (error != nullptr) return util::fail(take_error(error, "removal failed"));
    return {};
}

}  // namespace auth
