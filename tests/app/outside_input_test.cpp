// A megabyte of text in any text argument of any routed command: the error
// the page receives and every line the logger writes stay within the line
// limit, whichever handler, store or service call quoted it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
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

// Every log line at every level reaches the sink while the test runs.
struct LogCapture {
    std::shared_ptr<OverlongLines> sink = std::make_shared<OverlongLines>();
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

TEST(OutsideInput, AMegabyteInAnyTextArgumentLeavesRepliesAndLogLinesCapped) {
    test_support::ServiceFixture f;
    f.sign_in_directly();
    test_support::TempDir downloads;
    app::Dispatcher dispatcher(app::CommandContext{f.app.state, f.app.handle});
    LogCapture log;

    auto settings = call(dispatcher, "get_settings", "{}");
    ASSERT_TRUE(settings) << settings.error().message;

    // Ordinary arguments of every routed command; each of their strings in
    // turn becomes the megabyte.
    const std::string folder = downloads.path().string();
    const std::vector<std::pair<std::string, ordered_json>> rows{
        {"sign_in", {{"email", "ann@example.com"}, {"password", "secret"}}},
        {"sign_in_2fa", {{"jwt", "a.b.c"}, {"code", "123456"}}},
        {"switch_account", {{"accountId", "acc-2"}}},
        {"test_api_connection", {{"endpoint", f.service.base_url()}, {"apiKey", "key-1"}}},
        {"save_settings", {{"settings", *settings}}},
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
                    EXPECT_LT(envelope.size(), kLineLimit + 40) << name;
                }
                for (const auto& line : log.sink->take()) ADD_FAILURE() << name << " logged " << line;
            },
            [](ordered_json whole) { return whole; });
    }
    EXPECT_GT(calls, 40);
    EXPECT_GT(log.sink->seen(), 0u);
}

}  // namespace
