#pragma once
// The command dispatcher: routes a command name from the page to its
// handler, decodes the arguments by the command's contract, runs the handler
// on the worker pool and hands back exactly one answer: the JSON value, or
// the plain error text. The transport (the window's message handler, the
// test host's HTTP endpoint) only moves names, arguments and answers.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "state/app_state.h"
#include "app/command_contract.h"
#include "json/node.h"
#include "json/reader.h"
#include "util/result.h"

namespace app {

// What a command may receive besides its arguments.
struct CommandContext {
    std::shared_ptr<state::AppState> state;
    base::AppHandlePtr handle;
};

// A command's outcome: its JSON value, or the error text for the page.
using Answer = util::Result<nlohmann::ordered_json>;
using Reply = std::function<void(Answer)>;

// ---- turning handler results into answers ------------------------------------

template <class T>
Answer to_answer(const T& value);

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<util::Result<T>> : std::true_type {};
}  // namespace detail

// A value: JSON as it is; plain values as JSON; a list item by item; a
// record through its to_json writer (found next to the record).
template <class T>
Answer to_answer(const T& value) {
    if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return value;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return nlohmann::ordered_json::parse(value.dump());
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        return nlohmann::ordered_json(nullptr);
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        return nlohmann::ordered_json(value);
    } else if constexpr (json::is_vector<T>::value) {
        auto out = nlohmann::ordered_json::array();
        for (const auto& item : value) {
            auto json = to_answer(item);
            if (!json) return json;
            out.push_back(std::move(*json));
        }
        return out;
    } else if constexpr (detail::is_result<decltype(to_json(value))>::value) {
        return to_json(value);
    } else {
        return nlohmann::ordered_json(to_json(value));
    }
}

// A handler's result: success without a value answers null.
inline Answer to_answer(const util::Status& status) {
    if (!status) return std::unexpected(status.error());
    return nlohmann::ordered_json(nullptr);
}
template <class T>
Answer to_answer(const util::Result<T>& result) {
    if (!result) return std::unexpected(result.error());
    return to_answer(*result);
}

// ---- the routing table -----------------------------------------------------------

struct Route {
    std::string_view name;
    bool immediate = false;  // answered on the delivering thread, without a task
    std::function<Answer(const json::Node& args, const CommandContext& context)> run;
};

// A command handled as a task: `handler(context, decoded arguments...)`
// returns anything to_answer takes.
template <class... Args, class Handler>
Route route(const command_contract::Command<Args...>& command, Handler handler, bool immediate = false) {
    return Route{command.name, immediate,
                 [&command, handler](const json::Node& args, const CommandContext& context) -> Answer {
                     auto values = command.decode(args);
                     if (!values) return std::unexpected(std::move(values.error()));
                     return std::apply(
                         [&](auto&&... value) { return to_answer(handler(context, std::move(value)...)); },
                         std::move(*values));
                 }};
}

// The routes of every command whose handler is in; a command without a
// route answers as an unknown name.
std::vector<Route> command_routes();

// ---- messages from the page ------------------------------------------------------

// {"cmd": NAME, "args": {...}} or {"shell": NAME, "args": {...}}.
struct PageMessage {
    enum class Kind { Command, Shell };
    Kind kind = Kind::Command;
    std::string name;
    json::Node args;  // an object; empty when the message had none
};
util::Result<PageMessage> parse_page_message(std::string_view text);

// The answer as the page's bridge reads it: {"ok":true,"value":...} or
// {"ok":false,"error":"...","kind":"not_found"}, with "state" ("encoding")
// for a refusal of kind not_allowed.
nlohmann::ordered_json answer_envelope(const Answer& answer);

// ---- the dispatcher ----------------------------------------------------------------

// How long quitting waits for running commands to finish their writes.
inline constexpr std::chrono::milliseconds kQuitWait{5000};

class Dispatcher {
public:
    explicit Dispatcher(CommandContext context, std::vector<Route> routes = command_routes(),
                        int max_workers = 32);
    // Waits for the commands still running.
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Whether the name is a routed command. When it is, the reply is called
    // exactly once: at once for an immediate command, else from a worker.
    bool dispatch_command(std::string_view name, json::Node args, Reply reply);

    // As dispatch_command, answering "Command {} not found" itself.
    void handle(std::string_view name, json::Node args, Reply reply);

    const CommandContext& context() const { return context_; }

    // The quit path: waits until no command is queued or running (their
    // writes to the store and the token store are done), at most `limit`.
    // True when idle; false when some are still running at the deadline.
    bool wait_idle(std::chrono::milliseconds limit);
    std::size_t commands_in_flight() const;

private:
    struct Task;
    static void run_task(gpointer task, gpointer dispatcher);
    Answer run_guarded(const Route& route, const json::Node& args) const;
    const Route* find_route(std::string_view name) const;
    void start(const Route& route, json::Node args, Reply reply);

    void task_done();

    CommandContext context_;
    std::vector<Route> routes_;
    GThreadPool* pool_ = nullptr;
    mutable std::mutex in_flight_mutex_;
    std::condition_variable idle_;
    std::size_t in_flight_ = 0;
};

}  // namespace app
