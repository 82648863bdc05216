// Adding files to the processing queue through the real command route, with
// real files: which paths become jobs, of which type, and what is refused;
// and the web application's address for an API endpoint.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/dispatcher.h"
#include "app_fixture.h"
#include "commands/job.h"
#include "commands/queue.h"

namespace {

using namespace std::chrono_literals;
using records::JobType;
using records::ProcessingMode;

// Each test gets a fresh app fixture and its own temporary media folder, so the job table and the
// stored settings start empty; the helpers below all work on these two members.
struct AddFiles : ::testing::Test {
    test_support::AppFixture app;
    test_support::TempDir media;

    // Writes the text into a new file in the media folder and returns its path. The file size
    // checked later follows from that text: "12345" gives file_size 5. Writing a name a second
    // time overwrites the earlier file.
    std::filesystem::path file(const std::string& name, std::string content = "video") {
        auto path = media / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file
        // holds all of its content before the path is returned.
        std::ofstream(path) << content;
        return path;
    }
    // One call through the dispatcher with the page's argument object.
    app::Answer call(const nlohmann::ordered_json& args) {
        // A new dispatcher is built for each call. It reaches the command through the real route
        // table, with the fixture's state and handle, just as a call from the page would.
        app::Dispatcher dispatcher(app::CommandContext{app.state, app.handle}, app::command_routes(), 1);
        std::promise<app::Answer> answer;
        // The arguments are dumped and parsed again with the project's own json reader, so the
        // command gets the same value type it gets from the page. The answer comes back through
        // the callback, and the promise carries it to this thread.
        dispatcher.handle("add_files_to_queue", *json::parse(args.dump()),
                          [&](app::Answer a) { answer.set_value(std::move(a)); });
        // Blocks until the callback has set the answer; if the dispatcher never calls it, the test
        // hangs here instead of failing.
        return answer.get_future().get();
    }
    // Reads every job back from the database under its lock, so the tests check what was stored
    // and not only what the command returned.
    std::vector<records::Job> stored() { return *app.state->db->lock()->get_all_jobs(); }
};

// The answer is a JSON array in the order of the given paths, with snake_case keys, although the
// arguments were camelCase.
TEST_F(AddFiles, StoresOnePendingJobPerFileInOrder) {
    auto a = file("a.mov", "12345");
    auto b = file("b.mxf");
    auto answer = call({{"paths", {a.string(), b.string()}},
                        {"projectId", "p1"},
                        {"processingMode", "normal"},
                        {"processWithAzure", true},
                        {"outputDirectory", "/tmp/out"},
                        {"uploadSourceAfterProxy", true}});
    // ASSERT ends the test on an error, so the indexing below never reaches into a missing answer.
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_EQ(answer->size(), 2u);
    const auto& first = (*answer)[0];
    EXPECT_EQ(first["source_path"], a.string());
    EXPECT_EQ(first["file_size"], 5);
    EXPECT_EQ(first["status"], "pending");
    EXPECT_EQ(first["project_id"], "p1");
    EXPECT_EQ(first["processing_mode"], "normal");
    EXPECT_EQ(first["job_type"], "proxy");
    EXPECT_EQ(first["process_with_azure"], true);
    EXPECT_EQ(first["output_directory"], "/tmp/out");
    EXPECT_EQ(first["upload_source_after_proxy"], true);
    EXPECT_EQ((*answer)[1]["source_path"], b.string());

    auto jobs = stored();
    ASSERT_EQ(jobs.size(), 2u);
    // Both the stored settings and the in-memory record take the project, so a later read from
    // either one sees p1.
    EXPECT_EQ(app.stored_settings().last_used_project_id, "p1");
    EXPECT_EQ(app.state->settings->lock()->last_used_project_id, "p1");
    // Nothing is announced and nothing starts.
    EXPECT_TRUE(app.handle->events().empty());
    EXPECT_FALSE(app.state->queue_manager->lock()->is_running->load());
}

// Mode text is matched case-insensitively, and unknown or empty text falls back to Normal. In
// direct-upload mode, a stem ending in _proxy (any case) gives Proxy: "clip_proxy.take2.mov" has
// the stem "clip_proxy.take2" and so is HiRes, while "noext_proxy" has no extension and is Proxy.
// The other modes always give Proxy.
TEST_F(AddFiles, ModeAndNameDecideTheJobType) {
    struct Case {
        const char* mode;
        const char* name;
        ProcessingMode parsed;
        JobType type;
        bool source_after;
    };
    const std::vector<Case> cases{
        {"direct_upload", "A_Proxy.mp4", ProcessingMode::DirectUpload, JobType::Proxy, false},
        {"DIRECT_UPLOAD", "Clip_PROXY.MOV", ProcessingMode::DirectUpload, JobType::Proxy, false},
        {"direct_upload", "A.mp4", ProcessingMode::DirectUpload, JobType::HiRes, false},
        {"direct_upload", "clip_proxy.take2.mov", ProcessingMode::DirectUpload, JobType::HiRes, false},
        {"direct_upload", "noext_proxy", ProcessingMode::DirectUpload, JobType::Proxy, false},
        {"normal", "A_Proxy.mp4", ProcessingMode::Normal, JobType::Proxy, true},
        {"process_only", "A.mp4", ProcessingMode::ProcessOnly, JobType::Proxy, false},
        {"Process_Only", "A.mp4", ProcessingMode::ProcessOnly, JobType::Proxy, false},
        {"sideways", "A.mp4", ProcessingMode::Normal, JobType::Proxy, true},
        {"", "A.mp4", ProcessingMode::Normal, JobType::Proxy, true},
    };
    for (const auto& c : cases) {
        // Every call passes true as the last argument, and the expected column shows that only
        // Normal mode keeps upload_source_after_proxy; direct upload and process-only clear it.
        auto jobs = commands::queue::add_files_to_queue(*app.state, {file(c.name).string()}, "p", c.mode, false,
                                                        std::nullopt, true);
        // Each case must queue exactly one job, and the mode and name are printed so that a
        // failure names its case.
        ASSERT_TRUE(jobs && jobs->size() == 1) << c.mode << " " << c.name;
        EXPECT_EQ(jobs->front().processing_mode, c.parsed) << c.mode;
        EXPECT_EQ(jobs->front().job_type, c.type) << c.mode << " " << c.name;
        EXPECT_EQ(jobs->front().upload_source_after_proxy, c.source_after) << c.mode;
    }
}

// Eight paths, of which only the last two can be used. The missing file, the folder, the dangling
// link, the non-UTF-8 name (directly and through a link) and the empty string are skipped, and the
// call still succeeds.
TEST_F(AddFiles, UnusablePathsAreSkippedAndTheRestQueued) {
    auto good = file("good.mov");
    std::filesystem::create_directory(media / "folder");
    std::filesystem::create_symlink(good, media / "link.mov");
    // The link's target is never created, so resolving the link fails.
    std::filesystem::create_symlink(media / "gone.mov", media / "dangling.mov");
    // A name that is not UTF-8, reached directly and through a link.
    const std::string latin1 = (media / "caf\xe9.mov").string();
    std::ofstream(latin1) << "video";
    std::filesystem::create_symlink(latin1, media / "to_latin1.mov");

    // The link comes before the file in the list, and both resolve to good.mov; the two jobs are
    // not merged into one.
    auto jobs = commands::queue::add_files_to_queue(
        *app.state,
        {(media / "missing.mov").string(), (media / "folder").string(), (media / "dangling.mov").string(), latin1,
         (media / "to_latin1.mov").string(), (media / "link.mov").string(), "", good.string()},
        "p", "normal", false, std::nullopt, std::nullopt);
    ASSERT_TRUE(jobs) << jobs.error().message;
    ASSERT_EQ(jobs->size(), 2u);
    // The link is stored resolved.
    EXPECT_EQ(jobs->at(0).source_path, good);
    EXPECT_EQ(jobs->at(1).source_path, good);
    // With std::nullopt as the last argument, the flag is false even in normal mode.
    EXPECT_FALSE(jobs->at(0).upload_source_after_proxy);
    EXPECT_EQ(stored().size(), 2u);
    // Each stored job must also convert to JSON. The check runs once per job, so a failure prints
    // that job's source path.
    for (const auto& job : stored()) EXPECT_TRUE(records::to_json(job)) << job.source_path;
}

// An empty path list is not an error: no job is stored, yet the project is still saved as the last
// used one.
TEST_F(AddFiles, AnEmptyListStillRemembersTheProject) {
    auto jobs = commands::queue::add_files_to_queue(*app.state, {}, "p2", "normal", false, std::nullopt, std::nullopt);
    ASSERT_TRUE(jobs);
    EXPECT_TRUE(jobs->empty());
    EXPECT_EQ(app.stored_settings().last_used_project_id, "p2");
}

// A process-only add names no project; the one chosen before stays remembered
// for the next upload.
TEST_F(AddFiles, AnAddWithoutAProjectKeepsTheRememberedOne) {
    // Sets p1 through the command route first, so there is a remembered project for the next add
    // to keep.
    auto a = file("a.mov");
    ASSERT_TRUE(
        call({{"paths", {a.string()}}, {"projectId", "p1"}, {"processingMode", "normal"}, {"processWithAzure", false}}));
    auto b = file("b.mov");
    // An empty projectId and a null outputDirectory are both accepted, and the job stores the
    // empty project id as it was given.
    auto answer = call({{"paths", {b.string()}},
                        {"projectId", ""},
                        {"processingMode", "process_only"},
                        {"processWithAzure", false},
                        {"outputDirectory", nullptr}});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)[0]["project_id"], "");
    EXPECT_EQ(app.stored_settings().last_used_project_id, "p1");
    EXPECT_EQ(app.state->settings->lock()->last_used_project_id, "p1");
}

// A missing paths argument, or paths given as a string instead of a list, fails while the
// arguments are read, and the message names the argument and the command.
TEST_F(AddFiles, BadArgumentsNeverReachTheQueue) {
    auto missing = call({{"projectId", "p"}, {"processingMode", "normal"}, {"processWithAzure", false}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("invalid args `paths` for command `add_files_to_queue`"))
        << missing.error().message;
    auto wrong = call({{"paths", "/a.mov"}, {"projectId", "p"}, {"processingMode", "normal"}, {"processWithAzure", false}});
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().message.starts_with("invalid args `paths`")) << wrong.error().message;
    EXPECT_TRUE(stored().empty());
    // std::nullopt rather than "" shows that last_used_project_id was never written.
    EXPECT_EQ(app.stored_settings().last_used_project_id, std::nullopt);
}

// Relative names would follow the working folder of the process: with the
// working folder where they all resolve, each is refused before anything is
// stored or remembered. An empty output directory names none.
TEST_F(AddFiles, RelativeFoldersAndPathsAreRefusedAndNothingIsStored) {
    auto clip = file("clip.mov");
    std::filesystem::create_directory(media / "sub");
    // A scoped guard: it moves the process's working folder into the media folder, so the relative
    // names below would resolve, and it moves back on destruction, even when an ASSERT ends the
    // test early.
    struct WorkingFolder {
        std::filesystem::path before = std::filesystem::current_path();
        explicit WorkingFolder(const std::filesystem::path& to) { std::filesystem::current_path(to); }
        ~WorkingFolder() { std::filesystem::current_path(before); }
    } inside(media.path());

    struct Case {
        std::vector<std::string> paths;
        nlohmann::ordered_json output;
        std::string error;
    };
    const std::string absolute = clip.string();
    // Each case fails with a message naming the first relative value. "~/proxies" counts as
    // relative, because the tilde is not expanded. In the last case an absolute path comes first,
    // yet nothing is stored, so every path is checked before any job is inserted.
    const Case cases[] = {
        {{absolute}, ".", "Output directory is not an absolute path: ."},
        {{absolute}, "..", "Output directory is not an absolute path: .."},
        {{absolute}, "sub", "Output directory is not an absolute path: sub"},
        {{absolute}, "./sub", "Output directory is not an absolute path: ./sub"},
        {{absolute}, "~/proxies", "Output directory is not an absolute path: ~/proxies"},
        {{"clip.mov"}, nullptr, "Source file is not an absolute path: clip.mov"},
        {{"./clip.mov"}, media.path().string(), "Source file is not an absolute path: ./clip.mov"},
        {{absolute, "../" + media.path().filename().string() + "/clip.mov"}, nullptr,
         "Source file is not an absolute path: ../" + media.path().filename().string() + "/clip.mov"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto answer = call({{"paths", c.paths},
                            {"projectId", "p1"},
                            {"processingMode", "process_only"},
                            {"processWithAzure", false},
                            {"outputDirectory", c.output}});
        // On an unexpected success, answer holds the queued jobs, and dump shows them in the
        // failure message.
        ASSERT_FALSE(answer) << answer->dump();
        EXPECT_EQ(answer.error().message, c.error);
        EXPECT_TRUE(stored().empty());
        EXPECT_EQ(app.stored_settings().last_used_project_id, std::nullopt);
    }

    // An empty string and null both mean no output directory, and each answer carries null.
    for (const nlohmann::ordered_json& none : {nlohmann::ordered_json(""), nlohmann::ordered_json(nullptr)}) {
        auto answer = call({{"paths", {absolute}},
                            {"projectId", "p1"},
                            {"processingMode", "process_only"},
                            {"processWithAzure", false},
                            {"outputDirectory", none}});
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_TRUE((*answer)[0]["output_directory"].is_null()) << none.dump();
    }
    // An absolute output folder is kept as given. That makes three jobs stored in all: two from
    // the loop above and this one.
    auto kept = call({{"paths", {absolute}},
                      {"projectId", "p1"},
                      {"processingMode", "process_only"},
                      {"processWithAzure", false},
                      {"outputDirectory", (media / "sub").string()}});
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ((*kept)[0]["output_directory"], (media / "sub").string());
    EXPECT_EQ(stored().size(), 3u);

    // A hi-res file is named the same way.
    auto hires = commands::queue::add_hires_file_to_queue(*app.state, "clip.mov", "p1", std::nullopt, false);
    ASSERT_FALSE(hires);
    EXPECT_EQ(hires.error().message, "Source file is not an absolute path: clip.mov");
    // The error kind is invalid_argument as well as the text, and the job count stays at 3.
    EXPECT_EQ(hires.error().kind, util::ErrorKind::invalid_argument);
    EXPECT_EQ(stored().size(), 3u);
}

// Jobs are stored in batches; a refused insert keeps every job before it
// and stores none after it, whichever batch it falls in.
TEST_F(AddFiles, AStoreFailureEndsTheCallAndKeepsTheJobsBeforeIt) {
    // Creates 150 files. The trigger below aborts only the insert of clip100.mov, which is index
    // 100, the 101st path.
    std::vector<std::string> paths;
    for (int i = 0; i < 150; ++i) paths.push_back(file("clip" + std::to_string(i) + ".mov").string());
    // RAISE(ABORT, ...) refuses the insert, and its message ends up in the command's error text.
    ASSERT_TRUE(app.state->db->lock()->connection().execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON jobs WHEN NEW.source_path LIKE '%/clip100.mov' "
        "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    auto failed = commands::queue::add_files_to_queue(*app.state, paths, "p", "normal", false, std::nullopt,
                                                      std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Failed to insert job: disk says no");
    auto jobs = stored();
    // Exactly the first 100 paths are kept, including jobs from any earlier batch; none of the 49
    // after the failing one is stored.
    ASSERT_EQ(jobs.size(), 100u);
    std::vector<std::string> sources;
    for (const auto& job : jobs) sources.push_back(job.source_path.string());
    // The order of stored jobs is not part of the check, so both lists are sorted before they are
    // compared.
    std::ranges::sort(sources);
    std::vector<std::string> expected(paths.begin(), paths.begin() + 100);
    std::ranges::sort(expected);
    EXPECT_EQ(sources, expected);
}

TEST(WebAppUrl, FromTheApiEndpoint) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"http://localhost:8080/api", "http://localhost:3000"},
        {"http://127.0.0.1:8080/api/", "http://127.0.0.1:3000/"},
        {"https://api.vantaclip.com/", "https://app.vantaclip.com/"},
        {"https://api.vantaclip.com", "https://app.vantaclip.com"},
        {"https://media.example.com///", "https://media.example.com"},
        {"https://example.com:8080/api", "https://example.com:8080/api"},
        {"", ""},
    };
    for (const auto& [endpoint, web] : cases) EXPECT_EQ(commands::job::get_web_app_url(endpoint), web) << endpoint;
}

}  // namespace
