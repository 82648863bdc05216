// A megabyte of text in any text argument of any routed command: the error
// the page receives and every line the logger writes stay within the line
// limit, whichever handler, store or service call quoted it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "app/dispatcher.h"
#include "dispatch_call.h"
#include "service_fixture.h"
#include "util/log.h"
#include "util/text.h"

namespace {

using app_test::call;
using nlohmann::ordered_json;
using util::text::kLineLimit;

// Keeps the size and the start of every line longer than the limit.
class OverlongLines final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> take() {
        std::lock_guard guard(mutex_);
        return std::exchange(found_, {});
    }
    std::size_t seen() {
        std::lock_guard guard(mutex_);
        return seen_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        ++seen_;
        if (msg.payload.size() > kLineLimit) {
            found_.push_back(fmt::format("{} bytes: {}", msg.payload.size(),
                                         std::string_view(msg.payload.data(), 120)));
        }
    }
    void flush_() override {}

private:
    std::size_t seen_ = 0;
    std::vector<std::string> found_;
};

// Keeps every record as the log writes it out: formatted, line end and all.
class WrittenLines final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> take() {
        std::lock_guard guard(mutex_);
        return std::exchange(lines_, {});
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        lines_.emplace_back(formatted.data(), formatted.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

// Every log line at every level reaches the sink while the test runs.
template <class Sink>
struct LogCapture {
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    LogCapture() {
        setenv("VANTACLIP_LOG", "trace", 1);
        util::log::init_from_env();
        util::log::add_sink(sink);
    }
    ~LogCapture() {
        util::log::remove_sink(sink);
        unsetenv("VANTACLIP_LOG");
        util::log::init_from_env();
    }
};

// Copies of `args` with one string in it (at any depth: an argument, a list
// element, a field of an item or of the settings) replaced by `huge`.
void each_text_replaced(const ordered_json& value, const std::string& huge,
                        const std::function<void(ordered_json)>& use,
                        const std::function<ordered_json(ordered_json)>& rebuild) {
    if (value.is_string()) {
        use(rebuild(ordered_json(huge)));
    } else if (value.is_object() || value.is_array()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            auto rebuild_here = [&, it](ordered_json inner) {
                ordered_json copy = value;
                if (value.is_object()) {
                    copy[it.key()] = std::move(inner);
                } else {
                    copy[static_cast<std::size_t>(it - value.begin())] = std::move(inner);
                }
                return rebuild(std::move(copy));
            };
            each_text_replaced(*it, huge, use, rebuild_here);
        }
    }
}

// Ordinary arguments of every routed command that takes any.
std::vector<std::pair<std::string, ordered_json>> ordinary_calls(test_support::ServiceFixture& f, const std::string& folder,
                                                                 const ordered_json& settings) {
    return {
        {"sign_in", {{"email", "ann@example.com"}, {"password", "secret"}}},
        {"sign_in_2fa", {{"jwt", "a.b.c"}, {"code", "123456"}}},
        {"switch_account", {{"accountId", "acc-2"}}},
        {"test_api_connection", {{"endpoint", f.service.base_url()}, {"apiKey", "key-1"}}},
        {"save_settings", {{"settings", settings}}},
        {"save_last_used_project", {{"projectId", "p1"}}},
        {"add_files_to_queue",
         {{"paths", {folder + "/a.mov"}},
          {"projectId", "p1"},
          {"processingMode", "process_only"},
          {"processWithAzure", false},
          {"outputDirectory", folder}}},
        {"check_hires_proxy_match", {{"filename", "clip.mov"}, {"projectId", "p1"}}},
        {"add_hires_file_to_queue",
         {{"path", folder + "/clip.mov"}, {"projectId", "p1"}, {"matchedProxyId", "m1"}, {"processWithAzure", false}}},
        {"upload_processed_jobs", {{"jobIds", {"j1"}}}},
        {"upload_processed_jobs_with_settings", {{"jobIds", {"j1"}}, {"projectId", "p1"}, {"processWithAzure", false}}},
        {"cancel_job", {{"jobId", "j1"}}},
        {"remove_job", {{"jobId", "j1"}}},
        {"retry_job", {{"jobId", "j1"}}},
        {"pause_job", {{"jobId", "j1"}}},
        {"resume_job", {{"jobId", "j1"}}},
        {"open_media_in_browser", {{"projectId", "p1"}, {"mediaId", "m1"}}},
        {"queue_downloads",
         {{"items", {{{"media_id", "m1"}, {"filename", "a.mov"}}}},
          {"projectId", "p1"},
          {"destination", folder},
          {"downloadType", "original"}}},
        {"queue_shared_downloads",
         {{"items", {{{"filename", "a.mov"}}}}, {"shareToken", "tok"}, {"destination", folder}, {"downloadType", "original"}}},
        {"pause_download", {{"jobId", "d1"}}},
        {"resume_download", {{"jobId", "d1"}}},
        {"retry_download", {{"jobId", "d1"}}},
        {"cancel_download", {{"jobId", "d1"}}},
        {"get_project_media", {{"projectId", "p1"}}},
        {"resolve_share_link", {{"linkOrToken", "tok"}}},
        {"get_download_url", {{"projectId", "p1"}, {"mediaId", "m1"}, {"downloadType", "original"}}},
    };
}

// A signed-in user on the fake service, the dispatcher over it, the log read
// through a Sink, and ordinary arguments of every routed command.
template <class Sink>
struct EveryCommand {
    test_support::ServiceFixture f;
    test_support::TempDir downloads;
    app::Dispatcher dispatcher{app::CommandContext{f.app.state, f.app.handle}};
    LogCapture<Sink> log;
    app::Answer settings;
    std::vector<std::pair<std::string, ordered_json>> rows;

    EveryCommand() {
        f.sign_in_directly();
        settings = call(dispatcher, "get_settings", "{}");
        if (settings) rows = ordinary_calls(f, downloads.path().string(), *settings);
    }
};

TEST(OutsideInput, AMegabyteInAnyTextArgumentLeavesRepliesAndLogLinesCapped) {
    EveryCommand<OverlongLines> every;
    ASSERT_TRUE(every.settings) << every.settings.error().message;
    auto& dispatcher = every.dispatcher;
    auto& log = every.log;
    // Each string of the ordinary arguments in turn becomes the megabyte.
    const auto& rows = every.rows;

    // Every routed command that takes text has its row.
    std::set<std::string> with_rows;
    for (const auto& [name, args] : rows) with_rows.insert(name);
    for (const auto& route : app::command_routes()) {
        const auto* entry = app::command_contract::find(route.name);
        ASSERT_NE(entry, nullptr) << route.name;
        bool takes_arguments = !entry->check(*json::parse("{}"));
        if (takes_arguments) {
            EXPECT_TRUE(with_rows.contains(std::string(route.name))) << route.name;
        }
    }

    const std::string huge(1024 * 1024, 'x');
    int calls = 0;
    for (const auto& [name, args] : rows) {
        each_text_replaced(
            args, huge,
            [&, name = name](ordered_json with_huge) {
                ++calls;
                auto answer = call(dispatcher, name, with_huge.dump());
                if (!answer) {
                    EXPECT_LE(answer.error().message.size(), kLineLimit)
                        << name << ": " << answer.error().message.substr(0, 120);
                }
                auto envelope = app::answer_envelope(answer).dump();
                if (!answer) {
                    // The capped text and the envelope's own keys (ok, error, kind).
                    EXPECT_LT(envelope.size(), kLineLimit + 80) << name;
                }
                for (const auto& line : log.sink->take()) ADD_FAILURE() << name << " logged " << line;
            },
            [](ordered_json whole) { return whole; });
    }
    EXPECT_GT(calls, 40);
    EXPECT_GT(log.sink->seen(), 0u);
}

// Where a written record breaks its line or carries a character that a
// terminal or a log viewer acts on (C0 and C1 controls, DEL, the Unicode line
// and paragraph separators); none when the record is one clean line.
std::optional<std::string> line_breaker(const std::string& record) {
    if (!record.ends_with('\n')) return "no line end";
    std::string_view text(record.data(), record.size() - 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
        bool c1 = c == 0xC2 && next >= 0x80 && next <= 0x9F;
        bool separator = c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9);
        if (c < 0x20 || c == 0x7F || c1 || separator) return fmt::format("byte {:#04x} at {}", c, i);
    }
    return std::nullopt;
}

// Control characters in any text argument (a terminal escape with a line
// break, DEL, the C1 "next line", the Unicode line separator, a tab) reach
// the log escaped and visible: every record stays one line, and no argument
// can forge a record of its own. (NUL never gets this far: the JSON reader
// refuses a message that carries one.)
TEST(OutsideInput, ControlCharactersInAnyTextArgumentReachTheLogEscaped) {
    EveryCommand<WrittenLines> every;
    ASSERT_TRUE(every.settings) << every.settings.error().message;
    auto& log = every.log;

    const std::string forged = std::string("\x1b[31m\r\nFORGED") + "\x7f" + "\u0085" + "\u2028" + "\tend";
    const std::string shown = R"(\x1b[31m\r\nFORGED\x7f\u0085\u2028\tend)";
    std::set<std::string> quoted_by;
    std::size_t records = 0;
    auto check = [&](const std::string& name) {
        for (const auto& record : log.sink->take()) {
            ++records;
            if (auto problem = line_breaker(record)) {
                ADD_FAILURE() << name << " wrote " << *problem << ": " << util::text::escape_controls(record);
            }
            if (record.find(shown) != std::string::npos) quoted_by.insert(name);
        }
    };
    for (const auto& [name, args] : every.rows) {
        each_text_replaced(
            args, forged,
            [&, name = name](ordered_json with_forged) {
                (void)call(every.dispatcher, name, with_forged.dump());
                check(name);
            },
            [](ordered_json whole) { return whole; });
    }
    check("a later record");
    EXPECT_GT(records, 40u);
    // The commands that quote their argument in the log show it escaped.
    for (const char* name : {"switch_account", "save_last_used_project", "check_hires_proxy_match"}) {
        EXPECT_TRUE(quoted_by.contains(name)) << name;
    }
}

}  // namespace
