// What the page is shown before it queues anything: project media, share
// links and download URLs from the fake service, and the queueing commands'
// checks of destinations and file names.
#include <gtest/gtest.h>

#include <limits>

#include "commands/download.h"
#include "download/media.h"
#include "download_fixture.h"
#include "foreign_answers.h"
#include "json/reader.h"

namespace {

namespace service_records = download::service_records;
using download::media::api_to_media_item;
using download::media::extract_share_token;
using download::media::local_file_name;
using download_test::DownloadFixture;

// Parses the JSON into the service's record and converts it, recording a test failure at either
// step. On a failed conversion it returns a default MediaItem, so the calling case still runs and
// fails on its comparison.
records::MediaItem convert(const std::string& json_text) {
    auto item = json::from_text<service_records::ApiMediaItem>(json_text);
    EXPECT_TRUE(item) << json_text << ": " << item.error().message;
    auto converted = api_to_media_item(*item);
    EXPECT_TRUE(converted) << json_text;
    return converted.value_or(records::MediaItem{});
}

// Each table row gives the JSON and the value the converted record must hold, and the JSON text is
// streamed into the failure message so a failing row names itself.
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
    // The rows fix the size order: a top-level file_size, then size, then the metadata keys. A
    // null, string, negative or fractional value is passed over. In the third row "12" and -3 are
    // skipped, so FileSize 44 wins, and metadata that is null or an array gives 0.
    for (const auto& c : sizes) EXPECT_EQ(convert(c.json).file_size, c.size) << c.json;

    // A bare thumbnail gets a JPEG data-URL prefix and one that is already a data URL is kept. An
    // explicit thumbnail_url takes precedence over both, and no thumbnail at all leaves the
    // optional empty.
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

    // With proxy_filename equal to filename, the item counts as having a proxy but no original.
    // Without a type it is "unknown", and the +02:00 offset is folded into UTC, so 10:00 becomes
    // 08:00Z.
    auto proxy_only = convert(R"({"id":"a","filename":"f.mp4","proxy_filename":"f.mp4","created_at":"2024-05-01T10:00:00+02:00"})");
    EXPECT_TRUE(proxy_only.has_proxy);
    EXPECT_FALSE(proxy_only.has_original);
    EXPECT_EQ(proxy_only.media_type, "unknown");
    EXPECT_EQ(records::to_json(proxy_only)["created_at"], "2024-05-01T08:00:00Z");
    // A created_at that does not parse falls back to the current time, so the check allows a
    // minute of slack instead of an exact value.
    auto plain = convert(R"({"id":"a","filename":"f.mov","type":"video","created_at":"yesterday"})");
    EXPECT_FALSE(plain.has_proxy);
    EXPECT_TRUE(plain.has_original);
    EXPECT_EQ(plain.media_type, "video");
    EXPECT_LT(std::chrono::abs(plain.created_at - util::time::now()), std::chrono::minutes(1));

    // Conversion fails when id or filename is absent, whatever else the JSON holds.
    for (const char* json : {R"({"filename":"f"})", R"({"id":"a"})", "{}"}) {
        EXPECT_FALSE(api_to_media_item(*json::from_text<service_records::ApiMediaItem>(json))) << json;
    }
}

// The token is the value of the token query parameter, ending at the next "&" or "#". Text that is
// not such a link is trimmed and taken whole, so "TOKEN=upper" stays as given.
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
    // The input is streamed into the failure message because the rows differ only in their text.
    for (const auto& c : cases) EXPECT_EQ(extract_share_token(c.input), c.token) << c.input;
}

// local_file_name keeps only the last path component. A name that ends up empty, "." or ".."
// becomes "download", and a trailing slash is dropped first, so "folder/" keeps "folder". C0, DEL,
// NUL, C1 and the listed direction marks are each replaced by one "_", while other UTF-8 text is
// kept byte for byte.
TEST(DownloadFileNames, EveryNameBecomesOneSafeLocalName) {
    // At 296 bytes the stem pushes both long names past 255 bytes. ".mov" plus 296 bytes is 300,
    // so the stem is cut to 251 bytes to leave room for the 4-byte extension. With "x." in front,
    // the 296-byte extension cannot fit, and the name is simply cut to its first 255 bytes.
    const std::string long_stem(296, 'a');
    struct Case {
        std::string name;
        std::string local;
    } cases[] = {
        {"clip.mov", "clip.mov"},
        {"../../etc/passwd", "passwd"},
        {"/abs/path/take 1.mov", "take 1.mov"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"/", "download"},
        {"folder/", "folder"},
        {"a/..", "download"},
        {"line\nbreak.mov", "line_break.mov"},
        {"bell\x07.mov", "bell_.mov"},
        {"del\x7f.mov", "del_.mov"},
        {std::string("nul\0.mov", 8), "nul_.mov"},
        {"caf\xc3\xa9.mov", "caf\xc3\xa9.mov"},
        // C1 controls, and the bidirectional controls with which a name
        // reads as another extension than it has ("clip\u202Evom.exe"
        // shows as "clipexe.mov").
        {"next\u0085line\u009f.mov", "next_line_.mov"},
        {"clip\u202Evom.exe", "clip_vom.exe"},
        {"\u202A\u202B\u202C\u202D\u202E.mov", "_____.mov"},
        {"a\u2066b\u2067c\u2068d\u2069.mov", "a_b_c_d_.mov"},
        {"marks\u200E\u200F\u061C.mov", "marks___.mov"},
        {"line\u2028para\u2029.mov", "line_para_.mov"},
        {"\u202E", "_"},
        // Joiners and other format characters of real names stay.
        {"\U0001F469\u200D\U0001F4BB \u00a0.mov", "\U0001F469\u200D\U0001F4BB \u00a0.mov"},
        // Within the 255 bytes a file name may have, the extension kept.
        {long_stem + ".mov", long_stem.substr(0, 251) + ".mov"},
        {"x." + long_stem, ("x." + long_stem).substr(0, 255)},
    };
    // Besides each exact result, every name, the replaced and truncated ones included, must fit in
    // 255 bytes.
    for (const auto& c : cases) {
        auto local = local_file_name(c.name);
        EXPECT_EQ(local, c.local) << c.name;
        EXPECT_LE(local.size(), 255u);
    }
}

// An empty subclass, so the command tests share the fixture under their own suite name.
class MediaCommandsTest : public DownloadFixture {};

// Signed out, the command fails before sending any request. Once signed in, the record's file_size
// 5 matches the five-byte content, the +02:00 time is stored as UTC, and the page JSON keys appear
// in a fixed order.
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
    // One listing request is sent, asking for up to 1000 items with thumbnails.
    auto asked = fx.service.requests_to("GET", "/api/project/p1/media");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target, "/api/project/p1/media?per_page=1000&thumbnail=true");

    // The service's 404 text is wrapped twice, first by the listing call and then by the command,
    // and only the prefix is compared because the body follows.
    auto missing = commands::download::get_project_media(state(), "nope");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("Failed to fetch media: Failed to get project media (404 Not Found): "))
        << missing.error().message;
}

// (Renewing a refused token is checked for every caller in
// commands/token_renewal_test.cpp.)
TEST_F(MediaCommandsTest, AnExpiredTokenWithoutARefreshTokenAsksToSignInAgain) {
    fx.service.add_media({.id = "m1", .project_id = "p1", .filename = "a.mov", .content = "1"});
    // The access token expired ten seconds ago. Removing the refresher's stored tokens leaves
    // nothing to renew with, so the command must end in the sign-in-again message.
    fx.sign_in_directly(std::chrono::seconds(-10));
    state().refresher->tokens().remove();
    auto refused = commands::download::get_project_media(state(), "p1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Failed to fetch media: Token refresh failed - please sign in again");
}

// A 200 that is not the service's answer is no empty project: an error the
// page shows, as for a share link or a download URL.
TEST_F(MediaCommandsTest, AnswersThatAreNotTheServicesAreErrorsNotAnEmptyProject) {
    fx.service.add_media({.id = "m1", .project_id = "p1", .filename = "a.mov", .content = "1"});
    fx.sign_in_directly();
    // The callback reports success as nullopt and failure as its message, so the helper can
    // compare each refused answer against the decode-error prefix given last.
    test_support::expect_foreign_answers_refused(
        fx.service, "/api/project/p1/media", "/api/project/p1/media?per_page=1000&thumbnail=true",
        [&]() -> std::optional<std::string> {
            auto media = commands::download::get_project_media(state(), "p1");
            if (media) return std::nullopt;
            return media.error().message;
        },
        "Failed to fetch media: error decoding response body: ");

    // The service's own answers still count, an empty list included.
    EXPECT_EQ(commands::download::get_project_media(state(), "p1").value().size(), 1u);
    // reply_once replaces just the next answer. An empty data list from the service is a valid
    // project with no media, not an error.
    fx.service.reply_once("GET", "/api/project/p1/media", 200, R"({"data":[]})");
    EXPECT_EQ(commands::download::get_project_media(state(), "p1").value().size(), 0u);
}

// The share link is resolved with no sign-in at all, and what the command returns is the service's
// record, which keeps proxy_filename and a null thumbnail.
TEST_F(MediaCommandsTest, ShareLinksResolveWithoutSignInOrCredentials) {
    fx.service.add_media({.id = "m1", .project_id = "p1", .filename = "a.mov", .content = "1", .proxy_filename = "a_proxy.mp4"});
    fx.service.add_share({.token = "s/1+x", .media_ids = {"m1"}, .email = "owner@example.com"});

    // The token "s/1+x" is picked out of the link's query, ahead of the other parameter.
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
    // "/" and "+" in the token are percent-encoded on the way out, and the request carries neither
    // Authorization nor Cookie.
    EXPECT_EQ(asked[0].target, "/api/media/shared?token=s%2F1%2Bx");
    EXPECT_FALSE(asked[0].header("Authorization"));
    EXPECT_FALSE(asked[0].header("Cookie"));

    auto unknown = commands::download::resolve_share_link(state(), "secret-token-value");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().message.starts_with("Failed to load shared media: Failed to get shared media (404 Not Found): "))
        << unknown.error().message;
    // The error for an unknown token must not repeat the token the user pasted.
    EXPECT_EQ(unknown.error().message.find("secret-token-value"), std::string::npos);

    // A 200 without a data key is a decode error, not an empty share.
    fx.service.reply_once("GET", "/api/media/shared", 200, R"({"message":"no data key"})");
    auto unreadable = commands::download::resolve_share_link(state(), "s/1+x");
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().message.starts_with("Failed to load shared media: error decoding response body: "))
        << unreadable.error().message;
}

// Signed out, the command fails with "Not signed in". Signed in, with no type given, it asks for
// type=original, and the URL returned points into the fake service's files for that media.
TEST_F(MediaCommandsTest, DownloadUrlsDefaultToTheOriginal) {
    fx.service.add_media({.id = "m1", .project_id = "p1", .filename = "a.mov", .content = "1"});
    EXPECT_EQ(commands::download::get_download_url(state(), "p1", "m1", std::nullopt).error().message, "Not signed in");
    fx.sign_in_directly();
    auto url = commands::download::get_download_url(state(), "p1", "m1", std::nullopt);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_TRUE(url->starts_with(fx.service.base_url() + "/files/m1/original?")) << *url;
    EXPECT_EQ(fx.service.requests_to("GET", "/api/project/p1/media/m1/download-url").at(0).target,
              "/api/project/p1/media/m1/download-url?type=original");

    // The media was added without a proxy, so asking for "proxy" meets the service's 404, wrapped
    // in the command's own prefix.
    auto no_proxy = commands::download::get_download_url(state(), "p1", "m1", "proxy");
    ASSERT_FALSE(no_proxy);
    EXPECT_TRUE(no_proxy.error().message.starts_with("Failed to get download URL: Failed to get download URL (404 Not Found): "))
        << no_proxy.error().message;
}

// A destination that is no absolute folder is refused before anything is
// stored, by both queueing commands.
TEST_F(MediaCommandsTest, QueueingRefusesADestinationThatIsNoAbsoluteFolder) {
    // A plain file and a symlink to the folder give cases that pass the absolute-path check but
    // differ at the directory check. The symlinked folder is accepted like the real one.
    download_test::write_file(folder / "plain.txt", "x");
    std::filesystem::create_directory_symlink(folder, fx.app.dir / "link-to-downloads");
    struct Case {
        std::string destination;
        std::string error;  // empty: accepted
    } cases[] = {
        {"", "Destination is empty: an absolute path is needed"},
        {".", "Destination is not an absolute path: ."},
        {"..", "Destination is not an absolute path: .."},
        {"Downloads", "Destination is not an absolute path: Downloads"},
        {(folder / "plain.txt").string(), "Destination is not a directory: " + (folder / "plain.txt").string()},
        {"/etc/passwd", "Destination is not a directory: /etc/passwd"},
        {(folder / "nope").string(), "Destination directory does not exist: " + (folder / "nope").string()},
        {(fx.app.dir / "link-to-downloads").string(), ""},
        {folder.string(), ""},
    };
    // Each accepted destination adds one job from each command. Comparing the stored count with
    // this tally after every case shows that a refused destination stores nothing.
    std::size_t accepted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        auto project = commands::download::queue_downloads(state(), {{"m1", "a.mov"}}, "p1", c.destination, "original");
        auto shared =
            commands::download::queue_shared_downloads(state(), {{"a.mov"}}, "tok", c.destination, "original");
        if (c.error.empty()) {
            ASSERT_TRUE(project) << project.error().message;
            ASSERT_TRUE(shared) << shared.error().message;
            accepted += 2;
        } else {
            ASSERT_FALSE(project);
            ASSERT_FALSE(shared);
            EXPECT_EQ(project.error().message, c.error);
            EXPECT_EQ(shared.error().message, c.error);
        }
        EXPECT_EQ(commands::download::get_download_jobs(state())->size(), accepted) << "nothing stored";
    }

    // An empty item list is accepted with the valid folder and queues nothing.
    auto none = commands::download::queue_downloads(state(), {}, "p1", folder.string(), "original");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// Every item becomes one job whose destination is one safe name in the
// folder: names with control characters, steps up, or nothing usable are
// cleaned, never dropped; the job keeps the service's name to ask for.
TEST_F(MediaCommandsTest, EveryQueuedItemBecomesOneJobUnderACleanedName) {
    // The expected names show that only the offending characters are replaced: in "esc\x1b[31m"
    // just ESC becomes "_", and "\r\n" gives two underscores. "..", "." and "" all clean to
    // "download", so the later ones in the same list take " (2)" and " (3)".
    struct Case {
        std::string name;
        std::string local;
    } cases[] = {
        {"clip\n.mov", "clip_.mov"},
        {"\x01start.mov", "_start.mov"},
        {"tab\there.mov", "tab_here.mov"},
        {"del\x7f.mov", "del_.mov"},
        {"cr\r\nlf.mov", "cr__lf.mov"},
        {std::string("nul\0.mov", 8), "nul_.mov"},
        {"esc\x1b[31m.mov", "esc_[31m.mov"},
        {"../up/a.mov", "a.mov"},
        {"..", "download"},
        {".", "download (2)"},
        {"", "download (3)"},
        {"folder/", "folder"},
        {"../../x\n.mov", "x_.mov"},
        {"take\u0085\u202Egnp.mov", "take__gnp.mov"},
        {"\u2067rtl\u2069\u200F.mov", "_rtl__.mov"},
    };
    std::vector<records::QueueDownloadItem> items;
    std::vector<records::QueueSharedDownloadItem> shared_items;
    // Item ids run m0 to m14, so each project item is distinct while sharing a name with its
    // shared counterpart.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        items.push_back({"m" + std::to_string(i), cases[i].name});
        shared_items.push_back({cases[i].name});
    }
    auto project = commands::download::queue_downloads(state(), items, "p1", folder.string(), "original");
    ASSERT_TRUE(project) << project.error().message;
    // The shared jobs go to their own folder, so their cleaned names number afresh and match the
    // same expected column as the project jobs.
    const auto shared_folder = folder / "shared";
    std::filesystem::create_directory(shared_folder);
    auto shared = commands::download::queue_shared_downloads(state(), shared_items, "tok", shared_folder.string(),
                                                             "original");
    ASSERT_TRUE(shared) << shared.error().message;
    ASSERT_EQ(project->size(), std::size(cases));
    ASSERT_EQ(shared->size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Each job keeps the name to request from the service, while only its destination path
        // uses the cleaned name.
        EXPECT_EQ((*project)[i].filename, cases[i].name);
        EXPECT_EQ((*project)[i].destination_path, folder / cases[i].local);
        EXPECT_EQ((*project)[i].download_type, "original");
        EXPECT_EQ((*project)[i].status, records::DownloadStatus::Pending);
        EXPECT_EQ((*shared)[i].filename, cases[i].name);
        EXPECT_EQ((*shared)[i].destination_path, shared_folder / cases[i].local);
    }
    EXPECT_EQ(commands::download::get_download_jobs(state())->size(), 2 * std::size(cases));
}

// Where an item truly cannot be stored, the command says so and queues
// none of the list: never an answer of fewer jobs than items. A listed size
// past what the store holds is no reason to refuse an item.
TEST_F(MediaCommandsTest, AnItemTheStoreRefusesFailsTheWholeList) {
    // The store refuses one row (a trigger stands in for a full disk), in
    // the second batch of the list, after the first was committed.
    ASSERT_TRUE(state().db->lock()->connection().execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON download_jobs WHEN NEW.filename = 'refused.mov' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    std::vector<records::QueueDownloadItem> items;
    for (int i = 0; i < 600; ++i) items.push_back({"m" + std::to_string(i), "clip" + std::to_string(i) + ".mov"});
    items[400].filename = "refused.mov";
    auto refused = commands::download::queue_downloads(state(), items, "p1", folder.string(), "original");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Failed to save download job: ")) << refused.error().message;
    // The first batch had already been committed, yet nothing remains, so the command must undo it
    // when a later row fails.
    EXPECT_TRUE(commands::download::get_download_jobs(state())->empty());
    // The shared command follows the same rule with just two items, the second refused.
    auto shared = commands::download::queue_shared_downloads(state(), {{"a.mov"}, {"refused.mov"}}, "tok",
                                                             folder.string(), "original");
    ASSERT_FALSE(shared);
    EXPECT_TRUE(shared.error().message.starts_with("Failed to save shared download job: ")) << shared.error().message;
    EXPECT_TRUE(commands::download::get_download_jobs(state())->empty());

    // A listed size of the largest 64-bit value does not fit the store. The item is still queued
    // with no listed size, while the next item keeps its 7.
    auto huge = commands::download::queue_downloads(
        state(), {{"m1", "a.mov", std::numeric_limits<std::uint64_t>::max()}, {"m2", "b.mov", 7}}, "p1",
        folder.string(), "original");
    ASSERT_TRUE(huge) << huge.error().message;
    ASSERT_EQ(huge->size(), 2u);
    EXPECT_FALSE(stored((*huge)[0].id).listed_size);
    EXPECT_EQ(stored((*huge)[1].id).listed_size, 7u);
}

}  // namespace
