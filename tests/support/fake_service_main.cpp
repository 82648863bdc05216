// vantaclip-fake-service: the fake VantaClip service on its own, seeded with
// demo data, so the app can be tried without an account.
//
//   vantaclip-fake-service --port 8080 [--host 127.0.0.1] [--min-agent-version 0.2.0]
//                          [--min-version 0.2.0] [--extra-media N]
//                          [--download-piece BYTES] [--download-piece-delay MS]
//                          [--chunk-size BYTES] [--part-delay-ms MS] [--remote-faults]
//
// --extra-media adds N files "clip-01.mov" ... to "Demo Project" (512 KiB
// each, clip n holding pattern_bytes with the seed n, the odd ones with a
// proxy); the download options send file bodies in slow pieces, so a
// download can be watched, paused and resumed; --chunk-size and
// --part-delay-ms make an upload of a small file take several slow parts, so
// an upload can be watched and paused; --remote-faults lets a test set the
// fake's faults over HTTP (POST /__faults, see fake_service_control.cpp), so
// it holds a transfer in flight and releases it when it chooses.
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

#include "fake_service.h"
#include "pattern_bytes.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: vantaclip-fake-service [--port N] [--host ADDRESS] [--min-agent-version V] "
                 "[--min-version V] [--extra-media N] [--download-piece BYTES] [--download-piece-delay MS] "
                 "[--chunk-size BYTES] [--part-delay-ms MS] [--remote-faults]\n");
    return 2;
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
    bool remote_faults = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--remote-faults") {
            remote_faults = true;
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
    service.config().remote_faults = remote_faults;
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
    std::printf("VantaClip fake service listening on %s\n", service.base_url().c_str());
    std::printf("Sign in with demo@vantaclip.test / demo; share token: demo-share\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    service.stop();
    return 0;
}
