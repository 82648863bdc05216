// The dispatcher with routes of the real contract and handlers of the test:
// every call gets exactly one answer, unknown names and bad arguments never
// reach a handler, and calls run side by side on the worker pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/dispatcher.h"
#include "app_fixture.h"
#include "dispatch_call.h"

namespace {

using namespace std::chrono_literals;
using app_test::call;

// Dereferences the parse result unchecked, so it is only used on literals known to be valid JSON.
json::Node node(std::string_view text) { return *json::parse(text); }

// Flattens an answer into one comparable string: a value as its JSON dump, a failure as "error: "
// plus its message. A handler returning an empty Status answers JSON null, which reads "null".
std::string text(const app::Answer& answer) {
    return answer ? answer->dump() : "error: " + answer.error().message;
}

// Atomic because handlers run on worker threads while the test thread reads the counts.
struct Calls {
    std::atomic<int> cancel{0};
    std::atomic<int> add{0};
};

// Four routes bound to real contract entries but with test handlers. The handlers hold calls by
// reference, so Calls must outlive the dispatcher.
std::vector<app::Route> test_routes(Calls& calls) {
    namespace c = app::command_contract;
    return {
        app::route(c::cancel_job,
                   [&calls](const app::CommandContext&, std::string job_id) -> util::Status {
                       ++calls.cancel;
                       // The id "missing" fails, with {} filled in: "Job not found: missing".
                       if (job_id == "missing") return util::fail("Job not found: {}", job_id);
                       return {};
                   }),
        app::route(c::add_files_to_queue,
                   [&calls](const app::CommandContext&, std::vector<std::string> paths, std::string project,
                            std::string mode, bool azure, std::optional<std::string> output,
                            std::optional<bool> follow) -> util::Result<std::vector<nlohmann::ordered_json>> {
                       ++calls.add;
                       // One object per path echoing every decoded argument, so the test sees
                       // exactly what the decoder passed on.
                       std::vector<nlohmann::ordered_json> out;
                       for (const auto& path : paths) {
                           nlohmann::ordered_json job;
                           job["path"] = path;
                           job["project"] = project;
                           job["mode"] = mode;
                           job["azure"] = azure;
                           job["output"] = output ? nlohmann::ordered_json(*output) : nullptr;
                           job["follow"] = follow ? nlohmann::ordered_json(*follow) : nullptr;
                           out.push_back(job);
                       }
                       return out;
                   }),
        app::route(
            c::has_refresh_token, [](const app::CommandContext&) { return util::Result<bool>(true); }, true),
        app::route(c::get_all_jobs,
                   [](const app::CommandContext&) -> util::Result<bool> { throw std::runtime_error("boom"); }),
    };
}

TEST(Dispatcher, AnswersEachCallOnceWithValueOrExactError) {
    Calls calls;
    app::Dispatcher dispatcher({}, test_routes(calls));
    struct Case {
        const char* name;
        const char* args;
        std::string expected;
    };
    // The add_files_to_queue case sends outputDirectory as null and leaves out
    // uploadSourceAfterProxy, so both echo as null, and its extra appHandle key is ignored. A
    // not-found error quotes the name verbatim, trailing space included.
    const std::vector<Case> cases{
        {"cancel_job", R"({"jobId":"j1"})", "null"},
        {"cancel_job", R"({"jobId":"missing"})", "error: Job not found: missing"},
        {"cancel_job", R"({})",
         "error: invalid args `jobId` for command `cancel_job`: command cancel_job missing required key jobId"},
        {"cancel_job", R"({"jobId":7})",
         "error: invalid args `jobId` for command `cancel_job`: invalid type: integer `7`, expected a string"},
        {"Cancel_job", R"({"jobId":"j1"})", "error: Command Cancel_job not found"},
        {"cancel_job ", R"({"jobId":"j1"})", "error: Command cancel_job  not found"},
        // In the contract, but its handler is not routed here.
        {"retry_job", R"({"jobId":"j1"})", "error: Command retry_job not found"},
        {"add_files_to_queue",
         R"({"paths":["/a.mov"],"projectId":"p","processingMode":"normal","processWithAzure":false,"outputDirectory":null,"appHandle":1})",
         R"([{"path":"/a.mov","project":"p","mode":"normal","azure":false,"output":null,"follow":null}])"},
        {"add_files_to_queue", R"({"paths":["/a.mov"],"projectId":"p","processingMode":"normal"})",
         "error: invalid args `processWithAzure` for command `add_files_to_queue`: command add_files_to_queue "
         "missing required key processWithAzure"},
        {"has_refresh_token", R"({"anything":[1,2]})", "true"},
        {"get_all_jobs", R"({})", "error: Command get_all_jobs failed unexpectedly: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        EXPECT_EQ(text(call(dispatcher, c.name, c.args)), c.expected);
    }
    // Handlers ran only for the calls whose arguments decoded.
    EXPECT_EQ(calls.cancel.load(), 2);
    // The second add_files_to_queue case lacked processWithAzure, so only the first ran.
    EXPECT_EQ(calls.add.load(), 1);
}

TEST(Dispatcher, ImmediateCommandIsAnsweredBeforeDispatchReturns) {
    Calls calls;
    app::Dispatcher dispatcher({}, test_routes(calls));
    std::optional<std::thread::id> answered_on;
    // True means the name is routed. For this route the callback has already run by the time
    // dispatch_command returns, so answered_on needs no lock.
    EXPECT_TRUE(dispatcher.dispatch_command("has_refresh_token", node("{}"),
                                            [&](app::Answer) { answered_on = std::this_thread::get_id(); }));
    ASSERT_TRUE(answered_on.has_value());
    EXPECT_EQ(*answered_on, std::this_thread::get_id());
    // An unknown name returns false without calling the callback; FAIL() inside it would fail the
    // test if it did.
    EXPECT_FALSE(dispatcher.dispatch_command("no_such_command", node("{}"), [](app::Answer) { FAIL(); }));
}

TEST(Dispatcher, CallsRunSideBySide) {
    // The first call waits inside its handler until the second has run; with
    // one call at a time it would give up waiting.
    std::promise<void> second_ran;
    auto second_ran_future = second_ran.get_future().share();
    std::atomic<bool> first_saw_second{false};
    namespace c = app::command_contract;
    std::vector<app::Route> routes{
        app::route(c::pause_job,
                   [&](const app::CommandContext&, std::string) -> util::Status {
                       // The first call waits up to 60 seconds for the second to run. Had the
                       // second call queued behind the first, this would time out and record
                       // false.
                       first_saw_second = second_ran_future.wait_for(60s) == std::future_status::ready;
                       return {};
                   }),
        app::route(c::resume_job,
                   [&](const app::CommandContext&, std::string) -> util::Status {
                       second_ran.set_value();
                       return {};
                   }),
    };
    // Built with a last argument of 4, as the quit test is, so more than one call can be running
    // at once.
    app::Dispatcher dispatcher({}, std::move(routes), 4);
    std::promise<void> first_done;
    // handle returns without waiting, so the first call is still blocked in its handler when the
    // second is sent.
    dispatcher.handle("pause_job", node(R"({"jobId":"a"})"), [&](app::Answer) { first_done.set_value(); });
    EXPECT_EQ(text(call(dispatcher, "resume_job", R"({"jobId":"b"})")), "null");
    // The first call ends only after the second has answered.
    EXPECT_EQ(first_done.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(first_saw_second.load());
}

// A message is an object naming a string "cmd" or "shell", plus "args"; missing or null args read
// as {}. A non-string name, no name, an array or truncated JSON is refused.
TEST(PageMessage, ReadsCommandsAndShellCallsAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
        app::PageMessage::Kind kind;
        const char* name;
        const char* args;
    };
    const std::vector<Case> cases{
        {R"({"cmd":"get_settings","args":{"a":1}})", true, app::PageMessage::Kind::Command, "get_settings",
         R"({"a":1})"},
        {R"({"cmd":"get_settings"})", true, app::PageMessage::Kind::Command, "get_settings", "{}"},
        {R"({"cmd":"get_settings","args":null})", true, app::PageMessage::Kind::Command, "get_settings", "{}"},
        {R"({"shell":"open_url","args":{"url":"https://x"}})", true, app::PageMessage::Kind::Shell, "open_url",
         R"({"url":"https://x"})"},
        {R"({"cmd":5})", false, {}, "", ""},
        {R"({"args":{}})", false, {}, "", ""},
        {R"(["cmd","x"])", false, {}, "", ""},
        {R"({"cmd":"x")", false, {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto message = app::parse_page_message(c.text);
        ASSERT_EQ(message.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(message->kind, c.kind);
        EXPECT_EQ(message->name, c.name);
        // The args node is converted back to nlohmann::json for comparison.
        EXPECT_EQ(message->args.to_value(), nlohmann::json::parse(c.args));
    }
}

// A value keeps its key order (b before a, as in ordered_json); a plain failure has kind "other".
TEST(PageMessage, AnswerEnvelopeCarriesValueOrErrorTextWithItsKind) {
    EXPECT_EQ(app::answer_envelope(nlohmann::ordered_json::parse(R"({"b":1,"a":2})")).dump(),
              R"({"ok":true,"value":{"b":1,"a":2}})");
    EXPECT_EQ(app::answer_envelope(nlohmann::ordered_json(nullptr)).dump(), R"({"ok":true,"value":null})");
    EXPECT_EQ(app::answer_envelope(util::fail("Refused")).dump(), R"({"ok":false,"error":"Refused","kind":"other"})");
    EXPECT_EQ(app::answer_envelope(util::fail(util::ErrorKind::not_found, "Job not found: x")).dump(),
              R"({"ok":false,"error":"Job not found: x","kind":"not_found"})");
    // Only a refusal for a state names that state.
    EXPECT_EQ(app::answer_envelope(util::fail(util::Error::not_allowed("encoding", "Cannot cancel job in status Encoding")))
                  .dump(),
              R"({"ok":false,"error":"Cannot cancel job in status Encoding","kind":"not_allowed","state":"encoding"})");
    // Each of these kinds is written by its snake_case name.
    for (auto [kind, name] : {std::pair{util::ErrorKind::timeout, "timeout"}, {util::ErrorKind::connect, "connect"},
                              {util::ErrorKind::connection_lost, "connection_lost"},
                              {util::ErrorKind::auth_expired, "auth_expired"}}) {
        EXPECT_EQ(app::answer_envelope(util::fail(kind, "x"))["kind"], name);
    }
    // A wrapped error keeps the kind of the failure it wraps.
    auto wrapped = util::Error(util::ErrorKind::connect, "Couldn't connect").context("Failed to fetch media");
    // context adds a message but the kind stays connect.
    EXPECT_EQ(app::answer_envelope(util::fail(wrapped))["kind"], "connect");
}

}  // namespace

namespace {

// A 10 MiB name or value is quoted as its first 300 characters plus "... (N bytes cut)", so the
// whole answer stays under 1000 bytes.
TEST(Dispatcher, ErrorTextsQuoteOutsideInputCapped) {
    Calls calls;
    app::Dispatcher dispatcher({}, test_routes(calls));
    const std::string huge(10 * 1024 * 1024, 'x');
    struct Case {
        std::string name;
        std::string args;
        std::string starts;
        std::string ends;
    };
    const std::vector<Case> cases{
        {huge, "{}", "error: Command " + std::string(300, 'x') + "... (", " bytes cut) not found"},
        {"add_files_to_queue",
         R"({"paths":["/a.mov"],"projectId":"p","processingMode":"normal","processWithAzure":")" + huge + R"("})",
         "error: invalid args `processWithAzure` for command `add_files_to_queue`: invalid type: string \"xxx",
         " bytes cut)\", expected a boolean"},
    };
    for (const auto& c : cases) {
        auto answer = text(call(dispatcher, c.name, c.args));
        // Each answer is far below the input size whether the long text is the command name or a
        // string value.
        EXPECT_LT(answer.size(), 1000u);
        EXPECT_TRUE(answer.starts_with(c.starts)) << answer;
        EXPECT_TRUE(answer.ends_with(c.ends)) << answer;
    }
}

TEST(Dispatcher, QuitWaitsForRunningCommandsUpToTheLimit) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> wrote{false};
    namespace c = app::command_contract;
    std::vector<app::Route> routes{
        app::route(c::pause_job, [&](const app::CommandContext&, std::string) -> util::Status {
            released.wait();
            wrote = true;  // stands for the command's last write
            return {};
        }),
    };
    app::Dispatcher dispatcher({}, std::move(routes), 4);
    // With nothing running, a zero deadline already reports idle.
    EXPECT_TRUE(dispatcher.wait_idle(0ms));
    dispatcher.handle("pause_job", node(R"({"jobId":"a"})"), [](const app::Answer&) {});
    // The call counts as in flight while its handler is blocked on released.
    EXPECT_EQ(dispatcher.commands_in_flight(), 1u);
    // wait_idle returns false once the deadline passes instead of waiting on; the command is still
    // running.
    EXPECT_FALSE(dispatcher.wait_idle(20ms));  // the deadline passes: the quit goes on
    // The release comes from another thread while the main thread is inside wait_idle.
    std::thread finisher([&] { release.set_value(); });
    EXPECT_TRUE(dispatcher.wait_idle(60s));
    // Set only after the handler's wait, so wait_idle returned after the handler body had
    // finished.
    EXPECT_TRUE(wrote.load());
    EXPECT_EQ(dispatcher.commands_in_flight(), 0u);
    finisher.join();
}

}  // namespace

namespace {

// The window's thread only delivers: every command of the real table, the
// refresh-token question included (its first answer may wait on the secret
// store), runs on a worker. Each is sent with empty arguments: most answer
// that an argument is missing, the others run for real over a private state
// whose service address refuses connections.
TEST(Dispatcher, NoRealCommandRunsOnTheDeliveringThread) {
    auto settings = config::settings::AppSettings::make_default();
    settings.api_endpoint = "http://127.0.0.1:9";
    test_support::AppFixture app(settings);
    // The real route table, also used below to check that every name was answered.
    const auto routes = app::command_routes();
    std::mutex mutex;
    std::map<std::string, std::thread::id> answered_on;
    {
        // The dispatcher lives in its own block, so it is destroyed before app.state->shutdown()
        // runs and before answered_on is read.
        app::Dispatcher dispatcher(app::CommandContext{app.state, app.handle});
        for (const auto& route : routes) {
            // Each callback keeps its own copy of the name, and the map is locked because answers
            // come from worker threads.
            dispatcher.handle(route.name, node("{}"), [&, name = std::string(route.name)](app::Answer) {
                std::lock_guard guard(mutex);
                answered_on[name] = std::this_thread::get_id();
            });
        }
        // Waits until every one of the calls has answered, with a 60-second limit.
        EXPECT_TRUE(dispatcher.wait_idle(60s));
    }
    app.state->shutdown();
    std::lock_guard guard(mutex);
    for (const auto& route : routes) {
        auto answered = answered_on.find(std::string(route.name));
        ASSERT_NE(answered, answered_on.end()) << route.name << " was not answered";
        // The test thread stands in for the delivering thread, so no answer may come from it.
        EXPECT_NE(answered->second, std::this_thread::get_id()) << route.name;
    }
}

}  // namespace
