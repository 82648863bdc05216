#pragma once
// The shell facilities the page calls ({"shell": NAME, "args": {...}}): one
// table shared by the window and the test host. Each row reads its argument
// record after the permission check; what needs the desktop (a picker, the
// clipboard, the default handler) goes to the shell's FacilityHost, the rest
// is answered here. A new facility is one row (and, when it needs the
// desktop, one host method).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.h"
#include "app/dispatcher.h"
#include "json/node.h"
#include "json/reader.h"
#include "util/result.h"

namespace app::shell_facility {

struct OpenUrlArgs {
    std::string url;
};

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
};

struct OpenDialogArgs {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
    std::optional<std::string> defaultPath;
    std::vector<DialogFilter> filters;
};

struct ClipboardArgs {
    std::string text;
};

// "select_video_folder": the folder picker, answered with the video files of
// the folder picked (null when cancelled). The page never names a folder to
// list, so it learns only what the user just chose.
struct VideoFolderArgs {
    std::optional<std::string> title;
    std::optional<std::string> defaultPath;
};

// "folder_exists": whether an absolute path names a folder (links followed).
// The page asks it of a folder the user chose earlier (the custom proxy
// folder), which may have gone since (an unmounted drive, a removed folder).
struct FolderArgs {
    std::string path;
};
bool folder_exists(const std::string& path);

// The video files directly inside the folder (no sub-folders, no hidden
// files), by extension in any letter case, sorted by path.
util::Result<std::vector<std::string>> list_video_files(const std::filesystem::path& folder);

// The desktop side of the facilities. Each call answers through `reply`
// exactly once, on any thread; arguments are already read and checked.
class FacilityHost {
public:
    virtual ~FacilityHost() = default;
    // Hands an address (allowed by check_open_url) to the default handler.
    virtual void open_url(const std::string& url, Reply reply) = 0;
    // A file or folder picker: null when cancelled, a path, or a list of
    // paths when `multiple`.
    virtual void open_dialog(const OpenDialogArgs& args, Reply reply) = 0;
    virtual void write_clipboard(const std::string& text, Reply reply) = 0;
};

// Runs facility `name` with the page's arguments: the permission check,
// the argument record, then the row's work. The reply is called once.
void call(FacilityHost& host, std::string_view name, const json::Node& args, Reply reply);

// The facility by name, if this shell has it and window "main" is granted
// it: "Shell facility {} not found" / "Shell facility {} is not allowed".
util::Result<const app_config::ShellFacility*> check(std::string_view name);

// Reads a facility's arguments: "invalid args for {}: {}" on a mismatch.
template <class T>
util::Result<T> read_args(std::string_view name, const json::Node& args) {
    auto value = json::from_node<T>(args);
    if (!value) return util::fail(util::ErrorKind::invalid_argument, "invalid args for {}: {}", name, value.error().message);
    return value;
}

// An address the page may hand to the default handler ("Not allowed to
// open url {}" otherwise).
util::Status check_open_url(std::string_view url);

nlohmann::ordered_json to_json(const OpenDialogArgs& args);

}  // namespace app::shell_facility

template <>
struct json::Record<app::shell_facility::OpenUrlArgs> {
    using T = app::shell_facility::OpenUrlArgs;
    static constexpr std::string_view name = "OpenUrlArgs";
    static constexpr auto fields() { return std::tuple{json::field("url", &T::url)}; }
};

template <>
struct json::Record<app::shell_facility::DialogFilter> {
    using T = app::shell_facility::DialogFilter;
    static constexpr std::string_view name = "DialogFilter";
    static constexpr auto fields() {
        return std::tuple{json::field("name", &T::name), json::field("extensions", &T::extensions)};
    }
};

template <>
struct json::Record<app::shell_facility::OpenDialogArgs> {
    using T = app::shell_facility::OpenDialogArgs;
    static constexpr std::string_view name = "OpenDialogArgs";
    static constexpr auto fields() {
        return std::tuple{json::field("directory", &T::directory, json::Default),
                          json::field("multiple", &T::multiple, json::Default),
                          json::field("title", &T::title),
                          json::field("defaultPath", &T::defaultPath),
                          json::field("filters", &T::filters, json::Default)};
    }
};

template <>
struct json::Record<app::shell_facility::VideoFolderArgs> {
    using T = app::shell_facility::VideoFolderArgs;
    static constexpr std::string_view name = "VideoFolderArgs";
    static constexpr auto fields() {
        return std::tuple{json::field("title", &T::title), json::field("defaultPath", &T::defaultPath)};
    }
};

template <>
struct json::Record<app::shell_facility::FolderArgs> {
    using T = app::shell_facility::FolderArgs;
    static constexpr std::string_view name = "FolderArgs";
    static constexpr auto fields() { return std::tuple{json::field("path", &T::path)}; }
};

template <>
struct json::Record<app::shell_facility::ClipboardArgs> {
    using T = app::shell_facility::ClipboardArgs;
    static constexpr std::string_view name = "ClipboardArgs";
    static constexpr auto fields() { return std::tuple{json::field("text", &T::text)}; }
};
