// The shell facilities the page calls, and the navigation rules: the view
// shows only the page's own origin, outside links go to the default handler,
// and no second window is ever made.
#include "app/app_config.h"
#include "shell/shell_gtk.h"
#include "app/shell_facility.h"
#include "util/log.h"

namespace shell {
namespace {

std::shared_ptr<spdlog::logger> logger() { return util::log::get("vantaclip_proxy_client_lib::app::shell"); }

// The JSON null that facilities reply with when they succeed with nothing to return.
nlohmann::ordered_json null_value() { return nlohmann::ordered_json(nullptr); }

// "*.mp4" matching in any letter case ("*.[mM][pP]4"), as pickers do on the
// desktops the page was written for.
std::string any_case_pattern(const std::string& extension) {
    // Each ASCII letter becomes a two-letter class, and any other byte (digit, dot, non-ASCII) is
    // copied unchanged: "Mp4" gives "*.[mM][pP]4", and an empty extension gives "*." alone.
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(g_ascii_tolower(c));
            pattern += static_cast<char>(g_ascii_toupper(c));
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

// One open dialog's state. It is allocated in show_dialog and owned by on_dialog_response from
// then on, and it carries the dialog so the handler can drop the reference that
// gtk_file_chooser_native_new returned.
struct DialogRun {
    GtkFileChooserNative* dialog;
    bool multiple;
    app::Reply reply;
};

void on_dialog_response(GtkNativeDialog* native, gint response, gpointer data) {
    // Taking ownership here frees the run when the handler returns, after the reply has been
    // called.
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    // Any response other than accept, such as cancel or close, answers null.
    nlohmann::ordered_json value = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
        auto paths = nlohmann::ordered_json::array();
        for (GSList* item = files; item != nullptr; item = item->next) {
            paths.push_back(static_cast<const char*>(item->data));
        }
        g_slist_free_full(files, g_free);
        // A multiple-choice dialog always answers an array, empty if no file came back; a single
        // choice answers the first path, or null when there is none.
        if (run->multiple) {
            value = paths;
        } else if (!paths.empty()) {
            value = paths.front();
        }
    }
    run->reply(value);
    // Drops the reference held since gtk_file_chooser_native_new; the run itself is freed when the
    // handler returns.
    g_object_unref(run->dialog);
}

void show_dialog(Shell& shell, const app::shell_facility::OpenDialogArgs& args, app::Reply reply) {
    GtkFileChooserAction action =
        args.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    // An explicit title wins; otherwise the title is "Select Folder" or "Open", depending on the
    // mode.
    std::string title = args.title.value_or(args.directory ? "Select Folder" : "Open");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(shell.window), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), args.multiple ? TRUE : FALSE);
    // defaultPath only sets the starting folder; no file inside it is preselected.
    if (args.defaultPath) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), args.defaultPath->c_str());
    for (const auto& filter : args.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            // Each extension adds one case-insensitive glob to the same filter, so a filter with
            // "mp4" and "mov" matches either.
            gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
    }
    // The reply moves into the run and is called only from on_dialog_response; show_dialog returns
    // before any choice is made.
    auto* run = new DialogRun{dialog, args.multiple, std::move(reply)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void launch_uri(const std::string& url, app::Reply reply) {
    // The reply goes on the heap because the async callback takes a plain pointer; the callback
    // takes it back and frees it.
    auto* pending = new app::Reply(std::move(reply));
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<app::Reply> reply(static_cast<app::Reply*>(data));
            GError* error = nullptr;
            // Success replies JSON null; failure replies an error carrying the GLib message, or
            // "unknown error" when no error was set.
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                (*reply)(null_value());
                return;
            }
            std::string message = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
            (*reply)(util::fail("Failed to open URL: {}", message));
        },
        pending);
}

// The desktop side of the shared facility table.
class GtkFacilityHost : public app::shell_facility::FacilityHost {
public:
    // Holds the Shell by reference for the dialog's parent window; open_url and write_clipboard do
    // not use it.
    explicit GtkFacilityHost(Shell& shell) : shell_(shell) {}

    void open_url(const std::string& url, app::Reply reply) override { launch_uri(url, std::move(reply)); }
    void open_dialog(const app::shell_facility::OpenDialogArgs& args, app::Reply reply) override {
        show_dialog(shell_, args, std::move(reply));
    }
    // Replies null at once, since setting the clipboard text reports no result.
    void write_clipboard(const std::string& text, app::Reply reply) override {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // Held by the window while it runs (no hand-over to a clipboard
        // manager, which would spin a nested main loop here).
        gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
        reply(null_value());
    }

private:
    Shell& shell_;
};

// Response and other non-navigation decisions return FALSE so that WebKit applies its default. A
// navigation within the page's own origin proceeds; every new-window request, even one for the
// page itself, and every other navigation is ignored here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) return FALSE;
    // Anything else leaves the page: outside links (followed, or opened in a
    // new window) go to the default handler when their scheme allows it.
    std::string target = uri != nullptr ? uri : "";
    // The decision is ignored before the outside open is considered, so the view stays on the page
    // in every case.
    webkit_policy_decision_ignore(decision);
    // Only a user gesture whose address passes check_open_url goes to the default handler; a
    // navigation without a gesture is refused and logged.
    if (webkit_navigation_action_is_user_gesture(action) && app::shell_facility::check_open_url(target)) {
        open_externally(target);
    } else {
        logger()->warn("Refused navigation away from the page");
    }
    // TRUE tells WebKit the decision has been made here.
    return TRUE;
}

// Returning null to "create" means no new web view is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no second window
}

}  // namespace

void open_externally(const std::string& url) {
    // Nothing waits on the result; only a failure is logged.
    launch_uri(url, [](const app::Answer& answer) {
        if (!answer) logger()->warn("{}", answer.error().message);
    });
}

void call_shell_facility(Shell& shell, const std::string& name, const json::Node& node, app::Reply reply) {
    // The host lives only for this call; the dialog and URL paths keep the Shell and the reply,
    // not the host.
    GtkFacilityHost host(shell);
    app::shell_facility::call(host, name, node, std::move(reply));
}

void install_navigation_rules(Shell& shell) {
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "create", G_CALLBACK(on_create), &shell);
}

}  // namespace shell
