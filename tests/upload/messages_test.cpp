// The upload's service messages: request keys in order, replies read
// strictly, the service's error text, and the media record's metadata.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "upload/messages.h"
#include "upload_fixture.h"

namespace {

using namespace upload::multipart;
using upload_test::UploadFixture;

// The dumped strings are compared exactly, so keys must come out in the listed order; "fileType"
// is always "video/mp4" even though none of the three arguments supplies it.
TEST(UploadMessages, RequestsWriteTheirKeysInOrder) {
    EXPECT_EQ(to_json(StartUploadRequest{"clip_proxy.mp4", "p1", 42}).dump(),
              R"({"fileName":"clip_proxy.mp4","projectId":"p1","fileSize":42,"fileType":"video/mp4"})");
    EXPECT_EQ(to_json(GetResumeUrlsRequest{"u1", "p1"}).dump(), R"({"uploadId":"u1","projectId":"p1"})");
    // The ETag keeps its own quote marks, which the dump escapes inside the JSON string.
    EXPECT_EQ(to_json(UpdateChunkStatusRequest{"u1", 3, "\"abc\"", "p1"}).dump(),
              R"({"uploadId":"u1","partNumber":3,"etag":"\"abc\"","projectId":"p1"})");

    // Each case pairs the optional metadata with the exact body: no value leaves the key out, a
    // JSON null writes "metadata":null, and an object's keys come out sorted ("a" before "b"),
    // unlike the request's own keys.
    struct Case {
        std::optional<nlohmann::json> metadata;
        const char* body;
    };
    const std::vector<Case> cases = {
        {std::nullopt, R"({"file":{"type":"video/mp4","name":"a.mp4"},"process_with_azure":false})"},
        {nlohmann::json(nullptr), R"({"file":{"type":"video/mp4","name":"a.mp4"},"process_with_azure":false,"metadata":null})"},
        {nlohmann::json{{"b", 1}, {"a", 2}},
         R"({"file":{"type":"video/mp4","name":"a.mp4"},"process_with_azure":false,"metadata":{"a":2,"b":1}})"},
    };
    for (const auto& c : cases) {
        // FileInfo takes the type first and the name second, and both are written under "file".
        EXPECT_EQ(to_json(CreateMediaRequest{FileInfo{"video/mp4", "a.mp4"}, false, c.metadata}).dump(), c.body);
    }
}

TEST(UploadMessages, RepliesAreReadStrictly) {
    // The unknown "extra" key does not stop decoding below, while missing, mistyped, negative or
    // repeated fields do.
    const std::string start =
        R"({"uploadId":"u","key":"k","projectId":"p","presignedUrls":[{"partNumber":1,"url":"http://x/1"}],)"
        R"("totalChunks":1,"currentBatch":1,"totalBatches":1,)"
        R"("dynamicConfig":{"chunkSize":10485760,"batchSize":5,"category":"standard"},"extra":[1]})";
    auto read = json::from_text<StartUploadResponse>(start);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->dynamic_config.chunk_size, 10485760u);
    EXPECT_EQ(read->presigned_urls[0].url, "http://x/1");

    struct Case {
        std::string from;
        std::string to;
        std::string error;  // start of the reader's message
    };
    // Each case replaces `from` in the valid reply with `to`. An empty `to` deletes the field, as
    // the first case does with "totalBatches".
    const std::vector<Case> unreadable = {
        {R"("totalBatches":1,)", "", "missing field `totalBatches`"},
        {R"("category":"standard")", R"("category":null)", "invalid type: null, expected a string"},
        {"10485760", "10485760.0", "invalid type: floating point"},
        {R"("totalChunks":1,)", R"("totalChunks":-1,)", "invalid type: integer `-1`"},
        {R"("uploadId":"u",)", R"("uploadId":"u","uploadId":"v",)", "duplicate field `uploadId`"},
    };
    for (const auto& c : unreadable) {
        std::string text = start;
        // Only the first occurrence is replaced. For example, "10485760" is the chunkSize, and it
        // becomes the float 10485760.0 where an unsigned integer is read.
        text.replace(text.find(c.from), c.from.size(), c.to);
        auto bad = json::from_text<StartUploadResponse>(text);
        ASSERT_FALSE(bad) << c.error;
        // Only the start of the message is compared, so anything the reader appends after it does
        // not matter.
        EXPECT_TRUE(bad.error().message.starts_with(c.error)) << bad.error().message;
    }

    // A confirmation that says false still decodes; an integer percentage too.
    auto status =
        json::from_text<ChunkStatusResponse>(R"({"success":false,"totalParts":1,"totalChunks":2,"progressPercent":50})");
    // A reply with "success":false is still well formed, so decoding succeeds and leaves the
    // meaning of false to the caller.
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->success);
    // The first reply lacks the id inside "data", and the second has an id but no "data" object;
    // both are refused.
    EXPECT_FALSE(json::from_text<CreateMediaResponse>(R"({"data":{}})"));
    EXPECT_FALSE(json::from_text<CreateMediaResponse>(R"({"id":"m"})"));
}

struct UploadCalls : ::testing::Test, UploadFixture {
    // An empty endpoint means the fake service. A non-empty one, such as port 1 below, points at
    // nothing. A null callback means refreshed tokens are not handed back.
    service::Session session(std::string endpoint = {}) {
        return service::Session(fx.app.state->refresher, endpoint.empty() ? fx.service.base_url() : endpoint, bearer,
                                upload_session_options(nullptr));
    }
};

// A failure status fails the call with the service's own text: its
// "message" string, else its "error" string, else the whole body.
TEST_F(UploadCalls, FailureStatusesGiveTheServicesErrorText) {
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        std::string error;
    };
    // In the 400 case, "message" is not a string, so the whole body becomes the text even though
    // "error" is a string. An empty body gives an empty message.
    const std::vector<Case> cases = {
        {403, R"({"message":"Project is read-only"})", "application/json", "Project is read-only"},
        {400, R"({"message":7,"error":"Bad part"})", "application/json", R"({"message":7,"error":"Bad part"})"},
        {409, R"({"error":"Upload already exists"})", "application/json", "Upload already exists"},
        {500, "<html><body>Bad Gateway</body></html>", "text/html", "<html><body>Bad Gateway</body></html>"},
        {502, "", "text/plain", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // reply_once answers a single request, so each iteration's call meets only its own case's
        // status.
        fx.service.reply_once("POST", "/api/project/media/complete-upload", c.status, c.body, c.content_type);
        auto reply = complete_upload(session(), GetResumeUrlsRequest{"u1", "p1"});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, c.error);
    }
}

TEST_F(UploadCalls, SendAndDecodingFailures) {
    // Nothing listens on port 1, so sending fails before any status, and the message starts with
    // "Request failed: ".
    auto unreachable = start_upload(session("http://127.0.0.1:1"), StartUploadRequest{"a_proxy.mp4", "p1", 1});
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().message.starts_with("Request failed: ")) << unreachable.error().message;

    // The status is 200 but "key" and the rest are missing, so the reader's message follows the
    // "error decoding response body: " prefix.
    fx.service.reply_once("POST", "/api/project/media/start-upload", 200, R"({"uploadId":"u"})");
    auto undecodable = start_upload(session(), StartUploadRequest{"a_proxy.mp4", "p1", 1});
    ASSERT_FALSE(undecodable);
    EXPECT_TRUE(undecodable.error().message.starts_with("error decoding response body: missing field `key`"))
        << undecodable.error().message;
}

// After a refresh the repeated call's 401 is answered as it is: one refresh,
// one callback, the service's text.
TEST_F(UploadCalls, ASecond401AfterARefreshFailsWithTheServicesText) {
    std::vector<std::string> handed_back;
    service::Session s(fx.app.state->refresher, fx.service.base_url(), bearer,
                       upload_session_options([&](const std::string& t) { handed_back.push_back(t); }));
    // With times = 2, both the first call and its repeat after the refresh get 401, which shows
    // the repeat is not followed by another refresh.
    fx.service.inject(test_support::Fault{.method = "POST", .path = "/api/project/media/get-next-batch",
                                          .status = 401, .body = R"({"message":"Upload belongs to another user"})",
                                          .times = 2});
    auto reply = get_next_batch(s, GetResumeUrlsRequest{"u1", "p1"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "Upload belongs to another user");
    EXPECT_EQ(handed_back.size(), 1u);
    // After the refresh, the session holds the same token it handed to the callback.
    EXPECT_EQ(s.token(), handed_back[0]);
    EXPECT_EQ(fx.service.requests_to("POST", "/api/auth/refresh").size(), 1u);
}

// The media record's "metadata" is the source metadata's "media" member,
// null included; anything else leaves the key out.
TEST_F(UploadCalls, MediaRecordMetadataComesFromTheMediaMember) {
    // With 1024-byte parts, the 100-byte file goes up as a single part, so each case makes exactly
    // one media record.
    fx.service.config().chunk_size = 1024;
    auto file = upload_test::write_file(files / "take.mov", upload_test::pattern_bytes(100));
    struct Case {
        std::optional<nlohmann::json> source;
        std::optional<nlohmann::json> sent;  // none: no "metadata" key
    };
    // Cases: no source, an object without "media", an array, "media" set to null (sent as null),
    // and "media" sent as is while its sibling "other" is dropped.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {nlohmann::json{{"track", nlohmann::json::array()}}, std::nullopt},
        {nlohmann::json::array({1, 2}), std::nullopt},
        {nlohmann::json{{"media", nullptr}}, nlohmann::json(nullptr)},
        {nlohmann::json{{"media", {{"@ref", "/x/take.mov"}, {"track", {{{"@type", "General"}}}}}}, {"other", 1}},
         nlohmann::json{{"@ref", "/x/take.mov"}, {"track", {{{"@type", "General"}}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source ? c.source->dump() : "none");
        // Requests are cleared so the count below sees only this case's single create call.
        fx.service.clear_requests();
        auto job = job_for(file);
        // Runs with no pause check, passing the case's source metadata.
        auto run = this->run(job, {}, c.source);
        ASSERT_TRUE(run.result) << run.result.error().message;
        auto create = fx.service.requests_to("POST", "/api/project/p1/media");
        ASSERT_EQ(create.size(), 1u);
        auto body = nlohmann::json::parse(create[0].body);
        if (c.sent) {
            ASSERT_TRUE(body.contains("metadata"));
            EXPECT_EQ(body["metadata"], *c.sent);
        } else {
            EXPECT_FALSE(body.contains("metadata"));
        }
    }
}

}  // namespace
