#pragma once
// The Linux desktop shell: one GTK 3 window holding a WebKitGTK 4.1 web view
// that shows the embedded page under the application's own scheme, carries
// the page's commands to the dispatcher and the core's events to the page.
// Everything here runs on the GTK main thread unless it says otherwise.
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/app_handle.h"
#include "app/dispatcher.h"
#include "app/event_queue.h"

namespace shell {

struct Shell;

// The handle the core uses: events go into the shell's FIFO (from any
// thread, never waiting); addresses open with the default handler.
class GtkAppHandle : public base::AppHandle {
public:
    explicit GtkAppHandle(Shell& shell) : shell_(shell) {}
    bool emit(std::string_view event, const nlohmann::ordered_json& payload) override;
    util::Status open_url(std::string_view url) override;

private:
    Shell& shell_;
};

struct Shell {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<GtkAppHandle> handle;
    std::unique_ptr<app::Dispatcher> dispatcher;  // set once the set-up hook has run
    std::unique_ptr<app::EventQueue> events;
    bool dragging = false;
};

// The program: window, set-up hook, page, event loop. Returns the exit code.
int run(int argc, char** argv);

// Pieces of the shell, one file each.
void register_page_scheme(WebKitWebContext* context);
void install_bridge(Shell& shell, WebKitUserContentManager* content);
void install_navigation_rules(Shell& shell);
void install_drag_and_drop(Shell& shell);
void deliver_events(Shell& shell);

// Whether a URI belongs to the page's own origin.
bool is_page_uri(const char* uri);

// A shell facility call from the page ({"shell": NAME, "args": {...}}); the
// reply is called once, on the main thread.
void call_shell_facility(Shell& shell, const std::string& name, const json::Node& args, app::Reply reply);

// Opens an address with the default handler, asynchronously; failures are
// logged. Used for links the page may not navigate to.
void open_externally(const std::string& url);

}  // namespace shell
