/*
 * Implements Child on top of GLib's GSubprocess. spawn resolves the program and starts it with
 * piped standard output and error. A child-setup hook ties the child's life to the parent and
 * makes it a group leader, and spawn then starts one StreamReader thread per pipe. State owns the
 * subprocess, both readers and the recorded exit status. wait and wait_for record the status and
 * then join the readers through finish_readers, while the State destructor kills, reaps and joins
 * whatever is still running; kill signals the group only while no status has been recorded.
 */
#include "process/child.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

#include <gio/gio.h>
#include <sys/prctl.h>

#include "util/log.h"

namespace process {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::process"); }

// Runs in the child between fork and exec: only async-signal-safe calls.
void child_setup(gpointer parent_pid) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before the request above took effect.
    if (getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parent_pid))) _exit(127);
    // As its own group leader, the child and everything it starts can be reached by one kill(-pid)
    // in kill_group.
    setpgid(0, 0);
}

// Takes ownership of the GError: copies its message, frees it, and gives "unknown error" for a
// null error or message.
std::string take_message(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

// Only a regular file the process may execute counts. Directories, missing files and filesystem
// errors all give false.
bool is_executable_file(const std::filesystem::path& candidate) {
    std::error_code ec;
    return std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0;
}

// Reads one pipe to its end, handing on lines or keeping the bytes whole.
class StreamReader {
public:
    // Takes its own reference to the stream, released in the destructor, and starts reading at
    // once. The thread captures this, so a reader is never copied and lives behind a unique_ptr.
    StreamReader(GInputStream* stream, LineHandler handler)
        : stream_(G_INPUT_STREAM(g_object_ref(stream))), handler_(std::move(handler)) {
        thread_ = std::thread([this] { run(); });
    }
    // Joins before unreferencing, so the thread never reads from a released stream.
    ~StreamReader() {
        join();
        g_object_unref(stream_);
    }
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // The reader thread sets this only after its last handler call, so true means nothing more
    // will be delivered.
    bool finished() const { return finished_.load(); }
    // Complete only after join(); until then the reader thread may still be appending to it.
    const std::string& bytes() const { return kept_; }

private:
    // Strips one trailing '\r', so "\r\n" and "\n" endings give the same line. A handler exception
    // is logged, and reading goes on with the next line.
    void deliver(std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        try {
            handler_(line);
        } catch (const std::exception& e) {
            logger()->error("Output handler failed: {}", e.what());
        } catch (...) {
            logger()->error("Output handler failed");
        }
    }

    // Without a handler, chunks are appended whole. With one, pending holds the unfinished tail,
    // e.g. chunks "ab\ncd" and "e\n" deliver "ab" and then "cde".
    void run() {
        std::array<char, 65536> buffer{};
        std::string pending;
        while (true) {
            GError* error = nullptr;
            gssize count = g_input_stream_read(stream_, buffer.data(), buffer.size(), nullptr, &error);
            if (count <= 0) {
                // A read error ends the stream like its end does.
                if (error != nullptr) logger()->debug("Reading child output failed: {}", take_message(error));
                break;
            }
            std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
            if (!handler_) {
                kept_.append(chunk);
                continue;
            }
            pending.append(chunk);
            std::size_t start = 0;
            for (std::size_t end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n', start)) {
                deliver(std::string_view(pending).substr(start, end - start));
                start = end + 1;
            }
            // Drops the delivered lines and keeps only the text after the last newline.
            pending.erase(0, start);
        }
        // A final line without a newline is still delivered once the stream has ended.
        if (handler_ && !pending.empty()) deliver(pending);
        finished_.store(true);
    }

    GInputStream* stream_;
    LineHandler handler_;
    std::string kept_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// Shared by wait_for and its two callbacks, which all run on wait_for's thread through its private
// context.
struct WaitState {
    bool done = false;
    bool timed_out = false;
    GError* error = nullptr;
};

void on_wait_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* state = static_cast<WaitState*>(data);
    // A cancelled wait still ends here with G_IO_ERROR_CANCELLED in error, so done always becomes
    // true.
    g_subprocess_wait_finish(G_SUBPROCESS(source), result, &state->error);
    state->done = true;
}

gboolean on_wait_timeout(gpointer data) {
    // Returning G_SOURCE_REMOVE makes the timeout fire only once.
    static_cast<WaitState*>(data)->timed_out = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

// status is set once the child has been reaped. Whether it is present decides if kill, wait_for or
// the destructor still have to act.
struct Child::State {
    GSubprocess* subprocess = nullptr;
    pid_t pid = 0;
    std::unique_ptr<StreamReader> out;
    std::unique_ptr<StreamReader> err;
    std::optional<ExitStatus> status;

    // Without a recorded status the child may still run, so it is killed and reaped synchronously
    // before the readers are joined. Otherwise its pipes could stay open and the joins could
    // block.
    ~State() {
        if (subprocess == nullptr) return;
        if (!status) {
            kill_group();
            GError* error = nullptr;
            if (!g_subprocess_wait(subprocess, nullptr, &error)) {
                logger()->warn("Waiting for killed child {} failed: {}", pid, take_message(error));
            }
        }
        finish_readers();
        g_object_unref(subprocess);
    }

    void kill_group() {
        // The group first, while its leader still holds the group id, then the
        // leader itself through GLib, which never signals a reaped process.
        if (pid > 0 && ::kill(-pid, SIGKILL) != 0 && errno != ESRCH) {
            // ESRCH means the group is already gone and is not logged.
            logger()->debug("Killing process group {} failed: {}", pid, std::strerror(errno));
        }
        // Runs even when pid is 0 and the group kill above was skipped.
        g_subprocess_force_exit(subprocess);
    }

    void finish_readers() {
        // A helper left behind by the child could hold the pipes open; once
        // the child is gone nothing in its group is still wanted.
        bool lingering = (out && !out->finished()) || (err && !err->finished());
        // Runs only once a status is recorded. The destructor arrives here without one, after
        // killing the group itself, and just joins.
        if (lingering && status) {
            // Give the pipes a moment to reach their end on their own first.
            for (int i = 0; i < 20 && ((out && !out->finished()) || (err && !err->finished())); ++i) {
                // At most 20 rounds of 5 ms, about 100 ms, before the group is killed.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Only a known group: a child that ended before its id was read
            // (GLib had reaped it) has pid 0, and kill(0) would signal the
            // application's own process group. Its readers end with its output.
            if (pid > 0 && ((out && !out->finished()) || (err && !err->finished()))) ::kill(-pid, SIGKILL);
        }
        // After the joins, every handler call has returned and the kept bytes are complete.
        if (out) out->join();
        if (err) err->join();
    }

    // When GLib reports neither an exit nor a signal, both fields stay empty and success() is
    // false.
    ExitStatus read_status() const {
        ExitStatus result;
        if (g_subprocess_get_if_exited(subprocess)) {
            result.code = g_subprocess_get_exit_status(subprocess);
        } else if (g_subprocess_get_if_signaled(subprocess)) {
            result.signal = g_subprocess_get_term_sig(subprocess);
        }
        return result;
    }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

util::Result<Child> Child::spawn(Command command) {
    auto program = find_program(command.program);
    if (!program) return util::fail(program.error());

    // argv[0] is the resolved path, then the arguments, then the null terminator GLib expects. The
    // pointers borrow from program and command, which live until spawnv returns.
    std::vector<const gchar*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(program->c_str());
    for (const auto& arg : command.args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    // Standard input stays at GLib's default, /dev/null.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    // The parent's pid is taken now so that child_setup can tell whether it was re-parented before
    // its death signal was armed.
    g_subprocess_launcher_set_child_setup(launcher, child_setup, GINT_TO_POINTER(getpid()), nullptr);
    GError* error = nullptr;
    GSubprocess* subprocess = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (subprocess == nullptr) return util::fail(take_message(error));

    auto state = std::make_unique<State>();
    state->subprocess = subprocess;
    // None when GLib has already reaped a child that ended at once: then no
    // group is ever signalled by id.
    if (const gchar* id = g_subprocess_get_identifier(subprocess); id != nullptr) {
        // The identifier is the pid as decimal text.
        state->pid = static_cast<pid_t>(std::atoi(id));
    }
    // Both readers start at once, so neither pipe fills while the caller has not yet waited.
    state->out = std::make_unique<StreamReader>(g_subprocess_get_stdout_pipe(subprocess),
                                                std::move(command.on_stdout_line));
    state->err = std::make_unique<StreamReader>(g_subprocess_get_stderr_pipe(subprocess),
                                                std::move(command.on_stderr_line));
    logger()->debug("Started {} (pid {})", program->string(), state->pid);
    return Child(std::move(state));
}

// Once a status is recorded, the blocking wait is skipped, but the readers are still joined.
util::Result<ExitStatus> Child::wait() {
    if (!state_->status) {
        GError* error = nullptr;
        if (!g_subprocess_wait(state_->subprocess, nullptr, &error)) return util::fail(take_message(error));
        state_->status = state_->read_status();
    }
    state_->finish_readers();
    return *state_->status;
}

util::Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit) {
    // An already finished child needs no timer.
    if (state_->status) return wait();

    // A private main context, so the wait works on any thread and does not
    // dispatch anybody else's sources.
    GMainContext* context = g_main_context_new();
    // GIO attaches the async wait's completion to the thread-default context, which is why this
    // private context is pushed first.
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    WaitState wait_state;
    g_subprocess_wait_async(state_->subprocess, cancellable, on_wait_done, &wait_state);
    // A negative limit is clamped to 0, which times out on the first iteration unless the wait has
    // already completed.
    GSource* timeout = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, limit.count())));
    g_source_set_callback(timeout, on_wait_timeout, &wait_state, nullptr);
    g_source_attach(timeout, context);

    while (!wait_state.done && !wait_state.timed_out) g_main_context_iteration(context, TRUE);
    // On timeout the wait is cancelled, and the loop runs until its callback has run. That way GIO
    // no longer refers to wait_state when this frame returns.
    if (!wait_state.done) {
        g_cancellable_cancel(cancellable);
        while (!wait_state.done) g_main_context_iteration(context, TRUE);
    }
    // The context is popped before its last reference is dropped.
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    if (wait_state.error != nullptr) {
        // Cancellation only comes from the timeout path, so it means the child is still running.
        if (g_error_matches(wait_state.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(wait_state.error);
            return std::optional<ExitStatus>{};
        }
        return util::fail(take_message(wait_state.error));
    }
    state_->status = state_->read_status();
    state_->finish_readers();
    return std::optional<ExitStatus>(*state_->status);
}

// Once a status is recorded nothing is signalled, so a pid the system may have reused is never
// hit.
void Child::kill() {
    if (!state_->status) state_->kill_group();
}

pid_t Child::pid() const { return state_->pid; }

const std::string& Child::stdout_bytes() const { return state_->out->bytes(); }
const std::string& Child::stderr_bytes() const { return state_->err->bytes(); }

// Neither stream has a handler, so both are kept whole. There is no time limit.
util::Result<Output> run(const std::filesystem::path& program, const std::vector<std::string>& args) {
    auto child = Child::spawn(Command{.program = program, .args = args});
    if (!child) return util::fail(child.error());
    auto status = child->wait();
    if (!status) return util::fail(status.error());
    return Output{*status, child->stdout_bytes(), child->stderr_bytes()};
}

util::Result<std::filesystem::path> find_program(const std::filesystem::path& program) {
    if (program.empty()) return util::fail(std::generic_category().message(ENOENT));
    // Any slash, as in "./tool" or "/usr/bin/ffmpeg", skips the search, and such a path is not
    // checked for being executable here.
    if (program.native().find('/') != std::string::npos) return program;

    std::string search;
    if (const char* value = std::getenv("PATH"); value != nullptr) {
        search = value;
    } else {
        // Without a PATH variable, this fixed list is searched.
        search = "/usr/local/bin:/usr/bin:/bin";
    }
    std::size_t start = 0;
    // The <= bound lets a trailing ':' produce a last, empty entry, which is then skipped. E.g.
    // "/usr/bin::bin" checks only "/usr/bin", skipping "" and the relative "bin".
    while (start <= search.size()) {
        std::size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::string_view folder(search.data() + start, end - start);
        if (!folder.empty() && folder.front() == '/') {
            auto candidate = std::filesystem::path(folder) / program;
            if (is_executable_file(candidate)) return candidate;
        }
        // Past the last entry, start becomes size + 1 and the loop ends.
        start = end + 1;
    }
    return util::fail(std::generic_category().message(ENOENT));
}

}  // namespace process
