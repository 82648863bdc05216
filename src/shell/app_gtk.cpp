#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include <glib-unix.h>

#include "app/app_config.h"
#include "shell/shell_gtk.h"
#include "app/startup.h"
#include "http/client.h"
#include "util/log.h"
#include "util/paths.h"

namespace shell {
namespace {

std::shared_ptr<spdlog::logger> logger() { return util::log::get("vantaclip_proxy_client_lib"); }

[[noreturn]] void stop(const std::string& message) {
    std::cerr << message << std::endl;
    spdlog::shutdown();
    std::_Exit(1);
}

// Site data (the page's local storage, which keeps the log across launches)
// lives under the application's data folder; the web view's cache under the
// cache folder.
WebKitWebContext* make_context(const std::filesystem::path& data_dir) {
    auto cache_base = util::paths::user_cache_dir().value_or(data_dir) / app::app_config::kIdentifier;
    auto web_data = (data_dir / "webview").string();
    auto web_cache = (cache_base / "webview").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_page_scheme(context);
    return context;
}

// The shell's own script world: the page cannot reach what runs there.
constexpr const char* kShellWorld = "vantaclip-shell";

// Tells the shell when the page has drawn its first frame with content
// (the element "root" filled, then two animation frames).
constexpr const char* kFirstRenderWatcher = R"(
(function () {
  function painted() {
    requestAnimationFrame(function () { requestAnimationFrame(function () {
      window.webkit.messageHandlers.first_render.postMessage(0);
    }); });
  }
  function filled() { var root = document.getElementById("root"); return root && root.childElementCount > 0; }
  if (filled()) { painted(); return; }
  var observer = new MutationObserver(function () { if (filled()) { observer.disconnect(); painted(); } });
  observer.observe(document.documentElement, { childList: true, subtree: true });
})();)";

// Milliseconds since this process started (from the kernel's record).
long long milliseconds_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // After the command name: state is field 3, starttime field 22.
    for (int i = 3; i < 22 && fields >> field; ++i) {}
    unsigned long long start_ticks = 0;
    if (!(fields >> start_ticks)) return -1;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    long ticks = sysconf(_SC_CLK_TCK);
    long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    return now_ms - static_cast<long long>(start_ticks * 1000 / static_cast<unsigned long long>(ticks));
}

void on_first_render(WebKitUserContentManager* content, WebKitJavascriptResult*, gpointer) {
    static bool reported = false;
    if (!reported) {
        reported = true;
        logger()->info("First page render {} ms after process start", milliseconds_since_process_start());
    }
    (void)content;
}

WebKitUserContentManager* make_content_manager() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The operating-system constants, in every document before its scripts.
    std::string script = "window.__vantaclip_os = Object.freeze(" + app::app_config::os_constants().dump() + ");";
    WebKitUserScript* os = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, os);
    webkit_user_script_unref(os);

    WebKitUserScript* watcher =
        webkit_user_script_new_for_world(kFirstRenderWatcher, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kShellWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, watcher);
    webkit_user_script_unref(watcher);
    webkit_user_content_manager_register_script_message_handler_in_world(content, "first_render", kShellWorld);
    g_signal_connect(content, "script-message-received::first_render", G_CALLBACK(on_first_render), nullptr);
    return content;
}

void configure_settings(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    // The page is flat 2-D; entering the composited (GL) mode costs about a
    // second before the first frame where GL is software (VMs, no GPU).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

GtkWidget* make_window() {
    const auto& cfg = app::app_config::kMainWindow;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), std::string(cfg.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), cfg.width, cfg.height);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), cfg.resizable ? TRUE : FALSE);
    if (cfg.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_role(GTK_WINDOW(window), std::string(cfg.label).c_str());
    // Closing the window ends the application; Ctrl+Q closes it too.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkAccelGroup* keys = gtk_accel_group_new();
    auto quit = +[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
        gtk_window_close(GTK_WINDOW(data));
        return TRUE;
    };
    gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                            g_cclosure_new(G_CALLBACK(quit), window, nullptr));
    gtk_window_add_accel_group(GTK_WINDOW(window), keys);
    g_object_unref(keys);
    return window;
}

}  // namespace

bool is_page_uri(const char* uri) {
    if (uri == nullptr) return false;
    std::string_view text(uri);
    return text.starts_with(app::app_config::kPageOrigin) &&
           (text.size() == app::app_config::kPageOrigin.size() || text[app::app_config::kPageOrigin.size()] == '/');
}

int run(int argc, char** argv) {
    util::log::init_from_env();
    // libcurl's global set-up is not thread-safe: do it before any thread.
    http::global_init();
    g_set_prgname("vantaclip-agent");
    g_set_application_name(std::string(app::app_config::kProductName).c_str());
    if (!gtk_init_check(&argc, &argv)) {
        stop("Failed to run the application: cannot open the display (on a machine without one, start it "
             "under xvfb-run)");
    }

    auto shell = std::make_unique<Shell>();
    shell->handle = std::make_shared<GtkAppHandle>(*shell);
    shell->events = std::make_unique<app::EventQueue>([raw = shell.get()] {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                deliver_events(*static_cast<Shell*>(data));
                return G_SOURCE_REMOVE;
            },
            raw, nullptr);
    });

    auto data_dir = shell->handle->app_data_dir();
    if (!data_dir) stop("Failed to initialize database: Failed to get app data dir");

    WebKitWebContext* context = make_context(*data_dir);
    WebKitUserContentManager* content = make_content_manager();
    shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", content, nullptr));
    configure_settings(shell->view);
    install_bridge(*shell, content);
    install_navigation_rules(*shell);

    shell->window = make_window();
    gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
    install_drag_and_drop(*shell);
    gtk_widget_show_all(shell->window);
    // A session ending (SIGTERM) or Ctrl+C closes the window like the user would.
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal_number,
            [](gpointer window) -> gboolean {
                gtk_window_close(GTK_WINDOW(window));
                return G_SOURCE_REMOVE;
            },
            shell->window);
    }
    gtk_widget_grab_focus(GTK_WIDGET(shell->view));

    // Starting the load first lets the web process come up meanwhile; the
    // page's files and messages are served on this thread, so nothing of
    // the page is answered before the set-up hook (store, settings,
    // recovery) has returned.
    std::string page = std::string(app::app_config::kPageOrigin) + "/" + std::string(app::app_config::kMainWindow.page);
    webkit_web_view_load_uri(shell->view, page.c_str());

    auto state = app::startup::setup_app_state(shell->handle);
    if (!state) stop(state.error().message);
    shell->dispatcher = std::make_unique<app::Dispatcher>(app::CommandContext{*state, shell->handle});

    gtk_main();

    // Everything in flight is given up at once: service calls (of commands,
    // of the queue, of downloads), part uploads, transfers and encoders stop
    // where they stand, leaving what they confirmed or wrote, and the next
    // start's recovery picks them up. Nothing waits for the service.
    // Commands then finish their writes (settings, store, refresh token),
    // for a few seconds at most, and the queues' threads are joined.
    logger()->info("Window closed; exiting");
    (*state)->stop();
    if (shell->dispatcher->wait_idle(app::kQuitWait)) {
        logger()->info("Every command has ended");
    } else {
        logger()->warn("Exiting with {} commands still running", shell->dispatcher->commands_in_flight());
    }
    (*state)->shutdown();
    spdlog::shutdown();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace shell
