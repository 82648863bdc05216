#pragma once
// The one way the core runs another program (ffmpeg, mediainfo): from an
// argument vector, never through a shell; standard input is /dev/null;
// standard output and standard error are drained at the same time, line by
// line, so neither pipe can fill up and stall the child.
//
// Children die with the application: each child asks the kernel for SIGKILL
// when its parent goes away (PR_SET_PDEATHSIG). The kernel ties that to the
// thread that started the child, so start a child on a thread that outlives
// it (the thread that also waits for it, or a long-lived worker). Each child
// leads its own process group, and killing it kills the whole group, so a
// helper it started cannot keep our pipes open.
//
// A Child that is destroyed while its program still runs kills it, reaps it
// and joins its readers: no error path leaves a process behind.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "util/result.h"

namespace process {

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    bool success() const { return code.has_value() && *code == 0; }
    // The exit code, or -1 when a signal ended the child.
    int code_or_minus_one() const { return code.value_or(-1); }
};

// Receives one line without its line end ("\n" or "\r\n"), as raw bytes.
using LineHandler = std::function<void(std::string_view line)>;

struct Command {
    // Run as given when it holds a "/", otherwise looked up on PATH.
    std::filesystem::path program;
    std::vector<std::string> args;
    // Each handler runs on its stream's own reader thread, one line at a
    // time, in the order the child wrote them. A stream without a handler
    // is kept whole and read with Child::stdout_bytes()/stderr_bytes().
    LineHandler on_stdout_line;
    LineHandler on_stderr_line;
};

class Child {
public:
    // Starts the program. The error is the system's text for why it could
    // not be started.
    static util::Result<Child> spawn(Command command);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Waits until the child has ended and both streams are read to their end
    // (every handler call has returned).
    util::Result<ExitStatus> wait();

    // Like wait(), but gives up after `limit`: none means the child still
    // runs (kill() it, then wait()).
    util::Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);

    // Sends SIGKILL to the child and its process group; harmless once it ended.
    void kill();

    // The process id; 0 when the child had already ended (and been reaped)
    // before its id could be read.
    pid_t pid() const;

    // The whole output of a stream that has no line handler (empty otherwise).
    // Complete once wait() has returned.
    const std::string& stdout_bytes() const;
    const std::string& stderr_bytes() const;

private:
    struct State;
    explicit Child(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Everything a finished child printed.
struct Output {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Runs a program to its end and keeps both streams whole.
util::Result<Output> run(const std::filesystem::path& program, const std::vector<std::string>& args);

// The program's path: as given when it holds a "/"; otherwise the first
// executable file of that name in a PATH folder. Empty and relative PATH
// entries are skipped, so a program in the current folder is never picked up
// by accident.
util::Result<std::filesystem::path> find_program(const std::filesystem::path& program);

}  // namespace process
