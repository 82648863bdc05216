// What the page is shown before it queues anything: project media, share
// links and download URLs from the fake service, and the queueing commands'
// checks of destinations and file names.
#include <gtest/gtest.h>

#include "commands/download.h"
#include "download/media.h"
#include "download_fixture.h"
#include "json/reader.h"

namespace {

namespace service_records = download::service_records;
using download::media::api_to_media_item;
using download::media::extract_share_token;
using download::media::local_file_name;
using download_test::DownloadFixture;

records::MediaItem convert(const std::string& json_text) {
    auto item = json::from_text<service_records::ApiMediaItem>(json_text);
    EXPECT_TRUE(item) << json_text << ": " << item.error().message;
    auto converted = api_to_media_item(*item);
    EXPECT_TRUE(converted) << json_text;
    return converted.value_or(records::MediaItem{});
}

TEST(MediaItems, SizesThumbnailsTimesAndFlagsHaveTheirDefaults) {
    struct SizeCase {
        const char* json;
        std::uint64_t size;
    } sizes[] = {
        {R"({"id":"a","filename":"f","file_size":null,"size":7,"metadata":{"size":9}})", 7},
        {R"({"id":"a","filename":"f","file_size":5,"size":7})", 5},
        {R"({"id":"a","filename":"f","metadata":{"size":"12","file_size":-3,"FileSize":44}})", 44},
        {R"({"id":"a","filename":"f","metadata":{"size":1.5,"FileSize":2}})", 2},
        {R"({"id":"a","filename":"f","metadata":null})", 0},
        {R"({"id":"a","filename":"f","metadata":[1,2]})", 0},
    };
    for (const auto& c : sizes) EXPECT_EQ(convert(c.json).file_size, c.size) << c.json;

    struct ThumbCase {
        const char* json;
        std::optional<std::string> thumbnail_url;
    } thumbs[] = {
        {R"({"id":"a","filename":"f","thumbnail":"QUJD"})", "data:image/jpeg;base64,QUJD"},
        {R"({"id":"a","filename":"f","thumbnail":"data:image/png;base64,QUJD"})", "data:image/png;base64,QUJD"},
        {R"({"id":"a","filename":"f","thumbnail":"QUJD","thumbnail_url":"https://cdn/t.jpg"})", "https://cdn/t.jpg"},
        {R"({"id":"a","filename":"f"})", std::nullopt},
    };
    for (const auto& c : thumbs) EXPECT_EQ(convert(c.json).thumbnail_url, c.thumbnail_url) << c.json;

    auto proxy_only = convert(R"({"id":"a","filename":"f.mp4","proxy_filename":"f.mp4","created_at":"2024-05-01T10:00:00+02:00"})");
    EXPECT_TRUE(proxy_only.has_proxy);
    EXPECT_FALSE(proxy_only.has_original);
    EXPECT_EQ(proxy_only.media_type, "unknown");
    EXPECT_EQ(records::to_json(proxy_only)["created_at"], "2024-05-01T08:00:00Z");
    auto plain = convert(R"({"id":"a","filename":"f.mov","type":"video","created_at":"yesterday"})");
    EXPECT_FALSE(plain.has_proxy);
    EXPECT_TRUE(plain.has_original);
    EXPECT_EQ(plain.media_type, "video");
    EXPECT_LT(std::chrono::abs(plain.created_at - util::time::now()), std::chrono::minutes(1));

    for (const char* json : {R"({"filename":"f"})", R"({"id":"a"})", "{}"}) {
        EXPECT_FALSE(api_to_media_item(*json::from_text<service_records::ApiMediaItem>(json))) << json;
    }
}

TEST(ShareLinks, TheTokenIsTakenFromTheLinkOrIsTheText) {
    struct Case {
        const char* input;
        const char* token;
    } cases[] = {
        {"https://app.vantaclip.com/share?token=abc123&utm=x", "abc123"},
        {"https://app.vantaclip.com/share?token=", ""},
        {"https://app/s?a=1&token=t-1", "t-1"},
        {" bare token ", "bare token"},
        {"TOKEN=upper", "TOKEN=upper"},
        // Blanks around a pasted link and its "#..." part are not the token's.
        {"  https://app/share?token=abc123#preview \n", "abc123"},
        {"https://app/share?token=abc123&x=1#frag", "abc123"},
        {"tok-9#frag", "tok-9"},
        {"\t \n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_share_token(c.input), c.token) << c.input;
}

TEST(DownloadFileNames, OnlyAUsableLastComponentBecomesALocalName) {
    struct Case {
        const char* name;
        std::optional<std::string> local;
    } cases[] = {
        {"clip.mov", "clip.mov"},
        {"../../etc/passwd", "passwd"},
        {"/abs/path/take 1.mov", "take 1.mov"},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"folder/", std::nullopt},
        {"", std::nullopt},
        {"line\nbreak.mov", std::nullopt},
        {"bell\x07.mov", std::nullopt},
        {"del\x7f.mov", std::nullopt},
        {"caf\xc3\xa9.mov", "caf\xc3\xa9.mov"},
    };
    for (const auto& c : cases) EXPECT_EQ(local_file_name(c.name), c.local) << c.name;
}

class MediaCommandsTest : public DownloadFixture {};

TEST_F(MediaCommandsTest, ProjectMediaComeAsPageRecords) {
    fx.service.add_media({.id = "m1",
                          .project_id = "p1",
                          .filename = "interview.mov",
                          .content = "12345",
                          .proxy_filename = "interview_proxy.mp4",
                          .thumbnail = "QUJD",
                          .created_at = "2024-06-12T08:30:00+02:00"});
    fx.service.add_media({.id = "m2", .project_id = "p1", .filename = "b-roll.mp4", .content = "1"});

    auto signed_out = commands::download::get_project_media(state(), "p1");
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().message, "Not signed in");
    EXPECT_TRUE(fx.service.requests().empty());

    fx.sign_in_directly();
    auto media = commands::download::get_project_media(state(), "p1");
    ASSERT_TRUE(media) << media.error().message;
    ASSERT_EQ(media->size(), 2u);
    EXPECT_EQ(records::to_json((*media)[0]).dump(),
              R"({"id":"m1","filename":"interview.mov","file_size":5,"thumbnail_url":"data:image/jpeg;base64,QUJD",)"
              R"("created_at":"2024-06-12T06:30:00Z","media_type":"video","has_proxy":true,"has_original":true})");
    auto asked = fx.service.requests_to("GET", "/api/project/p1/media");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target, "/api/project/p1/media?per_page=1000&thumbnail=true");

    auto missing = commands::download::get_project_media(state(), "nope");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("Failed to fetch media: Failed to get project media (404 Not Found): "))
        << missing.error().message;
}

// (Renewing a refused token is checked for every caller in
// commands/token_renewal_test.cpp.)
TEST_F(MediaCommandsTest, AnExpiredTokenWithoutARefreshTokenAsksToSignInAgain) {
    fx.service.add_media({.id = "m1", .project_id = "p1", .filename = "a.mov", .content = "1"});
    fx.sign_in_directly(std::chrono::seconds(-10));
    state().refresher->tokens().remove();
    auto refused = commands::download::get_project_media(state(), "p1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Failed to fetch media: Token refresh failed - please sign in again");
}

TEST_F(MediaCommandsTest, ShareLinksResolveWithoutSignInOrCredentials) {
    fx.service.add_media({.id = "m1", .project_id = "p1", .filename = "a.mov", .content = "1", .proxy_filename = "a_proxy.mp4"});
    fx.service.add_share({.token = "s/1+x", .media_ids = {"m1"}, .email = "owner@example.com"});

    auto items = commands::download::resolve_share_link(state(), "https://app.vantaclip.com/shared?token=s/1+x&from=mail");
    ASSERT_TRUE(items) << items.error().message;
    ASSERT_EQ(items->size(), 1u);
    auto page = service_records::to_json((*items)[0]);
    EXPECT_EQ(page["filename"], "a.mov");
    EXPECT_TRUE(page["thumbnail"].is_null());
    EXPECT_EQ(page["has_proxy"], true);
    EXPECT_EQ(page["proxy_filename"], "a_proxy.mp4");
    auto asked = fx.service.requests_to("GET", "/api/media/shared");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target, "/api/media/shared?token=s%2F1%2Bx");
    EXPECT_FALSE(asked[0].header("Authorization"));
    EXPECT_FALSE(asked[0].header("Cookie"));

    auto unknown = commands::download::resolve_share_link(state(), "secret-token-value");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().message.starts_with("Failed to load shared media: Failed to get shared media (404 Not Found): "))
        << unknown.error().message;
    EXPECT_EQ(unknown.error().message.find("secret-token-value"), std::string::npos);

    fx.service.reply_once("GET", "/api/media/shared", 200, R"({"message":"no data key"})");
    auto unreadable = commands::download::resolve_share_link(state(), "s/1+x");
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().message.starts_with("Failed to load shared media: error decoding response body: "))
        << unreadable.error().message;
}

TEST_F(MediaCommandsTest, DownloadUrlsDefaultToTheOriginal) {
    fx.service.add_media({.id = "m1", .project_id = "p1", .filename = "a.mov", .content = "1"});
    EXPECT_EQ(commands::download::get_download_url(state(), "p1", "m1", std::nullopt).error().message, "Not signed in");
    fx.sign_in_directly();
    auto url = commands::download::get_download_url(state(), "p1", "m1", std::nullopt);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_TRUE(url->starts_with(fx.service.base_url() + "/files/m1/original?")) << *url;
    EXPECT_EQ(fx.service.requests_to("GET", "/api/project/p1/media/m1/download-url").at(0).target,
              "/api/project/p1/media/m1/download-url?type=original");

    auto no_proxy = commands::download::get_download_url(state(), "p1", "m1", "proxy");
    ASSERT_FALSE(no_proxy);
    EXPECT_TRUE(no_proxy.error().message.starts_with("Failed to get download URL: Failed to get download URL (404 Not Found): "))
        << no_proxy.error().message;
}

TEST_F(MediaCommandsTest, QueueingChecksTheDestinationAndTheNames) {
    auto missing = commands::download::queue_downloads(state(), {{"m1", "a.mov"}}, "p1", (folder / "nope").string(), "original");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Destination directory does not exist: " + (folder / "nope").string());
    EXPECT_TRUE(commands::download::get_download_jobs(state())->empty());

    auto none = commands::download::queue_downloads(state(), {}, "p1", folder.string(), "original");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    auto jobs = commands::download::queue_downloads(
        state(), {{"m1", "../up/a.mov"}, {"m2", ".."}, {"m3", "evil\r\n.mov"}, {"m4", "b.mov"}}, "p1", folder.string(), "proxy");
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 2u);
    EXPECT_EQ((*jobs)[0].filename, "../up/a.mov");
    EXPECT_EQ((*jobs)[0].destination_path, folder / "a.mov");
    EXPECT_EQ((*jobs)[0].download_type, "proxy");
    EXPECT_EQ((*jobs)[0].status, records::DownloadStatus::Pending);
    EXPECT_EQ((*jobs)[1].destination_path, folder / "b.mov");

    // A path that names a file passes the existence check.
    download_test::write_file(folder / "plain.txt", "x");
    auto shared = commands::download::queue_shared_downloads(state(), {{"c.mov"}}, "tok", (folder / "plain.txt").string(), "original");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->size(), 1u);
    EXPECT_EQ(commands::download::get_download_jobs(state())->size(), 3u);
}

}  // namespace
