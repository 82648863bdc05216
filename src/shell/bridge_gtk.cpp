// The bridge between the page and the core in the window: the script
// message handler "vantaclip" (with reply) carries commands and shell
// facility calls; events reach the page through window.__vantaclip_emit on
// the main thread, in the order they were emitted.
#include <future>

#include <jsc/jsc.h>

#include "app/app_config.h"
#include "shell/shell_gtk.h"
#include "json/writer.h"
#include "util/log.h"

namespace shell {
namespace {

constexpr const char* kHandlerName = "vantaclip";

std::shared_ptr<spdlog::logger> logger() { return util::log::get("vantaclip_proxy_client_lib::app::shell"); }

// One pending answer to a page message; lives until the answer is sent.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string envelope;
};

gboolean send_reply(gpointer data) {
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    JSCValue* value = jsc_value_new_from_json(pending->context, pending->envelope.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    return G_SOURCE_REMOVE;
}

// A reply callable from any thread: the answer is sent on the main thread.
app::Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    auto once = std::make_shared<std::atomic<bool>>(false);
    return [reply, context, once](app::Answer answer) {
        if (once->exchange(true)) return;
        auto* pending = new PendingReply{reply, context, json::dump(app::answer_envelope(answer))};
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, send_reply, pending, nullptr);
    };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    // Only the page itself may call the core; anything else loaded in the
    // view (which the navigation rules should never allow) is ignored.
    const char* uri = webkit_web_view_get_uri(shell.view);
    if (!is_page_uri(uri)) {
        logger()->warn("Dropped a message from outside the page's origin");
        return TRUE;
    }
    gchar* text = jsc_value_to_json(value, 0);
    auto message = app::parse_page_message(text != nullptr ? text : "");
    g_free(text);
    if (!message) {
        logger()->warn("Dropped a malformed message from the page: {}", message.error().message);
        return TRUE;
    }
    app::Reply answer = make_reply(reply, jsc_value_get_context(value));
    if (message->kind == app::PageMessage::Kind::Shell) {
        call_shell_facility(shell, message->name, message->args, std::move(answer));
    } else if (shell.dispatcher) {
        shell.dispatcher->handle(message->name, std::move(message->args), std::move(answer));
    } else {
        answer(util::fail("Command {} not found", message->name));
    }
    return TRUE;
}

}  // namespace

void install_bridge(Shell& shell, WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vantaclip", G_CALLBACK(on_message), &shell);
}

void deliver_events(Shell& shell) {
    auto events = shell.events->drain();
    if (events.empty()) return;
    // One script per batch keeps the order; a listener that throws does not
    // stop the events after it.
    std::string script;
    for (const auto& event : events) {
        script += "try{window.__vantaclip_emit&&window.__vantaclip_emit(";
        script += nlohmann::json(event.name).dump();
        script += ",";
        script += event.payload;
        script += ")}catch(e){console.error(e)}\n";
    }
    webkit_web_view_evaluate_javascript(shell.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

bool GtkAppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    shell_.events->push(event, payload);
    return true;
}

util::Status GtkAppHandle::open_url(std::string_view url) {
    if (!app::app_config::opener_allows(url)) return util::fail("Not allowed to open url {}", url);
    // Launching goes through the main thread, where GTK and the desktop's
    // launch machinery expect it; the calling command waits for the outcome.
    struct Launch {
        std::string url;
        std::promise<util::Status> done;
    };
    Launch launch{std::string(url), {}};
    auto outcome = launch.done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto& job = *static_cast<Launch*>(data);
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri(job.url.c_str(), nullptr, &error)) {
                job.done.set_value({});
            } else {
                job.done.set_value(util::fail(error != nullptr ? error->message : "unknown error"));
                g_clear_error(&error);
            }
            return G_SOURCE_REMOVE;
        },
        &launch);
    return outcome.get();
}

}  // namespace shell
