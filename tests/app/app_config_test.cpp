// The permission table, the address scopes and the shell facilities' own
// rules: what the page may call, open and list, and what is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app_config.h"
#include "app/shell_facility.h"
#include "temp_dir.h"

namespace {

// Each address is checked by both scopes and by the shell's open_url check, which must agree with
// shell_open.
TEST(AppConfig, OpenScopesTakeWebMailAndPhoneAddressesOnly) {
    struct Case {
        const char* url;
        bool shell_open;  // the page's open_url facility
        bool opener;      // the core's opens and outside links
    };
    // The shell scope is the narrower one: tel:+ and empty or bare addresses pass only the opener,
    // while other schemes, upper case and a leading blank fail both.
    const std::vector<Case> cases{
        {"https://app.vantaclip.com/assets/downloads/vantaclip-agent-mac.zip", true, true},
        {"http://example.com", true, true},
        {"mailto:support@vantaclip.com?subject=Logs", true, true},
        {"tel:03012345", true, true},
        {"tel:+4912345", false, true},  // a word character must follow the scheme
        {"mailto:", false, true},
        {"mailto:x", false, true},
        {"https://", false, true},
        {"https://-x", false, true},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"vantaclip://localhost/index.html", false, false},
        {"HTTPS://example.com", false, false},
        {" https://example.com", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::app_config::shell_open_allows(c.url), c.shell_open) << c.url;
        EXPECT_EQ(app::app_config::opener_allows(c.url), c.opener) << c.url;
        // Only has_value() is compared, so the wording of the check's error does not matter here.
        EXPECT_EQ(app::shell_facility::check_open_url(c.url).has_value(), c.shell_open) << c.url;
    }
}

// Every entry of the table is found by the lookup (which relies on its
// order), and every facility the shell offers is granted to the page; a
// window of another name gets nothing.
TEST(AppConfig, PermissionTableGrantsWindowMainItsCallsAndNoOther) {
    // Each listed permission is granted to window main and refused to a window named other.
    for (auto permission : app::app_config::granted_permissions()) {
        EXPECT_TRUE(app::app_config::is_granted("main", permission)) << permission;
        EXPECT_FALSE(app::app_config::is_granted("other", permission)) << permission;
    }
    for (const auto& facility : app::app_config::shell_facilities()) {
        // A facility with no permission name needs no grant, so it is skipped.
        if (!facility.permission.empty()) {
            EXPECT_TRUE(app::app_config::is_granted("main", facility.permission)) << facility.name;
        }
    }
    for (const char* granted : {"dialog:open", "shell:open", "app:version", "event:listen", "os:platform",
                                "window:is_maximized", "opener:open_url"}) {
        EXPECT_TRUE(app::app_config::is_granted("main", granted)) << granted;
        EXPECT_FALSE(app::app_config::is_granted("other", granted)) << granted;
    }
    // Names next to granted ones, such as shell:execute beside shell:open, must still be refused.
    for (const char* refused : {"window:set_title", "window:close", "webview:create", "shell:execute",
                                "shell:spawn", "os:hostname", "opener:open_path", "app:app_hide"}) {
        EXPECT_FALSE(app::app_config::is_granted("main", refused)) << refused;
    }
}

TEST(AppConfig, EveryFacilityOfTheShellPassesTheTableAndNothingElseExists) {
    for (const auto& facility : app::app_config::shell_facilities()) {
        EXPECT_TRUE(app::shell_facility::check(facility.name)) << facility.name;
    }
    // The lookup is case sensitive, so App_version is not found; the empty name gives the same
    // message with nothing between the words.
    for (const char* name : {"set_title", "execute", "open_path", "App_version", ""}) {
        auto checked = app::shell_facility::check(name);
        ASSERT_FALSE(checked) << name;
        EXPECT_EQ(checked.error().message, std::string("Shell facility ") + name + " not found");
    }
}

TEST(AppConfig, DialogArgumentsReadAsThePageSendsThem) {
    // The page sends camelCase fields such as defaultPath; a field it leaves out stays empty or
    // false.
    auto args = app::shell_facility::read_args<app::shell_facility::OpenDialogArgs>(
        "open_dialog", *json::parse(R"({"directory":false,"multiple":true,"title":"Select",
            "filters":[{"name":"Video Files","extensions":["mp4","mov"]}]})"));
    ASSERT_TRUE(args) << args.error().message;
    EXPECT_TRUE(args->multiple);
    EXPECT_FALSE(args->directory);
    ASSERT_EQ(args->filters.size(), 1u);
    EXPECT_EQ(args->filters[0].extensions, (std::vector<std::string>{"mp4", "mov"}));
    EXPECT_FALSE(args->defaultPath);

    auto folder = app::shell_facility::read_args<app::shell_facility::OpenDialogArgs>("open_dialog",
                                                                          *json::parse(R"({"directory":true})"));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->directory);
    // Leaving out filters gives an empty list.
    EXPECT_TRUE(folder->filters.empty());

    auto bad = app::shell_facility::read_args<app::shell_facility::OpenUrlArgs>("open_url", *json::parse(R"({"url":5})"));
    ASSERT_FALSE(bad);
    // A field of the wrong type gives an error that starts with the facility's name.
    EXPECT_EQ(bad.error().message, "invalid args for open_url: invalid type: integer `5`, expected a string");
}

TEST(AppConfig, FolderListingGivesOnlyTheVideoFilesDirectlyInsideThePickedFolder) {
    test_support::TempDir dir;
    // The names test the extension match: upper and mixed case count, but a dot-file with a video
    // extension and a name that is only an extension do not.
    for (const char* name : {"b.MOV", "a.mp4", "notes.txt", "clip.Mxf", "noextension", ".hidden.mp4", "mp4"}) {
        std::ofstream(dir / name) << "x";
    }
    std::filesystem::create_directory(dir / "nested.mov");  // a folder, whatever its name
    // A video in a subfolder is not listed, because only direct children count.
    std::filesystem::create_directory(dir / "sub");
    std::ofstream(dir / "sub" / "deeper.mp4") << "x";

    auto listed = app::shell_facility::list_video_files(dir.path());
    ASSERT_TRUE(listed) << listed.error().message;
    // Listed paths come back sorted, so a.mp4 comes before b.MOV.
    std::vector<std::string> expected{(dir / "a.mp4").string(), (dir / "b.MOV").string(), (dir / "clip.Mxf").string()};
    EXPECT_EQ(*listed, expected);

    auto missing = app::shell_facility::list_video_files(dir / "gone");
    ASSERT_FALSE(missing);
    // A folder that cannot be read gives an error, not an empty list.
    EXPECT_TRUE(missing.error().message.starts_with("Failed to read folder ")) << missing.error().message;

    auto args = app::shell_facility::read_args<app::shell_facility::VideoFolderArgs>("select_video_folder",
                                                                         *json::parse(R"({"defaultPath":"/srv"})"));
    ASSERT_TRUE(args) << args.error().message;
    EXPECT_EQ(args->defaultPath, "/srv");
    EXPECT_FALSE(args->title);
}

}  // namespace

// A symlink to a folder counts; a file, a missing path, a dangling link, an empty path and any
// relative path do not.
TEST(AppConfig, FolderExistsOnlyForAnAbsolutePathToAFolder) {
    test_support::TempDir dir;
    std::filesystem::create_directory(dir / "proxies");
    std::ofstream(dir / "file.mp4") << "x";
    std::filesystem::create_directory_symlink(dir / "proxies", dir / "link");
    // dangling points at a folder that is never made.
    std::filesystem::create_directory_symlink(dir / "removed", dir / "dangling");
    struct Case {
        std::string path;
        bool exists;
    };
    const Case cases[] = {
        {(dir / "proxies").string(), true},  {(dir / "link").string(), true},
        {(dir / "file.mp4").string(), false}, {(dir / "removed").string(), false},
        {(dir / "dangling").string(), false}, {"", false},
        {".", false},                         {"relative/folder", false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::shell_facility::folder_exists(c.path), c.exists) << c.path;
}
