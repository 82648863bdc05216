// vantaclip-fake-service: the fake VantaClip service on its own, seeded with
// demo data, so the app can be tried without an account.
//
//   vantaclip-fake-service --port 8080 [--host 127.0.0.1] [--min-agent-version 0.2.0]
//                          [--min-version 0.2.0] [--extra-media N]
//                          [--download-piece BYTES] [--download-piece-delay MS]
//                          [--chunk-size BYTES] [--part-delay-ms MS] [--control]
//
// --extra-media adds N files "clip-01.mov" ... to "Demo Project" (512 KiB
// each, clip n holding pattern_bytes with the seed n, the odd ones with a
// proxy); the download options send file bodies in slow pieces, so a
// download can be watched, paused and resumed; --chunk-size and
// --part-delay-ms make an upload of a small file take several slow parts, so
// an upload can be watched and paused.
//
// --control also listens on a second port of 127.0.0.1 for the browser flows,
// which run this program and cannot reach its faults otherwise; it prints
// "control on http://127.0.0.1:PORT" before the service's line:
//   POST /fault     {"kind": "hold" | "hold_body" | "reply", "method": "GET", "path": "/files/*",
//                    "times": 1, "hold_after": BYTES, "status": 500}: a fault for the next
//                    matching requests (hold: answered once released; hold_body: a file body
//                    held after BYTES; reply: answered with that status and an empty body)
//   POST /release   lets every held request go on
//   POST /clear     a clean slate for the next test: forgets the faults not yet used up
//                   and the requests received, and lets every held request go on
//   GET  /held      {"held": N}: the requests held right now
//   GET  /requests  every request so far: [{"method", "path", "target", "headers": {...}}]
//
// Sign in with demo@vantaclip.test / demo (or 2fa@vantaclip.test / demo and
// the code 123456); the share token "demo-share" resolves to two files.
#include <chrono>
#include <csignal>
#include <optional>
#include <pthread.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <httplib.h>

#include "eventually.h"
#include "fake_service.h"
#include "fake_service_internal.h"
#include "pattern_bytes.h"

namespace {

using test_support::Fault;
using test_support::fake::json_body;
using test_support::fake::reply_json;
using test_support::fake::reply_message;

int usage() {
    std::fprintf(stderr,
                 "usage: vantaclip-fake-service [--port N] [--host ADDRESS] [--min-agent-version V] "
                 "[--min-version V] [--extra-media N] [--download-piece BYTES] [--download-piece-delay MS] "
                 "[--chunk-size BYTES] [--part-delay-ms MS] [--control]\n");
    return 2;
}

// The fault a control request asks for; none (and res holds the 400) when it
// names no kind the flows may inject.
std::optional<Fault> fault_of(const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return std::nullopt;
    Fault fault;
    const std::string kind = body->value("kind", "");
    if (kind == "hold") {
        fault.kind = Fault::Kind::Hold;
    } else if (kind == "hold_body") {
        fault.kind = Fault::Kind::HoldBody;
    } else if (kind == "reply") {
        fault.kind = Fault::Kind::Reply;
        fault.status = body->value("status", 500);
        fault.body = "";
        fault.content_type = "text/plain";
    } else {
        reply_message(res, 400, "Unknown fault kind: " + kind);
        return std::nullopt;
    }
    fault.method = body->value("method", "");
    fault.path = body->value("path", "");
    fault.times = body->value("times", 1);
    fault.hold_after = body->value("hold_after", std::uint64_t{0});
    if (fault.path.empty() || fault.times == 0 || fault.times < -1) {
        reply_message(res, 400, "A fault needs a path and times of -1 or more than 0");
        return std::nullopt;
    }
    return fault;
}

void install_control(httplib::Server& control, test_support::FakeService& service) {
    control.Post("/fault", [&service](const httplib::Request& req, httplib::Response& res) {
        auto fault = fault_of(req, res);
        if (!fault) return;
        service.inject(std::move(*fault));
        reply_json(res, 200, {{"ok", true}});
    });
    control.Post("/release", [&service](const httplib::Request&, httplib::Response& res) {
        service.release_held();
        reply_json(res, 200, {{"ok", true}});
    });
    control.Post("/clear", [&service](const httplib::Request&, httplib::Response& res) {
        service.clear_faults();
        service.release_held();
        service.clear_requests();
        reply_json(res, 200, {{"ok", true}});
    });
    control.Get("/held", [&service](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, {{"held", service.held()}});
    });
    control.Get("/requests", [&service](const httplib::Request&, httplib::Response& res) {
        auto all = nlohmann::ordered_json::array();
        for (const auto& request : service.requests()) {
            auto headers = nlohmann::ordered_json::object();
            for (const auto& [name, value] : request.headers) headers[name] = value;
            all.push_back({{"method", request.method},
                           {"path", request.path},
                           {"target", request.target},
                           {"headers", std::move(headers)}});
        }
        reply_json(res, 200, all);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // SIGINT and SIGTERM are taken with sigwait below; block them before any
    // thread starts so none of the server's threads receives them instead.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::string host = "127.0.0.1";
    int port = 0;
    std::optional<std::string> min_agent_version;
    std::optional<std::string> min_version;
    long extra_media = 0;
    long download_piece = 0;
    long download_piece_delay = 0;
    long chunk_size = 0;
    long part_delay = 0;
    bool with_control = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--control") {
            with_control = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        auto number = [&value](long& out, long most) {
            char* end = nullptr;
            out = std::strtol(value.c_str(), &end, 10);
            return !value.empty() && *end == '\0' && out >= 0 && out <= most;
        };
        long n = 0;
        if (arg == "--host") {
            host = value;
        } else if (arg == "--min-agent-version") {
            min_agent_version = value;
        } else if (arg == "--min-version") {
            min_version = value;
        } else if (arg == "--port" && number(n, 65535)) {
            port = static_cast<int>(n);
        } else if (arg == "--extra-media" && number(extra_media, 99)) {
        } else if (arg == "--download-piece" && number(download_piece, 64L * 1024 * 1024)) {
        } else if (arg == "--download-piece-delay" && number(download_piece_delay, 10'000)) {
        } else if (arg == "--chunk-size" && number(chunk_size, 1L << 30) && chunk_size > 0) {
        } else if (arg == "--part-delay-ms" && number(part_delay, 10'000)) {
        } else {
            return usage();
        }
    }

    test_support::FakeService service;
    service.seed_demo_data();
    if (min_agent_version) service.config().min_agent_version = *min_agent_version;
    if (min_version) service.config().min_version = *min_version;
    service.config().download_piece = static_cast<std::size_t>(download_piece);
    service.config().download_piece_delay = std::chrono::milliseconds(download_piece_delay);
    if (chunk_size > 0) service.config().chunk_size = static_cast<std::uint64_t>(chunk_size);
    if (part_delay > 0) {
        service.inject(test_support::Fault{.kind = test_support::Fault::Kind::Delay,
                                           .method = "PUT",
                                           .path = "/upload/*",
                                           .delay = std::chrono::milliseconds(part_delay),
                                           .times = -1});
    }
    for (long clip = 1; clip <= extra_media; ++clip) {
        std::string content = test_support::pattern_bytes(512 * 1024, static_cast<std::uint32_t>(clip));
        std::string number_text = (clip < 10 ? "0" : "") + std::to_string(clip);
        test_support::FakeMedia media{.id = "c11a0000-0000-4000-8000-0000000000" + number_text,
                                      .project_id = "proj-demo",
                                      .filename = "clip-" + number_text + ".mov",
                                      .content = content};
        if (clip % 2 == 1) {
            media.proxy_filename = "clip-" + number_text + "_proxy.mp4";
            media.proxy_content = content.substr(0, 64 * 1024);
        }
        service.add_media(std::move(media));
    }
    if (auto started = service.start(host, port); !started) {
        std::fprintf(stderr, "%s\n", started.error().message.c_str());
        return 1;
    }
    httplib::Server control;
    std::thread control_thread;
    if (with_control) {
        install_control(control, service);
        int control_port = control.bind_to_any_port("127.0.0.1");
        if (control_port <= 0) {
            std::fprintf(stderr, "cannot listen for control on 127.0.0.1\n");
            return 1;
        }
        control_thread = std::thread([&control] { control.listen_after_bind(); });
        // Listening before the port is told, so a stop always finds it running.
        if (!test_support::eventually([&control] { return control.is_running(); })) {
            std::fprintf(stderr, "the control server did not start listening\n");
            std::_Exit(1);  // its thread cannot be stopped before it runs
        }
        std::printf("control on http://127.0.0.1:%d\n", control_port);
    }
    std::printf("VantaClip fake service listening on %s\n", service.base_url().c_str());
    std::printf("Sign in with demo@vantaclip.test / demo; share token: demo-share\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    if (control_thread.joinable()) {
        control.stop();
        control_thread.join();
    }
    service.stop();
    return 0;
}
