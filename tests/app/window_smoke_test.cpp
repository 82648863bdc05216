// The real window on the X display (scripts/test gives it Xvfb): it opens at
// its configured size and place, shows the page, the page's start-up command
// goes through the web view's bridge to the core and on to the (fake)
// service, and the window quits cleanly when asked to close, with its data
// under the XDG folders it was given.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "fake_service.h"
#include "eventually.h"
#include "store/database.h"
#include "temp_dir.h"

// Last: Xlib defines macros (Status, None) that clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#ifdef VANTACLIP_AGENT_PATH

namespace {

using namespace std::chrono_literals;

// The agent as a child process, its standard error read line by line.
class Agent {
public:
    explicit Agent(const test_support::TempDir& dir) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_PIPE);
        for (const char* name : {"data", "config", "cache"}) std::filesystem::create_directories(dir / name);
        g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (dir / "data").c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (dir / "config").c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_CACHE_HOME", (dir / "cache").c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "VANTACLIP_LOG", "info", TRUE);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawn(launcher, &error, VANTACLIP_AGENT_PATH, nullptr);
        g_object_unref(launcher);
        if (process_ == nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        stream_ = g_data_input_stream_new(g_subprocess_get_stderr_pipe(process_));
    }
    ~Agent() {
        if (process_ != nullptr) {
            g_subprocess_force_exit(process_);
            g_subprocess_wait(process_, nullptr, nullptr);
            g_object_unref(process_);
        }
        if (stream_ != nullptr) g_object_unref(stream_);
    }

    // Reads standard error until a line holds `text`; false at its end.
    bool wait_for_line(const std::string& text) {
        if (stream_ == nullptr) return false;
        while (true) {
            gchar* line = g_data_input_stream_read_line_utf8(stream_, nullptr, nullptr, nullptr);
            if (line == nullptr) return false;
            std::string copy(line);
            g_free(line);
            output_ += copy + "\n";
            if (copy.find(text) != std::string::npos) return true;
        }
    }
    // The exit status once the process has ended by itself (-1 if it did not
    // within a minute).
    int wait_for_exit() {
        auto done = std::async(std::launch::async, [this] {
            g_subprocess_wait(process_, nullptr, nullptr);
            return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -2;
        });
        if (done.wait_for(60s) != std::future_status::ready) {
            g_subprocess_force_exit(process_);
            return -1;
        }
        return done.get();
    }
    const std::string& output() const { return output_; }
    long pid() const { return process_ != nullptr ? std::atol(g_subprocess_get_identifier(process_)) : 0; }
    void send_signal(int signal_number) { g_subprocess_send_signal(process_, signal_number); }

private:
    GSubprocess* process_ = nullptr;
    GDataInputStream* stream_ = nullptr;
    std::string output_;
};

// The process that made a window, as it says itself (_NET_WM_PID); 0 when unsaid.
long window_pid(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &items, &left, &data) == Success &&
        data != nullptr && items == 1 && format == 32) {
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
}

// The shown window of that title made by process `pid`: other tests may show
// an agent's window on the same display at the same time.
Window find_window(Display* display, Window parent, const std::string& title, long pid) {
    Window root_return = 0, parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root_return, &parent_return, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            XWindowAttributes attributes{};
            // GTK also names its hidden client-leader window; take the shown one.
            if (title == name && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable && window_pid(display, children[i]) == pid) {
                found = children[i];
            }
            XFree(name);
        }
        if (found == 0) found = find_window(display, children[i], title, pid);
    }
    if (children != nullptr) XFree(children);
    return found;
}

bool has_display() {
    const char* display_name = std::getenv("DISPLAY");
    return display_name != nullptr && *display_name != '\0';
}

// The page's first connection check asks the service for the required
// version: point the settings at the fake service on this machine.
void point_settings_at(const test_support::TempDir& dir, const test_support::FakeService& service) {
    auto db = store::Database::open_in(dir / "data" / "com.vantaclip.proxy");
    ASSERT_TRUE(db) << db.error().message;
    auto settings = config::settings::AppSettings::make_default();
    settings.api_endpoint = service.base_url();
    ASSERT_TRUE(db->save_settings(settings));
}

TEST(Window, ShowsThePageAndQuitsCleanly) {
    if (!has_display()) GTEST_SKIP() << "no display (scripts/test runs Xvfb)";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    test_support::TempDir dir;
    test_support::FakeService service;
    ASSERT_TRUE(service.start());
    point_settings_at(dir, service);
    Agent agent(dir);
    ASSERT_TRUE(agent.wait_for_line("First page render")) << agent.output();

    Window window = find_window(display, DefaultRootWindow(display), "VantaClip Agent", agent.pid());
    ASSERT_NE(window, 0u);

    // Size, minimum size and place as configured.
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display, window, &attributes), 0);
    EXPECT_EQ(attributes.width, 1000);
    EXPECT_EQ(attributes.height, 700);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(display, window, &hints, &supplied), 0);
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 800);
    EXPECT_EQ(hints.min_height, 500);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    EXPECT_NEAR(x, (DisplayWidth(display, DefaultScreen(display)) - 1000) / 2, 2);
    EXPECT_NEAR(y, (DisplayHeight(display, DefaultScreen(display)) - 700) / 2, 2);

    // A screenshot of the window's place on the screen: the page is drawn,
    // not a blank or single-colour window. The web view presents its frame
    // a little after the page has rendered, so look again for a while.
    std::size_t colours = 0;
    (void)test_support::eventually([&] {
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, attributes.width, attributes.height,
                                  AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        std::set<unsigned long> seen;
        for (int py = 0; py < image->height; py += 2) {
            for (int px = 0; px < image->width; px += 2) seen.insert(XGetPixel(image, px, py));
        }
        XDestroyImage(image);
        colours = seen.size();
        return colours > 20;
    });
    EXPECT_GT(colours, 20u) << "the window looks blank";

    // The page called check_agent_version through the bridge at start.
    EXPECT_TRUE(test_support::eventually([&] { return !service.requests_to("GET", "/api/agent/version").empty(); }))
        << agent.output();

    // Close it as a window manager would.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
    XFlush(display);
    EXPECT_EQ(agent.wait_for_exit(), 0);
    XCloseDisplay(display);

    // The store and the web view's site data live under the given folders.
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "com.vantaclip.proxy" / "vantaclip.db"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data" / "com.vantaclip.proxy" / "webview"));
}

// SIGTERM while the service holds a call of the page's start-up: the agent
// gives the call up, every command ends, and the process exits as after a
// normal close while the service still holds the call (it would answer in
// its own time, and a quit that waited for it would wait as long).
TEST(Window, ASignalEndsItAtOnceWhileTheServiceHoldsACall) {
    if (!has_display()) GTEST_SKIP() << "no display (scripts/test runs Xvfb)";
    test_support::TempDir dir;
    test_support::FakeService service;
    ASSERT_TRUE(service.start());
    service.inject(test_support::Fault{
        .kind = test_support::Fault::Kind::Hold, .method = "GET", .path = "/api/agent/version", .times = -1});
    point_settings_at(dir, service);
    Agent agent(dir);
    ASSERT_TRUE(test_support::eventually([&] { return service.held() >= 1; }, 120s)) << agent.output();

    agent.send_signal(SIGTERM);
    EXPECT_TRUE(agent.wait_for_line("Every command has ended")) << agent.output();
    // The guard only keeps a hang from stalling the suite.
    EXPECT_EQ(agent.wait_for_exit(), 0) << agent.output();
    EXPECT_GE(service.held(), 1u) << "the agent ended only once the service answered";
    service.release_held();
}

}  // namespace

#endif
