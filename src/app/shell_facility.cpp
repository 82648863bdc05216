/*
 * Dispatches the page's shell calls by name. call first checks that the facility is configured and
 * granted, then looks it up in a fixed table. Each row either answers directly or reads a typed
 * argument record and passes it to the FacilityHost. Every path ends in one reply, carrying either
 * an error or a JSON value. The file also holds the permission, address and folder helpers that
 * the rows share.
 */
#include "app/shell_facility.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "json/writer.h"

namespace app::shell_facility {
namespace {

using ordered_json = nlohmann::ordered_json;

// One facility: the name the page calls and the function that answers it. The reply is taken by
// reference so a row can move it into an asynchronous host call.
struct Row {
    std::string_view name;
    void (*run)(FacilityHost& host, std::string_view name, const json::Node& args, Reply& reply);
};

// Reads the row's argument record and hands it to `work`; a mismatch is the answer.
template <class Args, auto work>
void with_args(FacilityHost& host, std::string_view name, const json::Node& node, Reply& reply) {
    auto args = read_args<Args>(name, node);
    if (!args) {
        reply(std::unexpected(args.error()));
        return;
    }
    work(host, *args, reply);
}

void app_version(FacilityHost&, std::string_view, const json::Node&, Reply& reply) {
    reply(ordered_json(std::string(app_config::kVersion)));
}

void open_url(FacilityHost& host, const OpenUrlArgs& args, Reply& reply) {
    // The address is checked against the configuration before the host sees it, so a refused one
    // never reaches the desktop.
    if (auto allowed = check_open_url(args.url); !allowed) {
        reply(std::unexpected(allowed.error()));
        return;
    }
    host.open_url(args.url, std::move(reply));
}

void open_dialog(FacilityHost& host, const OpenDialogArgs& args, Reply& reply) {
    host.open_dialog(args, std::move(reply));
}

// The host's folder picker, then the listing of the folder picked.
void select_video_folder(FacilityHost& host, const VideoFolderArgs& args, Reply& reply) {
    // Only a single folder can be picked here, because multiple stays false and no filters are
    // passed.
    OpenDialogArgs picker{.directory = true, .title = args.title, .defaultPath = args.defaultPath};
    host.open_dialog(picker, [reply = std::move(reply)](const Answer& picked) {
        if (!picked) {
            reply(std::unexpected(picked.error()));
            return;
        }
        // A cancelled picker answers null, so any answer that is not a string replies null instead
        // of listing anything.
        const auto* folder = picked->get_ptr<const std::string*>();
        if (folder == nullptr) {  // cancelled
            reply(ordered_json(nullptr));
            return;
        }
        auto paths = list_video_files(*folder);
        if (!paths) {
            reply(std::unexpected(paths.error()));
            return;
        }
        reply(ordered_json(*paths));
    });
}

void clipboard_write(FacilityHost& host, const ClipboardArgs& args, Reply& reply) {
    host.write_clipboard(args.text, std::move(reply));
}

void folder_exists_row(FacilityHost&, const FolderArgs& args, Reply& reply) {
    reply(ordered_json(folder_exists(args.path)));
}

// Every facility a shell carries out, by the name the page calls.
constexpr std::array kRows{
    Row{"app_version", &app_version},
    Row{"open_url", &with_args<OpenUrlArgs, &open_url>},
    Row{"open_dialog", &with_args<OpenDialogArgs, &open_dialog>},
    Row{"select_video_folder", &with_args<VideoFolderArgs, &select_video_folder>},
    Row{"clipboard_write", &with_args<ClipboardArgs, &clipboard_write>},
    Row{"folder_exists", &with_args<FolderArgs, &folder_exists_row>},
};

}  // namespace

void call(FacilityHost& host, std::string_view name, const json::Node& args, Reply reply) {
    if (auto allowed = check(name); !allowed) {
        reply(std::unexpected(allowed.error()));
        return;
    }
    // A facility can pass check and still have no row here; it then gets the same "Shell facility
    // {} not found" answer.
    auto row = std::ranges::find(kRows, name, &Row::name);
    if (row == kRows.end()) {
        reply(util::fail("Shell facility {} not found", name));
        return;
    }
    row->run(host, name, args, reply);
}

bool folder_exists(const std::string& path) {
    const std::filesystem::path folder(path);
    std::error_code ec;
    // Relative paths are refused before the disk is touched. is_directory follows links and, given
    // an error code, yields false when it fails.
    return folder.is_absolute() && std::filesystem::is_directory(folder, ec);
}

util::Result<std::vector<std::string>> list_video_files(const std::filesystem::path& folder) {
    static constexpr std::array<std::string_view, 10> kVideoExtensions{
        ".mp4", ".mov", ".avi", ".mkv", ".mts", ".m4v", ".webm", ".wmv", ".flv", ".mxf"};
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec) return util::fail(util::ErrorKind::io, "Failed to read folder {}: {}", folder.string(), ec.message());
    std::vector<std::string> paths;
    for (const auto& entry : entries) {
        std::string name = entry.path().filename().string();
        // Names starting with a dot are hidden and skipped. is_regular_file follows links, so a
        // link to a video file is listed.
        if (name.starts_with('.') || !entry.is_regular_file(ec)) continue;
        std::string extension = entry.path().extension().string();
        // The extension is lowercased only for the comparison. "clip.MP4" gives ".mp4" and is
        // listed under its own path, while "a.mp4.bak" gives ".bak" and is skipped.
        std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
        if (std::ranges::find(kVideoExtensions, extension) == kVideoExtensions.end()) continue;
        paths.push_back(entry.path().string());
    }
    // Directory order is unspecified, so the paths are sorted byte-wise for a stable list, with
    // uppercase names before lowercase ones.
    std::ranges::sort(paths);
    return paths;
}

util::Result<const app_config::ShellFacility*> check(std::string_view name) {
    const auto* facility = app_config::find_shell_facility(name);
    if (facility == nullptr) return util::fail(util::ErrorKind::not_found, "Shell facility {} not found", name);
    // An empty permission means the facility needs no grant; otherwise window main must hold it.
    if (!facility->permission.empty() && !app_config::is_granted(app_config::kMainWindow.label, facility->permission)) {
        return util::fail("Shell facility {} is not allowed", name);
    }
    return facility;
}

util::Status check_open_url(std::string_view url) {
    if (!app_config::shell_open_allows(url)) return util::fail(util::ErrorKind::invalid_argument, "Not allowed to open url {}", url);
    return {};
}

ordered_json to_json(const OpenDialogArgs& args) { return *json::write_record(args); }

}  // namespace app::shell_facility
