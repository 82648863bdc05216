/*
 * Connects page messages to command handlers. parse_page_message turns the page's JSON text into a
 * name and an argument object. The Dispatcher then finds the Route by name and either answers on
 * the calling thread or queues a Task on a GLib thread pool. answer_envelope turns the resulting
 * Answer into the object the page reads. Each line in command_routes binds a contract Command to a
 * lambda that unpacks the decoded values into its handler. A counter guarded by a mutex, paired
 * with a condition variable, tracks queued and running tasks so the quit path can wait for them.
 */
#include "app/dispatcher.h"

#include <algorithm>
#include <exception>

#include "auth/token_store.h"
#include "commands/connection.h"
#include "commands/download.h"
#include "commands/job.h"
#include "commands/projects.h"
#include "commands/queue.h"
#include "commands/session.h"
#include "commands/settings.h"
#include "util/log.h"
#include "util/text.h"

namespace app {
namespace {

std::shared_ptr<spdlog::logger> logger() { return util::log::get("vantaclip_proxy_client_lib::app::dispatcher"); }

// The page never gets an error text longer than a line: handlers quote ids,
// paths and reply bodies as they come, and the cap is applied here once.
Answer capped(Answer answer) {
    // Only a failure is changed; a success value passes through untouched. The envelope caps the
    // message again, so even answers that skip this step, such as the not-found reply in handle,
    // reach the page bounded.
    if (!answer) answer.error().message = util::text::capped_line(answer.error().message);
    return answer;
}

}  // namespace

// The routing table: one line per command whose handler is in. A command of
// the contract without a line here answers "Command {} not found".
std::vector<Route> command_routes() {
    namespace c = command_contract;
    namespace settings = commands::settings;
    namespace session = commands::session;
    namespace projects = commands::projects;
    namespace connection = commands::connection;
    namespace download = commands::download;
    using Context = const CommandContext&;
    // Every route here keeps the default immediate flag of false, so each command runs as a pool
    // task. Lambda parameters must follow the contract's decoding order. The compiler checks their
    // types, but two Text parameters in swapped order would still compile.
    return {
        route(c::get_settings, [](Context x) { return settings::get_settings(*x.state); }),
        route(c::save_settings, [](Context x, c::Settings s) { return settings::save_settings(*x.state, std::move(s)); }),
        route(c::save_last_used_project, [](Context x, c::Text id) { return settings::save_last_used_project(*x.state, std::move(id)); }),
        route(c::detect_hardware_encoder_cmd, [](Context x) { return settings::detect_hardware_encoder_cmd(x.handle.get()); }),
        route(c::sign_in, [](Context x, c::Text email, c::Text password) { return session::sign_in(*x.state, std::move(email), std::move(password)); }),
        route(c::sign_in_2fa, [](Context x, c::Text jwt, c::Text code) { return session::sign_in_2fa(*x.state, std::move(jwt), std::move(code)); }),
        route(c::sign_out, [](Context x) { return session::sign_out(*x.state); }),
        route(c::switch_account, [](Context x, c::Text id) { return session::switch_account(*x.state, std::move(id)); }),
        route(c::is_signed_in, [](Context x) { return session::is_signed_in(*x.state); }),
        // On a worker: the first answer may wait on the secret store.
        route(c::has_refresh_token, [](Context x) { return x.state->refresher->tokens().has(); }),
        route(c::get_user_info, [](Context x) { return session::get_user_info(*x.state); }),
        route(c::get_projects, [](Context x) { return projects::get_projects(*x.state); }),
        route(c::test_api_connection, [](Context x, c::Text endpoint, c::Text key) { return connection::test_api_connection(*x.state, *x.handle, std::move(endpoint), std::move(key)); }),
        route(c::check_agent_version, [](Context x) { return connection::check_agent_version(*x.state, *x.handle); }),
        route(c::add_files_to_queue, [](Context x, c::TextList paths, c::Text project, c::Text mode, bool azure, std::optional<c::Text> output, std::optional<bool> source_after) { return commands::queue::add_files_to_queue(*x.state, std::move(paths), std::move(project), std::move(mode), azure, std::move(output), source_after); }),
        route(c::get_all_jobs, [](Context x) { return commands::queue::get_all_jobs(*x.state); }),
        route(c::queue_downloads, [](Context x, std::vector<records::QueueDownloadItem> items, c::Text project, c::Text destination, c::Text type) { return download::queue_downloads(*x.state, std::move(items), std::move(project), std::move(destination), std::move(type)); }),
        route(c::queue_shared_downloads, [](Context x, std::vector<records::QueueSharedDownloadItem> items, c::Text token, c::Text destination, c::Text type) { return download::queue_shared_downloads(*x.state, std::move(items), std::move(token), std::move(destination), std::move(type)); }),
        route(c::start_downloads, [](Context x) { return download::start_downloads(*x.state); }),
        route(c::pause_download, [](Context x, c::Text id) { return download::pause_download(*x.state, id); }),
        route(c::resume_download, [](Context x, c::Text id) { return download::resume_download(*x.state, id); }),
        route(c::retry_download, [](Context x, c::Text id) { return download::retry_download(*x.state, id); }),
        route(c::cancel_download, [](Context x, c::Text id) { return download::cancel_download(*x.state, id); }),
        route(c::get_download_jobs, [](Context x) { return download::get_download_jobs(*x.state); }),
        route(c::clear_pending_downloads, [](Context x) { return download::clear_pending_downloads(*x.state); }),
        route(c::clear_completed_downloads, [](Context x) { return download::clear_completed_downloads(*x.state); }),
        route(c::get_project_media, [](Context x, c::Text project) { return download::get_project_media(*x.state, project); }),
        route(c::resolve_share_link, [](Context x, c::Text link) { return download::resolve_share_link(*x.state, link); }),
        route(c::get_download_url, [](Context x, c::Text project, c::Text media, std::optional<c::Text> type) { return download::get_download_url(*x.state, project, media, type); }),
        route(c::check_hires_proxy_match, [](Context x, c::Text name, c::Text project) { return commands::queue::check_hires_proxy_match(*x.state, name, project); }),
        route(c::add_hires_file_to_queue, [](Context x, c::Text path, c::Text project, std::optional<c::Text> proxy, bool azure) { return commands::queue::add_hires_file_to_queue(*x.state, path, project, proxy, azure); }),
        route(c::upload_processed_jobs, [](Context x, c::TextList ids) { return commands::queue::upload_processed_jobs(*x.state, ids); }),
        route(c::upload_processed_jobs_with_settings, [](Context x, c::TextList ids, c::Text project, bool azure) { return commands::queue::upload_processed_jobs_with_settings(*x.state, ids, project, azure); }),
        route(c::start_processing, [](Context x) { return commands::queue::start_processing(*x.state); }),
        route(c::pause_processing, [](Context x) { return commands::queue::pause_processing(*x.state); }),
        route(c::clear_completed_jobs, [](Context x) { return commands::queue::clear_completed_jobs(*x.state); }),
        route(c::cancel_job, [](Context x, c::Text id) { return commands::job::cancel_job(*x.state, id); }),
        route(c::remove_job, [](Context x, c::Text id) { return commands::job::remove_job(*x.state, id); }),
        route(c::retry_job, [](Context x, c::Text id) { return commands::job::retry_job(*x.state, id); }),
        route(c::pause_job, [](Context x, c::Text id) { return commands::job::pause_job(*x.state, id); }),
        route(c::resume_job, [](Context x, c::Text id) { return commands::job::resume_job(*x.state, id); }),
        route(c::open_media_in_browser, [](Context x, c::Text project, c::Text media) { return commands::job::open_media_in_browser(*x.state, *x.handle, project, media); }),
    };
}

util::Result<PageMessage> parse_page_message(std::string_view text) {
    // A JSON syntax error is passed on with the parser's own error.
    auto node = json::parse(text);
    if (!node) return std::unexpected(node.error());
    if (node->kind != json::Node::Kind::Object) return util::fail("message is not an object");
    PageMessage message;
    const json::Node* name = node->find("cmd");
    // cmd wins when both keys are present. kind switches to Shell only when cmd is absent, and a
    // message with neither key still fails below.
    if (name == nullptr) {
        name = node->find("shell");
        message.kind = PageMessage::Kind::Shell;
    }
    // Example: {"cmd":5} fails here, and so does {"shell":null}, because the name must be a
    // string.
    if (name == nullptr || name->kind != json::Node::Kind::String) {
        return util::fail("message names no command");
    }
    message.name = name->text;
    // Starting from an empty object makes a missing or null args decode like {}: required
    // arguments report missing keys and optional ones come back empty. Any other args value, such
    // as an array, is kept as it is.
    message.args.kind = json::Node::Kind::Object;
    if (const json::Node* args = node->find("args"); args != nullptr && !args->is_null()) {
        message.args = *args;
    }
    return message;
}

nlohmann::ordered_json answer_envelope(const Answer& answer) {
    nlohmann::ordered_json out;
    // The object is ordered, so ok always comes first, followed by either value or the error
    // fields in insertion order.
    out["ok"] = answer.has_value();
    if (answer) {
        out["value"] = *answer;
    } else {
        // Every transport sends its answers through here: the window's
        // bridge (commands and shell facilities) and the test host.
        const util::Error& error = answer.error();
        out["error"] = util::text::capped_line(error.message);
        // The page decides by the kind (and the refusing state), never by the text.
        out["kind"] = std::string(util::kind_name(error.kind));
        // state is written only when non-empty, so the page must treat its absence as no refusing
        // state.
        if (!error.state.empty()) out["state"] = util::text::capped_line(error.state);
    }
    return out;
}

struct Dispatcher::Task {
    // Points into routes_, which nothing changes after construction, so the pointer stays valid
    // while the dispatcher lives.
    const Route* route;
    json::Node args;
    // Owned by the task and destroyed with it on the worker.
    Reply reply;
};

Dispatcher::Dispatcher(CommandContext context, std::vector<Route> routes, int max_workers)
    : context_(std::move(context)), routes_(std::move(routes)) {
    // Each worker calls run_task with this dispatcher as user data. The pool is not exclusive and
    // runs at most max_workers threads (32 by default); further tasks wait in its queue.
    pool_ = g_thread_pool_new(&Dispatcher::run_task, this, max_workers, FALSE, nullptr);
}

Dispatcher::~Dispatcher() {
    // With immediate FALSE and wait TRUE, GLib runs every task already queued and blocks until all
    // of them finish. Members are therefore not destroyed while a worker still uses them.
    if (pool_ != nullptr) g_thread_pool_free(pool_, FALSE, TRUE);
}

Answer Dispatcher::run_guarded(const Route& route, const json::Node& args) const {
    // A handler never throws by design; should one, the page still gets its
    // one answer instead of a call that never ends.
    try {
        // Arguments are decoded inside run, so a decoding error arrives as an ordinary failed
        // Answer and never reaches the catch clauses.
        return route.run(args, context_);
    } catch (const std::exception& error) {
        logger()->error("Command {} failed unexpectedly: {}", route.name, error.what());
        return util::fail("Command {} failed unexpectedly: {}", route.name, error.what());
    } catch (...) {
        logger()->error("Command {} failed unexpectedly", route.name);
        return util::fail("Command {} failed unexpectedly", route.name);
    }
}

// Takes ownership of the Task allocated in start.
void Dispatcher::run_task(gpointer data, gpointer self) {
    std::unique_ptr<Task> task(static_cast<Task*>(data));
    auto* dispatcher = static_cast<Dispatcher*>(self);
    task->reply(capped(dispatcher->run_guarded(*task->route, task->args)));
    // The task, with its arguments and reply function, is destroyed before the count drops. So
    // once wait_idle reports idle, no worker still holds anything a reply captured.
    task.reset();
    dispatcher->task_done();
}

void Dispatcher::task_done() {
    std::lock_guard guard(in_flight_mutex_);
    // The decrement and the zero check happen under the mutex the waiters use, so a waiter cannot
    // miss the wake-up; notify_all wakes every waiter at once.
    if (--in_flight_ == 0) idle_.notify_all();
}

bool Dispatcher::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock guard(in_flight_mutex_);
    // The predicate absorbs spurious wake-ups. The result is the predicate's final value, which is
    // false only when the limit passed with tasks still counted.
    return idle_.wait_for(guard, limit, [this] { return in_flight_ == 0; });
}

std::size_t Dispatcher::commands_in_flight() const {
    std::lock_guard guard(in_flight_mutex_);
    // Counts tasks queued or running on the pool; immediate commands never enter this count.
    return in_flight_;
}

const Route* Dispatcher::find_route(std::string_view name) const {
    // Linear scan by exact name; if two routes share a name, the first one is used.
    auto it = std::ranges::find(routes_, name, &Route::name);
    return it == routes_.end() ? nullptr : &*it;
}

void Dispatcher::start(const Route& route, json::Node args, Reply reply) {
    // An immediate route answers on the caller's thread, and its capped answer is the single
    // reply.
    if (route.immediate) {
        reply(capped(run_guarded(route, args)));
        return;
    }
    {
        // The count rises before the push, so wait_idle cannot see zero between queueing a task
        // and a worker starting it. run_task lowers the count after replying.
        std::lock_guard guard(in_flight_mutex_);
        ++in_flight_;
    }
    g_thread_pool_push(pool_, new Task{&route, std::move(args), std::move(reply)}, nullptr);
}

bool Dispatcher::dispatch_command(std::string_view name, json::Node args, Reply reply) {
    // When the name has no route, this returns false without calling reply and leaves the
    // unknown-name answer to the caller.
    const Route* route = find_route(name);
    if (route == nullptr) return false;
    start(*route, std::move(args), std::move(reply));
    return true;
}

void Dispatcher::handle(std::string_view name, json::Node args, Reply reply) {
    const Route* route = find_route(name);
    if (route == nullptr) {
        // The name is passed through util::text::capped before formatting. This failure is replied
        // directly, without the capped step that handler answers go through.
        reply(util::fail(util::ErrorKind::not_found, "Command {} not found", util::text::capped(name)));
        return;
    }
    start(*route, std::move(args), std::move(reply));
}

}  // namespace app
