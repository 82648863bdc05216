// The fake service that every service test talks to, through the real HTTP
// client: Range answers, injected faults, the upload round trip and the
// standalone program.
#include "fake_service.h"
#include "eventually.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>

#include "http/client.h"
#include "temp_dir.h"
#include "util/paths.h"

namespace {

using test_support::FakeMedia;
using test_support::FakeService;

// Each test gets a started service seeded with demo data, a bearer token valid for one hour, and a
// 1000-byte media m-range in proj-demo whose bytes are also kept in file for slice-by-slice
// comparison.
class FakeServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        service.seed_demo_data();
        ASSERT_TRUE(service.start());
        token = service.issue_bearer_token("demo@vantaclip.test", std::chrono::hours(1));
        std::string content(1000, '\0');
        // Byte i is i % 251, so a Range answer that starts at the wrong offset fails the
        // comparison; offset 400, for one, holds 149.
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
        file = content;
        service.add_media(FakeMedia{.id = "m-range", .project_id = "proj-demo", .filename = "range.mov", .content = content});
    }

    // Service calls, part PUTs and file downloads alike name the agent.
    void TearDown() override {
        // Covers every request the service recorded, including those of extra clients such as the
        // short time-out one, so each client a test builds must send this header.
        for (const auto& request : service.requests()) {
            EXPECT_EQ(request.header("User-Agent"), "VantaClip-Agent/" VANTACLIP_VERSION)
                << request.method << " " << request.path;
        }
    }

    std::string download_url() {
        // Asks the API for a signed link to m-range's original file and returns its url field.
        auto reply = client.send(
            http::Request::get(service.base_url() + "/api/project/proj-demo/media/m-range/download-url?type=original")
                .bearer(token));
        EXPECT_TRUE(reply && reply->status == 200);
        return nlohmann::json::parse(reply->body)["url"].get<std::string>();
    }

    FakeService service;
    http::Client client;
    std::string token;
    std::string file;
};

TEST_F(FakeServiceTest, AnswersRangesItself) {
    struct Case {
        const char* range;  // nullptr: no Range header
        bool ignore_range;
        int status;
        std::string content_range;
        std::size_t first, length;
    } cases[] = {
        {nullptr, false, 200, "", 0, 1000},
        {"bytes=0-", false, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=400-", false, 206, "bytes 400-999/1000", 400, 600},
        {"bytes=10-19", false, 206, "bytes 10-19/1000", 10, 10},
        {"bytes=990-5000", false, 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-100", false, 206, "bytes 900-999/1000", 900, 100},
        {"bytes=999-", false, 206, "bytes 999-999/1000", 999, 1},
        {"bytes=1000-", false, 416, "bytes */1000", 0, 0},
        {"bytes=5000-", false, 416, "bytes */1000", 0, 0},
        {"bytes=400-", true, 200, "", 0, 1000},
    };
    for (const auto& c : cases) {
        service.config().ignore_range = c.ignore_range;
        auto request = http::Request::get(download_url());
        if (c.range) request.header("Range", c.range);
        auto reply = client.send(request);
        ASSERT_TRUE(reply) << reply.error().message;
        SCOPED_TRACE(c.range ? c.range : "none");
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->headers.get("Content-Range").value_or(""), c.content_range);
        EXPECT_EQ(reply->body, file.substr(c.first, c.length));
    }
}

// A held body stops exactly after the bytes it was told to send, and goes
// on to the end once the test releases it.
TEST_F(FakeServiceTest, HoldsAFileBodyAfterItsFirstBytesUntilReleased) {
    for (std::uint64_t after : {std::uint64_t{0}, std::uint64_t{300}}) {
        SCOPED_TRACE(after);
        // Matches any GET under /files/, where the signed link points, as the held count checked
        // below shows.
        service.inject({.kind = test_support::Fault::Kind::HoldBody, .method = "GET", .path = "/files/*",
                        .hold_after = after});
        // on_data runs on the async thread while the test thread reads the size, so both go
        // through this mutex.
        std::mutex mutex;
        std::string received;
        auto reply = std::async(std::launch::async, [&] {
            return client.send_streaming(http::Request::get(download_url()),
                                         {.on_head = [](const http::ResponseHead&) { return true; },
                                          .on_data = [&](std::string_view piece) {
                                              std::lock_guard guard(mutex);
                                              received.append(piece);
                                              return true;
                                          }});
        });
        auto received_size = [&] {
            std::lock_guard guard(mutex);
            return received.size();
        };
        // Passes only once the service holds exactly one body and the client has exactly the bytes
        // before the hold: none for 0, 300 for 300.
        ASSERT_TRUE(test_support::eventually([&] { return service.held() == 1 && received_size() == after; }));
        EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        EXPECT_EQ(received_size(), after) << "the body went on while held";
        // The remaining 1000 - after bytes must follow, and get() joins the thread with the
        // finished head.
        service.release_held();
        auto head = reply.get();
        ASSERT_TRUE(head) << head.error().message;
        EXPECT_EQ(received, file);
    }
}

// A release also frees a body that has taken its HoldBody fault but not yet
// reached its hold (here its client reads nothing, so it cannot get there):
// a test that releases never races the transfer it means.
TEST_F(FakeServiceTest, AReleaseAlsoFreesABodyStillOnItsWayToItsHold) {
    // A 24 MiB file on disk, served from content_file rather than from memory.
    test_support::TempDir dir;
    const std::uint64_t size = 24 * 1024 * 1024;
    const auto path = dir / "large.mov";
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    service.add_media(FakeMedia{.id = "m-large", .project_id = "proj-demo", .filename = "large.mov",
                                .content_file = path});
    // Far past what the socket buffers hold while the client reads nothing.
    service.inject({.kind = test_support::Fault::Kind::HoldBody, .method = "GET", .path = "/files/*",
                    .hold_after = 16 * 1024 * 1024});
    // go keeps the reader inside its first on_data call, so after that piece the client reads
    // nothing more and the service cannot send up to the 16 MiB hold point.
    std::promise<void> go;
    std::shared_future<void> go_on = go.get_future().share();
    std::atomic<bool> started{false};
    std::atomic<std::uint64_t> received{0};
    auto reply = std::async(std::launch::async, [&] {
        return client.send_streaming(http::Request::get(service.signed_file_url("m-large")),
                                     {.on_head = [](const http::ResponseHead&) { return true; },
                                      .on_data = [&](std::string_view piece) {
                                          started = true;
                                          go_on.wait();
                                          received += piece.size();
                                          return true;
                                      }});
    });
    ASSERT_TRUE(test_support::eventually([&] { return started.load(); }));
    // Released while the body is still short of its hold, and only then is the reader let go; a
    // release that freed only bodies already waiting at their hold would leave this one to stop at
    // 16 MiB, and the 60 s wait below would fail.
    service.release_held();
    go.set_value();
    // Bounded so a body stuck at its hold fails the test instead of hanging it.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the body waited at its hold";
    auto head = reply.get();
    ASSERT_TRUE(head) << head.error().message;
    // All 25165824 bytes must arrive, counted atomically because on_data runs on the async thread.
    EXPECT_EQ(received.load(), size);
}

// Strips the query string from a valid signed link; the same path without it must be refused with
// 403.
TEST_F(FakeServiceTest, FilesNeedTheirSignature) {
    auto url = download_url();
    auto unsigned_url = url.substr(0, url.find('?'));
    auto reply = client.send(http::Request::get(unsigned_url));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
}

TEST_F(FakeServiceTest, InjectedFaults) {
    const std::string url = service.base_url() + "/api/user";
    auto get_user = [&](const http::Client& c) { return c.send(http::Request::get(url).bearer(token)); };

    // A one-off 503 with an HTML page and text/html type: the client must return it as an ordinary
    // reply with the body as sent.
    service.reply_once("GET", "/api/user", 503, "<!DOCTYPE html><html><body>Bad gateway</body></html>", "text/html");
    auto html = get_user(client);
    ASSERT_TRUE(html);
    EXPECT_EQ(html->status, 503);
    EXPECT_NE(html->body.find("<!DOCTYPE html>"), std::string::npos);
    EXPECT_EQ(get_user(client)->status, 200) << "a fault given once hits once";

    // A body with a duplicate key comes back byte for byte, so the client hands the body on
    // without rebuilding it.
    service.reply_once("GET", "/api/user", 200, R"({"data":{"name":"a","name":"b"}})");
    EXPECT_EQ(get_user(client)->body, R"({"data":{"name":"a","name":"b"}})");

    // The client tries once more on a fresh connection when a reused one
    // closes without an answer, so the drop hits both attempts.
    service.inject({.kind = test_support::Fault::Kind::Drop, .method = "GET", .path = "/api/user", .times = 2});
    auto dropped = get_user(client);
    ASSERT_FALSE(dropped);
    EXPECT_FALSE(dropped.error().after_head) << dropped.error().message;

    service.inject({.kind = test_support::Fault::Kind::Truncate, .method = "GET", .path = "/api/user"});
    auto truncated = get_user(client);
    ASSERT_FALSE(truncated);
    // Truncate sends the head and then cuts the body, so the failure counts as after the head.
    EXPECT_TRUE(truncated.error().after_head);

    // Held until the client's time-out has ended the request.
    service.inject({.kind = test_support::Fault::Kind::Hold, .path = "/api/*"});
    http::Client quick(http::ClientOptions{.timeout = std::chrono::milliseconds(300)});
    auto slow = get_user(quick);
    // Released before the assertions, since a failing ASSERT returns from the test and would skip
    // a later release.
    service.release_held();
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().is_timeout());

    service.expire_bearer_tokens();
    auto expired = get_user(client);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 401);
}

// The first refresh token is exchanged once: the answer sets a new refresh token cookie and
// carries a bearer token the service knows, after which only the new refresh token is valid and
// reusing the first gets 401.
TEST_F(FakeServiceTest, RefreshRotatesTheRefreshToken) {
    std::string first = service.issue_refresh_token("demo@vantaclip.test");
    auto refresh = [&](const std::string& refresh_token) {
        return client.send(http::Request::post(service.base_url() + "/api/auth/refresh")
                               .header("Cookie", "refresh_token=" + refresh_token));
    };
    auto reply = refresh(first);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    auto cookie = reply->headers.get("Set-Cookie").value_or("");
    ASSERT_EQ(cookie.rfind("refresh_token=", 0), 0u);
    // 14 is the length of refresh_token=, and the value ends at the first semicolon: for
    // refresh_token=abc; Path=/ this is substr(14, 17 - 14), abc.
    std::string second = cookie.substr(14, cookie.find(';') - 14);
    auto bearer = nlohmann::json::parse(reply->body)["token"].get<std::string>();
    EXPECT_TRUE(service.bearer_owner(bearer));
    EXPECT_FALSE(service.is_refresh_token_valid(first));
    EXPECT_TRUE(service.is_refresh_token_valid(second));
    EXPECT_EQ(refresh(first)->status, 401);
}

// With chunk size 1000, 4500 bytes make 5 parts, the last of 500 bytes; with batch size 2 the
// parts arrive in pieces, so the test goes through start, resume and next-batch before completing.
TEST_F(FakeServiceTest, MultipartUploadRoundTrip) {
    service.config().chunk_size = 1000;
    service.config().batch_size = 2;
    test_support::TempDir dir;
    std::string content(4500, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 % 256);
    std::ofstream(dir / "clip_proxy.mp4", std::ios::binary) << content;

    auto call = [&](const std::string& path, const nlohmann::ordered_json& body) {
        auto reply = client.send(http::Request::post(service.base_url() + path).bearer(token).json(body));
        EXPECT_TRUE(reply && reply->is_success()) << path << " " << (reply ? reply->body : reply.error().message);
        return nlohmann::json::parse(reply->body);
    };
    auto start = call("/api/project/media/start-upload",
                      {{"fileName", "clip_proxy.mp4"}, {"projectId", "proj-demo"}, {"fileSize", 4500}, {"fileType", "video/mp4"}});
    std::string upload_id = start["uploadId"];
    EXPECT_EQ(start["totalChunks"], 5);
    EXPECT_EQ(start["dynamicConfig"]["chunkSize"], 1000);
    nlohmann::ordered_json ids{{"uploadId", upload_id}, {"projectId", "proj-demo"}};

    // For each link, PUTs the part's slice of the file, offset (part - 1) * 1000 and at most 1000
    // bytes, so part 5 is bytes 4000 to 4499, then reports the part's ETag to the service.
    auto send_parts = [&](const nlohmann::json& urls) {
        for (const auto& entry : urls) {
            std::uint64_t part = entry["partNumber"];
            std::uint64_t offset = (part - 1) * 1000;
            auto put = client.send(http::Request::put(entry["url"].get<std::string>())
                                       .file({dir / "clip_proxy.mp4", offset, std::min<std::uint64_t>(1000, 4500 - offset)}));
            ASSERT_TRUE(put && put->status == 200);
            call("/api/project/media/update-chunk-status",
                 {{"uploadId", upload_id}, {"partNumber", part}, {"etag", put->headers.get("ETag").value()}, {"projectId", "proj-demo"}});
        }
    };
    send_parts(start["presignedUrls"]);
    auto resume = call("/api/project/media/get-resume-urls", ids);
    // Parts 1 and 2 are recorded, and two missing parts come back with fresh links.
    EXPECT_EQ(resume["uploadedParts"], nlohmann::json({1, 2}));
    EXPECT_EQ(resume["missingParts"].size(), 2u);
    send_parts(resume["missingParts"]);
    auto next = call("/api/project/media/get-next-batch", ids);
    EXPECT_EQ(next["hasMoreBatches"], false);
    send_parts(next["presignedUrls"]);
    // Completing and then creating the media makes the service store the assembled parts, which
    // must equal the original 4500 bytes.
    call("/api/project/media/complete-upload", ids);
    auto created = call("/api/project/proj-demo/media",
                        {{"file", {{"type", "video/mp4"}, {"name", "clip_proxy.mp4"}}}, {"process_with_azure", false}});
    auto media = service.media(created["data"]["id"].get<std::string>());
    ASSERT_TRUE(media);
    EXPECT_EQ(media->content, content);

    // Part PUTs go to presigned links: none may carry the bearer token, an Expect header or
    // chunked transfer encoding.
    for (const auto& put : service.requests()) {
        if (put.method != "PUT") continue;
        EXPECT_FALSE(put.header("Expect"));
        EXPECT_FALSE(put.header("Transfer-Encoding"));
        EXPECT_FALSE(put.header("Authorization"));
    }
}

// Runs the standalone program in a child process with --port 0, reads its address from the first
// line it prints, checks a login there, then stops it with SIGTERM and expects a clean exit.
TEST(FakeServiceProgram, RunsOnItsOwnAndPrintsItsAddress) {
    auto program = *util::paths::executable_dir() / "vantaclip-fake-service";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "vantaclip-fake-service is not built beside the tests";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's stdout becomes the pipe; both original ends are closed so the write end
        // lives on only as stdout.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(program.c_str(), program.c_str(), "--port", "0", static_cast<char*>(nullptr));
        // Reached only if exec failed; _exit leaves at once without running the exit handlers of
        // the forked copy of the test process.
        _exit(127);
    }
    close(out[1]);
    // Never wait forever on the program: its first line must come.
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, 60'000) != 1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "vantaclip-fake-service printed nothing within 60 s";
    }
    FILE* lines = fdopen(out[0], "r");
    char line[256] = {0};
    ASSERT_NE(fgets(line, sizeof line, lines), nullptr);
    std::string text(line);
    auto at = text.find("http://");
    ASSERT_NE(at, std::string::npos) << text;
    std::string base = text.substr(at, text.find_first_of(" \n", at) - at);

    {
        http::Client client(http::ClientOptions{.timeout = std::chrono::seconds(60)});
        auto reply =
            client.send(http::Request::post(base + "/api/auth").json({{"email", "demo@vantaclip.test"}, {"password", "demo"}}));
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(reply->status, 200);
    }
    kill(pid, SIGTERM);
    int status = 0;
    // WNOHANG polls without blocking, so a program that ignores SIGTERM is killed and reaped
    // instead of hanging the test.
    bool ended = test_support::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "vantaclip-fake-service did not stop on SIGTERM";
    }
    fclose(lines);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
