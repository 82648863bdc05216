// vantaclip-fake-service: the fake VantaClip service on its own, seeded with
// demo data, so the app can be tried without an account.
//
//   vantaclip-fake-service --port 8080 [--host 127.0.0.1] [--min-agent-version 0.2.0]
//                          [--min-version 0.2.0]
//
// Sign in with demo@vantaclip.test / demo (or 2fa@vantaclip.test / demo and
// the code 123456); the share token "demo-share" resolves to two files.
#include <csignal>
#include <optional>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_service.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: vantaclip-fake-service [--port N] [--host ADDRESS] [--min-agent-version V] "
                 "[--min-version V]\n");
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
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--port" || arg == "--host" || arg == "--min-agent-version" || arg == "--min-version") &&
            i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--host") {
                host = value;
                continue;
            }
            if (arg == "--min-agent-version") {
                min_agent_version = value;
                continue;
            }
            if (arg == "--min-version") {
                min_version = value;
                continue;
            }
            char* end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || n < 0 || n > 65535) return usage();
            port = static_cast<int>(n);
        } else {
            return usage();
        }
    }

    test_support::FakeService service;
    service.seed_demo_data();
    if (min_agent_version) service.config().min_agent_version = *min_agent_version;
    if (min_version) service.config().min_version = *min_version;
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
