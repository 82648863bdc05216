// vantaclip-fake-service: the fake VantaClip service on its own, seeded with
// demo data, so the app can be tried without an account.
//
//   vantaclip-fake-service --port 8080 [--host 127.0.0.1]
//
// Sign in with demo@vantaclip.test / demo (or 2fa@vantaclip.test / demo and
// the code 123456); the share token "demo-share" resolves to two files.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_service.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

int usage() {
    std::fprintf(stderr, "usage: vantaclip-fake-service [--port N] [--host ADDRESS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--port" || arg == "--host") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--host") {
                host = value;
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
    if (auto started = service.start(host, port); !started) {
        std::fprintf(stderr, "%s\n", started.error().message.c_str());
        return 1;
    }
    std::printf("VantaClip fake service listening on %s\n", service.base_url().c_str());
    std::printf("Sign in with demo@vantaclip.test / demo; share token: demo-share\n");
    std::fflush(stdout);

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    while (!g_stop) pause();
    service.stop();
    return 0;
}
