#include "auth/secret_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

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

// Runs one libsecret call on a private main context of the calling thread
// until it answers. A time-out source on that context cancels the call's
// GCancellable, which makes libsecret answer with G_IO_ERROR_CANCELLED: no
// watchdog thread, and no other thread's context is touched. `start` begins
// the asynchronous call with the cancellable, the callback and its data;
// the answer is handed back for the call's _finish function (unref it).
template <class Start>
GAsyncResult* run_bounded(std::chrono::milliseconds timeout, Start&& start) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    GAsyncResult* result = nullptr;
    start(
        cancellable,
        +[](GObject*, GAsyncResult* answer, gpointer data) {
            *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(answer));
        },
        static_cast<gpointer>(&result));
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, timeout.count())));
    g_source_set_callback(
        timer,
        +[](gpointer data) -> gboolean {
            g_cancellable_cancel(G_CANCELLABLE(data));
            return G_SOURCE_REMOVE;
        },
        cancellable, nullptr);
    g_source_attach(timer, context);
    while (result == nullptr) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return result;
}

// The attributes of our one entry (service, account).
GHashTable* entry_attributes() {
    return secret_attributes_build(schema(), "service", kKeyringService, "username", kKeyringAccount, nullptr);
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
    GAsyncResult* answer = run_bounded(timeout_, [](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        secret_service_get(SECRET_SERVICE_NONE, c, done, data);
    });
    SecretService* service = secret_service_get_finish(answer, &error);
    g_object_unref(answer);
    if (service == nullptr) return util::fail(take_error(error, "the Secret Service is not available"));
    g_object_unref(service);
    return {};
}

util::Result<std::optional<std::string>> LibsecretStore::get() {
    GError* error = nullptr;
    GHashTable* attributes = entry_attributes();
    GAsyncResult* answer = run_bounded(timeout_, [&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        secret_password_lookupv(schema(), attributes, c, done, data);
    });
    gchar* secret = secret_password_lookup_finish(answer, &error);
    g_object_unref(answer);
    g_hash_table_unref(attributes);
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
    GHashTable* attributes = entry_attributes();
    GAsyncResult* answer = run_bounded(timeout_, [&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        secret_password_storev(schema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), c, done,
                               data);
    });
    gboolean stored = secret_password_store_finish(answer, &error);
    g_object_unref(answer);
    g_hash_table_unref(attributes);
    if (!stored) return util::fail(take_error(error, "the secret was not stored"));
    return {};
}

util::Status LibsecretStore::remove() {
    GError* error = nullptr;
    GHashTable* attributes = entry_attributes();
    GAsyncResult* answer = run_bounded(timeout_, [&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        secret_password_clearv(schema(), attributes, c, done, data);
    });
    (void)secret_password_clear_finish(answer, &error);
    g_object_unref(answer);
    g_hash_table_unref(attributes);
    if (error != nullptr) return util::fail(take_error(error, "removal failed"));
    return {};
}

}  // namespace auth
