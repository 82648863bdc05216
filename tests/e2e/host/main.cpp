// vantaclip-test-host: the real core and the embedded page behind plain HTTP
// on 127.0.0.1, so a browser engine can drive the page in tests. It stands in
// for the desktop window: same start-up, same dispatcher, same asset rules
// and security policy; the shell facilities are test doubles.
//
//   vantaclip-test-host [--port N] [--helpers DIR]
//     --port: 0 or absent: any free port
//     --helpers: ffmpeg and mediainfo are taken from DIR instead of beside the host
//       (a flow puts an ffmpeg there whose encodes it can hold)
//
// Prints "listening on http://127.0.0.1:PORT" once ready. Endpoints:
//   GET  /...             the embedded page (OS constants injected into documents)
//   POST /__invoke        {"cmd": NAME, "args": {...}} -> {"ok": true, "value": ...} |
//                         {"ok": false, "error": "...", "kind": "not_found", "state"?: "encoding"}
//   POST /__shell         {"shell": NAME, "args": {...}} -> same shape
//   GET  /__events        server-sent events: "event: NAME" / "data: PAYLOAD"
//   POST /__test/dialog   {"answer": null | "path" | ["paths"]}: the next open_dialog answer (FIFO;
//                         none queued answers null, as a cancelled picker does); select_video_folder
//                         takes a folder path from here and lists that real folder
//   GET  /__test/dialogs  the open_dialog calls so far (their args)
//   GET  /__test/opened   addresses handed to the default handler (shell open_url and the core's opens)
//   GET  /__test/clipboard {"text": last clipboard_write or null}
//   GET  /__test/calls    every /__invoke so far: [{"cmd": NAME, "args": {...}}]
//   POST /__test/drop     {"paths": [...]}: "drag-drop" events "enter" then "drop", as a real drop
//   POST /__test/drag     {"type": "enter"|"over"|"drop"|"leave"|"cancel", "paths": [...]}: one event
//   POST /__test/emit     {"event": NAME, "payload": ...}: any event, as if the core emitted it;
//                         {"events": [{"event": NAME, "payload": ...}, ...]}: several back to back,
//                         so the page receives them together, as a burst from the core reaches the window
//   POST /__test/hold-events    the core's events from now on wait, in order, on their way to the page
//   POST /__test/release-events the events held go on to the page in the order they came, and
//                         the ones after them as they come
//   POST /__test/reset    forgets recorded calls, opens, dialogs, canned answers and the clipboard
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "app/app_config.h"
#include "app/assets.h"
#include "app/dispatcher.h"
#include "app/drag_drop.h"
#include "app/event_queue.h"
#include "app/shell_facility.h"
#include "app/startup.h"
#include "json/writer.h"
#include "http/client.h"
#include "util/log.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// One open /__events stream.
struct Subscriber {
    std::mutex mutex;
    std::condition_variable wake;
    bool has_events = false;
    app::EventQueue queue{[this] {
        std::lock_guard guard(mutex);
        has_events = true;
        wake.notify_all();
    }};
};

// What the test doubles saw, and what they will answer.
struct Doubles {
    std::mutex mutex;
    ordered_json calls = ordered_json::array();
    ordered_json opened = ordered_json::array();
    ordered_json dialogs = ordered_json::array();
    std::deque<ordered_json> dialog_answers;
    ordered_json clipboard = nullptr;

    void record_open(std::string_view url) {
        std::lock_guard guard(mutex);
        opened.push_back(std::string(url));
    }
};

class HostAppHandle : public base::AppHandle {
public:
    HostAppHandle(Doubles& doubles, std::optional<std::filesystem::path> helpers)
        : doubles_(doubles), helpers_(std::move(helpers)) {}

    std::optional<std::filesystem::path> executable_dir() const override {
        return helpers_ ? helpers_ : base::AppHandle::executable_dir();
    }

    bool emit(std::string_view event, const ordered_json& payload) override {
        std::lock_guard guard(mutex_);
        if (holding_) {
            held_.emplace_back(std::string(event), payload);
        } else {
            for (auto& subscriber : subscribers_) subscriber->queue.push(event, payload);
        }
        return true;
    }

    // A flow holds the core's events on their way to the page (as a busy
    // window's event loop would), to act on what the page shows meanwhile.
    void hold_events() {
        std::lock_guard guard(mutex_);
        holding_ = true;
    }
    void release_events() {
        std::lock_guard guard(mutex_);
        holding_ = false;
        for (const auto& [event, payload] : held_) {
            for (auto& subscriber : subscribers_) subscriber->queue.push(event, payload);
        }
        held_.clear();
    }
    util::Status open_url(std::string_view url) override {
        if (!app::app_config::opener_allows(url)) return util::fail("Not allowed to open url {}", url);
        doubles_.record_open(url);
        return {};
    }

    std::shared_ptr<Subscriber> subscribe() {
        auto subscriber = std::make_shared<Subscriber>();
        std::lock_guard guard(mutex_);
        subscribers_.push_back(subscriber);
        return subscriber;
    }
    void unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
        std::lock_guard guard(mutex_);
        subscribers_.remove(subscriber);
    }

private:
    Doubles& doubles_;
    std::optional<std::filesystem::path> helpers_;
    std::mutex mutex_;
    std::list<std::shared_ptr<Subscriber>> subscribers_;
    bool holding_ = false;
    std::vector<std::pair<std::string, ordered_json>> held_;
};

std::atomic<bool> stopping{false};

void send_json(httplib::Response& res, const ordered_json& value, int status = 200) {
    res.status = status;
    res.set_content(json::dump(value), "application/json");
}

util::Result<json::Node> body_node(const httplib::Request& req) { return json::parse(req.body); }

// The OS constants go into every document, as the window's document-start
// script puts them; the inline script runs under this load's nonce.
std::string inject_os_constants(std::string document, const std::string& nonce) {
    std::string script = "<script nonce=\"" + nonce + "\">window.__vantaclip_os = Object.freeze(" +
                         app::app_config::os_constants().dump() + ");</script>";
    auto head_end = document.find("</head>");
    if (head_end == std::string::npos) return script + document;
    document.insert(head_end, script);
    return document;
}

void serve_asset(const httplib::Request& req, httplib::Response& res) {
    auto served = app::assets::resolve(app::assets::embedded(), req.path);
    if (!served) {
        res.status = 404;
        return;
    }
    if (served->is_document) {
        auto nonce = app::assets::new_nonce();
        res.set_header("Content-Security-Policy", app::assets::document_policy(app::assets::embedded(), nonce));
        served->body = inject_os_constants(std::move(served->body), nonce);
    }
    res.set_content(served->body, served->content_type.c_str());
}

// The test doubles behind the shared facility table: they record what the
// page asked for and answer at once.
class DoubleFacilityHost : public app::shell_facility::FacilityHost {
public:
    explicit DoubleFacilityHost(Doubles& doubles) : doubles_(doubles) {}

    void open_url(const std::string& url, app::Reply reply) override {
        doubles_.record_open(url);
        reply(ordered_json(nullptr));
    }
    void open_dialog(const app::shell_facility::OpenDialogArgs& args, app::Reply reply) override {
        ordered_json answer = nullptr;
        {
            std::lock_guard guard(doubles_.mutex);
            doubles_.dialogs.push_back(app::shell_facility::to_json(args));
            if (!doubles_.dialog_answers.empty()) {
                answer = std::move(doubles_.dialog_answers.front());
                doubles_.dialog_answers.pop_front();
            }
        }
        reply(std::move(answer));
    }
    void write_clipboard(const std::string& text, app::Reply reply) override {
        {
            std::lock_guard guard(doubles_.mutex);
            doubles_.clipboard = text;
        }
        reply(ordered_json(nullptr));
    }

private:
    Doubles& doubles_;
};

// As the window sends it, folders named (the paths are the test's real files).
void emit_drag(HostAppHandle& handle, const std::string& type, const ordered_json& paths) {
    std::vector<std::string> texts;
    if (paths.is_array()) {
        for (const auto& path : paths) {
            if (path.is_string()) texts.push_back(path.get<std::string>());
        }
    }
    handle.emit("drag-drop", app::drag_drop::payload(type, texts));
}

void install_test_endpoints(httplib::Server& server, Doubles& doubles, HostAppHandle& handle) {
    auto read = [](const httplib::Request& req, httplib::Response& res) -> std::optional<ordered_json> {
        auto node = body_node(req);
        if (!node) {
            send_json(res, {{"ok", false}, {"error", node.error().message}}, 400);
            return std::nullopt;
        }
        return ordered_json::parse(node->to_value().dump());
    };
    server.Post("/__test/dialog", [&, read](const httplib::Request& req, httplib::Response& res) {
        auto body = read(req, res);
        if (!body) return;
        std::lock_guard guard(doubles.mutex);
        doubles.dialog_answers.push_back(body->contains("answer") ? (*body)["answer"] : ordered_json(nullptr));
        send_json(res, {{"ok", true}});
    });
    server.Get("/__test/dialogs", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard guard(doubles.mutex);
        send_json(res, doubles.dialogs);
    });
    server.Get("/__test/opened", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard guard(doubles.mutex);
        send_json(res, doubles.opened);
    });
    server.Get("/__test/clipboard", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard guard(doubles.mutex);
        send_json(res, {{"text", doubles.clipboard}});
    });
    server.Get("/__test/calls", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard guard(doubles.mutex);
        send_json(res, doubles.calls);
    });
    server.Post("/__test/drop", [&, read](const httplib::Request& req, httplib::Response& res) {
        auto body = read(req, res);
        if (!body) return;
        emit_drag(handle, "enter", ordered_json::array());
        emit_drag(handle, "drop", body->value("paths", ordered_json::array()));
        send_json(res, {{"ok", true}});
    });
    server.Post("/__test/drag", [&, read](const httplib::Request& req, httplib::Response& res) {
        auto body = read(req, res);
        if (!body) return;
        emit_drag(handle, body->value("type", std::string("over")), body->value("paths", ordered_json::array()));
        send_json(res, {{"ok", true}});
    });
    server.Post("/__test/emit", [&, read](const httplib::Request& req, httplib::Response& res) {
        auto body = read(req, res);
        if (!body) return;
        auto emit_one = [&](const ordered_json& one) {
            if (!one.is_object()) return;
            handle.emit(one.value("event", std::string()), one.value("payload", ordered_json(nullptr)));
        };
        if (auto events = body->find("events"); events != body->end() && events->is_array()) {
            for (const auto& one : *events) emit_one(one);
        } else {
            emit_one(*body);
        }
        send_json(res, {{"ok", true}});
    });
    server.Post("/__test/hold-events", [&](const httplib::Request&, httplib::Response& res) {
        handle.hold_events();
        send_json(res, {{"ok", true}});
    });
    server.Post("/__test/release-events", [&](const httplib::Request&, httplib::Response& res) {
        handle.release_events();
        send_json(res, {{"ok", true}});
    });
    server.Post("/__test/reset", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard guard(doubles.mutex);
        doubles.calls = ordered_json::array();
        doubles.opened = ordered_json::array();
        doubles.dialogs = ordered_json::array();
        doubles.dialog_answers.clear();
        doubles.clipboard = nullptr;
        send_json(res, {{"ok", true}});
    });
}

void install_bridge(httplib::Server& server, app::Dispatcher& dispatcher, Doubles& doubles, HostAppHandle& handle) {
    server.Post("/__invoke", [&](const httplib::Request& req, httplib::Response& res) {
        auto message = app::parse_page_message(req.body);
        if (!message || message->kind != app::PageMessage::Kind::Command) {
            send_json(res, app::answer_envelope(util::fail("Malformed command message")), 400);
            return;
        }
        {
            std::lock_guard guard(doubles.mutex);
            doubles.calls.push_back({{"cmd", message->name}, {"args", ordered_json::parse(message->args.to_value().dump())}});
        }
        auto promise = std::make_shared<std::promise<app::Answer>>();
        auto answer = promise->get_future();
        dispatcher.handle(message->name, std::move(message->args),
                          [promise](app::Answer value) { promise->set_value(std::move(value)); });
        send_json(res, app::answer_envelope(answer.get()));
    });
    server.Post("/__shell", [&](const httplib::Request& req, httplib::Response& res) {
        auto message = app::parse_page_message(req.body);
        if (!message || message->kind != app::PageMessage::Kind::Shell) {
            send_json(res, app::answer_envelope(util::fail("Malformed shell message")), 400);
            return;
        }
        DoubleFacilityHost host(doubles);
        app::Answer answer;
        app::shell_facility::call(host, message->name, message->args, [&answer](app::Answer value) { answer = std::move(value); });
        send_json(res, app::answer_envelope(answer));
    });
    server.Get("/__events", [&](const httplib::Request& req, httplib::Response& res) {
        // An event stream must not be compressed (the compressor would hold
        // events back); httplib compresses whatever the client accepts.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        auto subscriber = handle.subscribe();
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [subscriber, opened = false](std::size_t, httplib::DataSink& sink) mutable {
                if (!opened) {
                    opened = true;
                    const std::string hello = ": connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                {
                    std::unique_lock guard(subscriber->mutex);
                    subscriber->wake.wait_for(guard, std::chrono::milliseconds(500),
                                              [&] { return subscriber->has_events || stopping.load(); });
                    subscriber->has_events = false;
                }
                if (stopping) return false;
                std::string chunk;
                for (const auto& event : subscriber->queue.drain()) {
                    chunk += "event: " + event.name + "\ndata: " + event.payload + "\n\n";
                }
                if (chunk.empty()) chunk = ": keep-alive\n\n";  // also finds closed connections
                return sink.write(chunk.data(), chunk.size());
            },
            [&handle, subscriber](bool) { handle.unsubscribe(subscriber); });
    });
}

// The value of option `name` ("--name V" or "--name=V"), if given.
std::optional<std::string> option(int argc, char** argv, const std::string& name) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == name && i + 1 < argc) return std::string(argv[i + 1]);
        if (arg.starts_with(name + "=")) return arg.substr(name.size() + 1);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    http::global_init();
    // SIGTERM and SIGINT stop the server from a thread of their own; every
    // other thread inherits the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    util::log::init_from_env();
    Doubles doubles;
    std::optional<std::filesystem::path> helpers;
    if (auto dir = option(argc, argv, "--helpers")) helpers = *dir;
    auto handle = std::make_shared<HostAppHandle>(doubles, helpers);

    auto state = app::startup::setup_app_state(handle);
    if (!state) {
        std::cerr << state.error().message << std::endl;
        return 1;
    }
    app::Dispatcher dispatcher(app::CommandContext{*state, handle});

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    install_bridge(server, dispatcher, doubles, *handle);
    install_test_endpoints(server, doubles, *handle);
    server.Get(".*", serve_asset);

    int port = std::atoi(option(argc, argv, "--port").value_or("0").c_str());
    bool bound = port == 0 ? (port = server.bind_to_any_port("127.0.0.1")) > 0 : server.bind_to_port("127.0.0.1", port);
    if (!bound) {
        std::cerr << "cannot listen on 127.0.0.1:" << port << std::endl;
        return 1;
    }
    std::thread signal_waiter([&server, stop_signals] {
        int received = 0;
        sigwait(&stop_signals, &received);
        stopping = true;
        server.stop();
    });
    std::cout << "listening on http://127.0.0.1:" << port << std::endl;
    server.listen_after_bind();
    // The server can also end on its own: wake the waiter (the signal is
    // blocked everywhere, so it stays pending for sigwait) to join it.
    if (!stopping.exchange(true)) kill(getpid(), SIGTERM);
    signal_waiter.join();
    // Like the window: everything in flight is given up, then commands
    // still running finish their writes, for a few seconds at most.
    (*state)->stop();
    dispatcher.wait_idle(app::kQuitWait);
    (*state)->shutdown();
    std::cout.flush();
    std::_Exit(0);
}
