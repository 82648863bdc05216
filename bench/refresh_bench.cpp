// 100 account commands at once against the fake service, all holding the
// same expired bearer token: the service sees exactly one refresh request
// (rotating refresh tokens are single-use, so a second one would sign the
// user out). Printed as the counter refresh_requests beside the commands'
// wall time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <vector>

#include "app/dispatcher.h"
#include "service_fixture.h"

namespace {

constexpr int kCommands = 100;

void BM_HundredCommandsWithAnExpiredToken(benchmark::State& state) {
    std::uint64_t refreshes = 0;
    std::uint64_t failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = std::make_unique<test_support::ServiceFixture>();
        fixture->service.add_project({.id = "p1", .name = "One", .edit = true});
        fixture->sign_in_directly(std::chrono::seconds(-10));
        app::Dispatcher dispatcher(app::CommandContext{fixture->app.state, fixture->app.handle});
        const std::string expired = fixture->api_key();
        const std::string connection_args =
            R"({"endpoint":")" + fixture->service.base_url() + R"(","apiKey":")" + expired + R"("})";
        state.ResumeTiming();

        std::vector<std::future<app::Answer>> answers;
        for (int i = 0; i < kCommands; ++i) {
            auto promise = std::make_shared<std::promise<app::Answer>>();
            answers.push_back(promise->get_future());
            // Both kinds of account command that renew the stored token.
            const char* name = i % 2 == 0 ? "get_projects" : "test_api_connection";
            const std::string& args = i % 2 == 0 ? std::string("{}") : connection_args;
            dispatcher.handle(name, *json::parse(args), [promise](app::Answer a) { promise->set_value(std::move(a)); });
        }
        for (auto& answer : answers) {
            auto value = answer.get();
            if (!value) ++failures;
        }

        state.PauseTiming();
        refreshes += fixture->service.requests_to("POST", "/api/auth/refresh").size();
        state.ResumeTiming();
    }
    state.counters["commands"] = kCommands;
    state.counters["refresh_requests_per_run"] =
        benchmark::Counter(static_cast<double>(refreshes) / static_cast<double>(state.iterations()));
    state.counters["failed_commands"] = static_cast<double>(failures);
}
BENCHMARK(BM_HundredCommandsWithAnExpiredToken)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
