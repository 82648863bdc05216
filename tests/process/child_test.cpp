#include "process/child.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "util/debug_text.h"
#include "temp_dir.h"
#include "eventually.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> args_sh(std::string script) { return {"-c", std::move(script)}; }

// True once the process is gone or only a zombie waiting for init.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Waits for an outcome that must come; the limit only stops a broken build
// from hanging the suite.
bool eventually_gone(pid_t pid) {
    return test_support::eventually([&] { return process_gone(pid); });
}

TEST(Child, DeliversLinesOfBothStreamsInOrder) {
    std::vector<std::string> out;
    std::vector<std::string> err;
    auto child = process::Child::spawn({
        .program = "/bin/sh",
        .args = args_sh(R"(printf 'one\r\ntwo\n\nthree'; printf 'e1\ne2\n' >&2)"),
        .on_stdout_line = [&](std::string_view line) { out.emplace_back(line); },
        .on_stderr_line = [&](std::string_view line) { err.emplace_back(line); },
    });
    ASSERT_TRUE(child) << child.error().message;
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_EQ(out, (std::vector<std::string>{"one", "two", "", "three"}));
    EXPECT_EQ(err, (std::vector<std::string>{"e1", "e2"}));
}

TEST(Child, DrainsBothStreamsSoAFullPipeCannotStallTheChild) {
    // Each stream gets far more than a pipe holds, standard error first.
    auto output = process::run("/bin/sh", args_sh("head -c 3000000 /dev/zero | tr '\\0' e >&2; "
                                                  "head -c 3000000 /dev/zero | tr '\\0' o"));
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_TRUE(output->status.success());
    EXPECT_EQ(output->stdout_bytes, std::string(3000000, 'o'));
    EXPECT_EQ(output->stderr_bytes, std::string(3000000, 'e'));
}

TEST(Child, StandardInputIsDevNull) {
    auto output = process::run("/bin/sh", args_sh("readlink /proc/self/fd/0; cat"));
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(output->stdout_bytes, "/dev/null\n");
}

TEST(Child, ReportsExitCodeOrSignal) {
    struct Case {
        std::string script;
        std::optional<int> code;
        std::optional<int> signal;
        int code_or_minus_one;
    };
    for (const Case& c : std::vector<Case>{
             {"exit 0", 0, std::nullopt, 0},
             {"exit 3", 3, std::nullopt, 3},
             {"kill -TERM $$", std::nullopt, SIGTERM, -1},
         }) {
        auto output = process::run("/bin/sh", args_sh(c.script));
        ASSERT_TRUE(output) << c.script;
        EXPECT_EQ(output->status.code, c.code) << c.script;
        EXPECT_EQ(output->status.signal, c.signal) << c.script;
        EXPECT_EQ(output->status.code_or_minus_one(), c.code_or_minus_one) << c.script;
    }
}

TEST(Child, TimeLimitThenKillEndsTheChildAndEverythingItStarted) {
    std::atomic<pid_t> helper = 0;
    auto child = process::Child::spawn({
        .program = "/bin/sh",
        .args = args_sh("sleep 60 & echo $!; wait"),
        .on_stdout_line = [&](std::string_view line) { helper = std::stoi(std::string(line)); },
    });
    ASSERT_TRUE(child) << child.error().message;
    // The helper is running before the kill, however slowly the shell started.
    ASSERT_TRUE(test_support::eventually([&] { return helper.load() > 0; }));
    auto ended = child->wait_for(50ms);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->has_value());

    child->kill();
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_TRUE(eventually_gone(helper));
}

TEST(Child, WaitForReturnsTheStatusOfAChildThatEnds) {
    std::vector<std::string> out;
    auto child = process::Child::spawn(
        {.program = "/bin/sh", .args = args_sh("echo done; exit 4"),
         .on_stdout_line = [&](std::string_view line) { out.emplace_back(line); }});
    ASSERT_TRUE(child);
    auto ended = child->wait_for(std::chrono::minutes(5));
    ASSERT_TRUE(ended);
    ASSERT_TRUE(ended->has_value());
    EXPECT_EQ((*ended)->code, 4);
    EXPECT_EQ(out, std::vector<std::string>{"done"});
}

TEST(Child, DestroyingARunningChildKillsAndReapsIt) {
    pid_t pid = 0;
    {
        auto child = process::Child::spawn({.program = "sleep", .args = {"60"}});
        ASSERT_TRUE(child) << child.error().message;
        pid = child->pid();
        ASSERT_GT(pid, 0);
    }
    // Reaped by the destructor itself: not even a zombie is left.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

TEST(Child, ChildDiesWithTheApplication) {
    // The "application" is a re-run of this test binary that starts a child
    // and ends abruptly, without any destructor running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto pid_file = [](pid_t app) {
        return std::filesystem::temp_directory_path() / ("vantaclip-orphan-" + std::to_string(app));
    };
    EXPECT_EXIT(
        {
            auto child = process::Child::spawn({.program = "sleep", .args = {"60"}});
            if (!child) _exit(2);
            std::ofstream(pid_file(getppid())) << child->pid();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in(pid_file(getpid()));
    pid_t orphan = 0;
    in >> orphan;
    std::filesystem::remove(pid_file(getpid()));
    ASSERT_GT(orphan, 0);
    EXPECT_TRUE(eventually_gone(orphan));
}

// A child that ends at once may be reaped by GLib before its process id is
// read, so its id is unknown; one whose output is still being read when it
// ends has its process group signalled. An unknown id must never turn into a
// signal to the owner's own group (kill(0)). The children run in a process
// that leads its own group, so such a signal ends that process only. How many
// ids were unknown depends on the machine's load; the test records it.
TEST(Child, QuickChildrenReadSlowlyNeverSignalTheirOwner) {
    // Named by the test's process id: the death test runs in a new process.
    auto count_file = [](pid_t test) {
        return std::filesystem::temp_directory_path() / ("vantaclip-unknown-ids-" + std::to_string(test));
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setpgid(0, 0);
            constexpr int kThreads = 8;
            constexpr int kEach = 15;
            std::atomic<int> unknown{0};
            std::atomic<int> failed{0};
            std::vector<std::thread> spawners;
            for (int t = 0; t < kThreads; ++t) {
                spawners.emplace_back([&] {
                    for (int i = 0; i < kEach; ++i) {
                        auto child = process::Child::spawn({
                            .program = "/bin/sh",
                            .args = args_sh("echo x"),
                            .on_stdout_line = [](std::string_view) { std::this_thread::sleep_for(150ms); },
                        });
                        if (!child) {
                            ++failed;
                            continue;
                        }
                        if (child->pid() == 0) ++unknown;
                        auto status = child->wait();
                        if (!status || !status->success()) ++failed;
                    }
                });
            }
            for (auto& spawner : spawners) spawner.join();
            std::ofstream(count_file(getppid())) << unknown.load();
            _exit(failed.load() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    int unknown = 0;
    std::ifstream(count_file(getpid())) >> unknown;
    std::filesystem::remove(count_file(getpid()));
    RecordProperty("children_with_unknown_id", unknown);
}

TEST(Child, MissingProgramIsAnError) {
    test_support::TempDir dir;
    for (const auto& program : {dir / "no-such-program", std::filesystem::path("vantaclip-no-such-program")}) {
        auto child = process::Child::spawn({.program = program});
        ASSERT_FALSE(child) << program;
        EXPECT_NE(child.error().message.find("No such file or directory"), std::string::npos)
            << child.error().message;
    }
}

TEST(FindProgram, SkipsEmptyAndRelativePathEntries) {
    test_support::TempDir dir;
    std::filesystem::create_directory(dir / "bin");
    auto tool = dir / "bin" / "vantaclip-probe-tool";
    std::ofstream(tool) << "#!/bin/sh\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);

    const char* old_path = std::getenv("PATH");
    std::string saved_path = old_path != nullptr ? old_path : "";
    auto saved_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir / "bin");

    struct Case {
        std::string path;
        bool found;
    };
    for (const Case& c : std::vector<Case>{
             {"", false},
             {":.:bin:./", false},
             {"/nonexistent:" + (dir / "bin").string(), true},
         }) {
        setenv("PATH", c.path.c_str(), 1);
        auto found = process::find_program("vantaclip-probe-tool");
        EXPECT_EQ(found.has_value(), c.found) << "PATH=" << c.path;
        if (found) {
            EXPECT_EQ(*found, tool);
        }
    }
    std::filesystem::current_path(saved_cwd);
    setenv("PATH", saved_path.c_str(), 1);
}

TEST(DebugText, QuotesLikeADebugRendering) {
    EXPECT_EQ(util::debug::quoted("a \"b\"\\\n\x01"), R"("a \"b\"\\\n\u{1}")");
    EXPECT_EQ(util::debug::list({"-i", "in put.mov"}), R"(["-i", "in put.mov"])");
    EXPECT_EQ(util::debug::list({}), "[]");
}

}  // namespace
