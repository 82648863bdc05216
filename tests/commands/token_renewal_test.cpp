// Every caller that renews a refused bearer token, as one table: the service
// answers the caller's call with 401 once; the caller renews the token once
// through the process's refresher, repeats the refused call with the new
// token, and keeps the new token where that caller keeps it: in the settings
// (and the database), in its own callback, or in the call only.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "commands/connection.h"
#include "commands/download.h"
#include "commands/projects.h"
#include "commands/queue.h"
#include "service_fixture.h"
#include "upload/duplicate_check.h"
#include "upload/multipart.h"

namespace {

using test_support::FakeMedia;
using test_support::FakeProject;
using test_support::ServiceFixture;

// Where a caller keeps the renewed token; it selects which checks the test's switch runs.
enum class KeptIn { Settings, Callback, CallOnly };

struct Renewal : ::testing::Test {
    ServiceFixture fx;
    test_support::TempDir files;
    std::string old_token;
    std::string stored_token;              // the database's copy before the call
    std::vector<std::string> handed_back;  // what a callback received

    // The 64 KiB chunk size makes the upload caller's 128 KiB file exactly two parts, and project
    // p1 with its one media clip.mov is what the list, match and duplicate callers look for.
    Renewal() {
        fx.service.config().chunk_size = 64 * 1024;
        fx.service.add_project(FakeProject{.id = "p1", .name = "Show"});
        fx.service.add_media(FakeMedia{.id = "m1", .project_id = "p1", .filename = "clip.mov", .content = "1"});
        old_token = fx.sign_in_directly();
        // Read after sign-in, so the CallOnly case can show that the database copy did not move.
        stored_token = fx.app.stored_settings().api_key;
    }
    // Each token handed to this callback is appended to handed_back, and the Callback case
    // requires exactly one entry, the new token.
    std::function<void(const std::string&)> keep() {
        return [this](const std::string& token) { handed_back.push_back(token); };
    }
};

struct Caller {
    const char* name;
    const char* method;  // the call the service refuses once
    const char* path;
    KeptIn kept_in;
    // Makes the call; empty when it succeeded, else why not.
    std::function<std::string(Renewal&)> call;
};

// Lets gtest print a Caller by its name in messages instead of as raw bytes.
void PrintTo(const Caller& caller, std::ostream* out) { *out << caller.name; }

template <class Result>
std::string failure_of(const Result& result) {
    // An empty string means success, matching what Caller::call returns, and the test compares the
    // call's result with "".
    return result ? std::string() : result.error().message;
}

const Caller kCallers[] = {
    {"project list", "GET", "/api/project", KeptIn::Settings,
     [](Renewal& r) { return failure_of(commands::projects::get_projects(*r.fx.app.state)); }},
    {"connection test", "GET", "/api/auth", KeptIn::Settings,
     [](Renewal& r) {
         // The old token is passed in explicitly, and a result whose status is not "success"
         // becomes the failure text.
         auto result = commands::connection::test_api_connection(*r.fx.app.state, *r.fx.app.handle,
                                                                 r.fx.service.base_url(), r.old_token);
         if (!result) return result.error().message;
         return result->status == "success" ? std::string() : result->status;
     }},
    {"duplicate check of a job", "GET", "/api/project/p1/media", KeptIn::Callback,
     [](Renewal& r) {
         auto found = upload::multipart::check_file_exists(r.fx.app.state->refresher, r.fx.service.base_url(),
                                                           r.old_token, "p1", "clip.mov", r.keep());
         if (!found) return found.error().message;
         // Success needs the lookup to name "clip.mov"; an empty optional or another name counts
         // as no match.
         return *found == std::optional<std::string>("clip.mov") ? std::string() : std::string("no match");
     }},
    {"multipart upload of a job", "POST", "/api/project/media/start-upload", KeptIn::Callback,
     [](Renewal& r) {
         auto file = r.files / "take_proxy.mp4";
         // 2 × 64 KiB of bytes gives exactly two parts at the fixture's chunk size.
         std::ofstream(file, std::ios::binary) << std::string(2 * 64 * 1024, 'u');
         auto job = records::Job::new_with_type(file, std::filesystem::file_size(file), "p1",
                                                records::ProcessingMode::DirectUpload, false,
                                                records::JobType::Proxy, std::nullopt, std::nullopt);
         job.proxy_path = file;
         auto result = upload::multipart::upload_video_with_pause(
             job, r.fx.app.state->refresher, r.fx.service.base_url(), r.old_token, false, std::nullopt, {},
             [](double) {}, r.keep(), [](const records::Job&) {});
         if (!result) return result.error().message;
         // Every later call of the upload carries the new token too.
         auto completes = r.fx.service.requests_to("POST", "/api/project/media/complete-upload");
         // The single completion request must carry the last token handed back, showing that calls
         // after the refused start-upload use the renewed token too.
         if (completes.size() != 1 || r.handed_back.empty() ||
             completes[0].header("Authorization") != "Bearer " + r.handed_back.back()) {
             return std::string("the completion did not carry the new token");
         }
         return std::string();
     }},
    {"hi-res proxy match", "GET", "/api/project/p1/media", KeptIn::CallOnly,
     [](Renewal& r) {
         // This caller and the next take their token from the state rather than from an argument.
         auto match = commands::queue::check_hires_proxy_match(*r.fx.app.state, "clip.mov", "p1");
         if (!match) return match.error().message;
         return match->has_match ? std::string() : std::string("no match");
     }},
    {"project media for downloads", "GET", "/api/project/p1/media", KeptIn::CallOnly,
     [](Renewal& r) {
         auto media = commands::download::get_project_media(*r.fx.app.state, "p1");
         if (!media) return media.error().message;
         return media->size() == 1 ? std::string() : std::string("wrong media list");
     }},
};

// Joins the fixture with the parameter interface, so each entry of kCallers runs as its own test.
class EveryCaller : public Renewal, public ::testing::WithParamInterface<Caller> {};

TEST_P(EveryCaller, RenewsARefusedTokenOnceRepeatsTheCallAndKeepsTheNewToken) {
    const Caller& caller = GetParam();
    // Only the first matching request is refused with 401, so the repeated call reaches the
    // service normally.
    fx.service.reply_once(caller.method, caller.path, 401, R"({"message":"Token expired"})");

    EXPECT_EQ(caller.call(*this), "");

    // Exactly one refresh request: the token is renewed once per refused call.
    EXPECT_EQ(fx.service.requests_to("POST", "/api/auth/refresh").size(), 1u);
    auto sent = fx.service.requests_to(caller.method, caller.path);
    // Two requests to the refused path: the refused one and its repeat.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + old_token);
    auto renewed = sent[1].header("Authorization");
    ASSERT_TRUE(renewed);
    ASSERT_TRUE(renewed->starts_with("Bearer "));
    // Drops the seven characters of "Bearer " to leave the token alone.
    const std::string new_token = renewed->substr(7);
    EXPECT_NE(new_token, old_token);

    switch (caller.kept_in) {
        case KeptIn::Settings:
            // fx.api_key reads the in-memory settings, and stored_settings reads the database
            // copy.
            EXPECT_EQ(fx.api_key(), new_token);
            EXPECT_EQ(fx.app.stored_settings().api_key, new_token);
            EXPECT_TRUE(handed_back.empty());
            break;
        case KeptIn::Callback:
            EXPECT_EQ(handed_back, std::vector<std::string>{new_token});
            // A callback caller must leave the settings' key at the old token.
            EXPECT_EQ(fx.api_key(), old_token);
            break;
        case KeptIn::CallOnly:
            // A later command starts from the stored token again.
            EXPECT_TRUE(handed_back.empty());
            EXPECT_EQ(fx.api_key(), old_token);
            EXPECT_EQ(fx.app.stored_settings().api_key, stored_token);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Callers, EveryCaller, ::testing::ValuesIn(kCallers),
                         [](const ::testing::TestParamInfo<Caller>& info) {
                             std::string name;
                             // Only alphanumeric characters are kept, so "project list" becomes
                             // the test name "projectlist".
                             for (char c : std::string(info.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

}  // namespace
