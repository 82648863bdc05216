/*
 * Holds the run-time side of the fixed configuration: a sorted permission table checked by binary
 * search, the list of shell facilities, the link scopes, the content-security-policy builder and
 * the OS constants. content_security_policy copies the base policy and splices hashes and a nonce
 * into its script-src and style-src directives through append_sources. is_granted refuses any
 * window but main before searching. find_shell_facility scans the six-entry list in order.
 */
#include "app/app_config.h"

#include <algorithm>
#include <cstring>
#include <sys/utsname.h>

#include <glib.h>
#include <re2/re2.h>

namespace app::app_config {
namespace {

using namespace std::string_view_literals;

// What window "main" may call, as "group:call". Kept sorted at compile time
// so a lookup is a binary search.
constexpr auto kGranted = [] {
    // Entries are grouped by facility for reading. Their order here does not matter, because the
    // lambda sorts them before they are used.
    std::array table{
        // application
        "app:name"sv, "app:version"sv, "app:identifier"sv, "app:shell_version"sv, "app:bundle_type"sv,
        "app:register_listener"sv, "app:remove_listener"sv,
        // dialogs
        "dialog:open"sv, "dialog:save"sv, "dialog:message"sv, "dialog:ask"sv, "dialog:confirm"sv,
        // events
        "event:listen"sv, "event:unlisten"sv, "event:emit"sv, "event:emit_to"sv,
        // images
        "image:new"sv, "image:from_bytes"sv, "image:from_path"sv, "image:rgba"sv, "image:size"sv,
        // menus
        "menu:new"sv, "menu:append"sv, "menu:prepend"sv, "menu:insert"sv, "menu:remove"sv, "menu:remove_at"sv,
        "menu:items"sv, "menu:get"sv, "menu:popup"sv, "menu:create_default"sv, "menu:set_as_app_menu"sv,
        "menu:set_as_window_menu"sv, "menu:set_as_help_menu_for_nsapp"sv, "menu:set_as_windows_menu_for_nsapp"sv,
        "menu:text"sv, "menu:set_text"sv, "menu:is_enabled"sv, "menu:set_enabled"sv, "menu:is_checked"sv,
        "menu:set_checked"sv, "menu:set_accelerator"sv, "menu:set_icon"sv,
        // opener (opening a file path is not granted)
        "opener:open_url"sv, "opener:reveal_item_in_dir"sv,
        // operating system (the host name is not granted)
        "os:platform"sv, "os:version"sv, "os:os_type"sv, "os:family"sv, "os:arch"sv, "os:locale"sv,
        "os:exe_extension"sv,
        // paths
        "path:resolve_directory"sv, "path:resolve"sv, "path:normalize"sv, "path:join"sv, "path:dirname"sv,
        "path:extname"sv, "path:basename"sv, "path:is_absolute"sv,
        // resources
        "resources:close"sv,
        // shell: opening an address only; no processes
        "shell:open"sv,
        // tray
        "tray:new"sv, "tray:get_by_id"sv, "tray:remove_by_id"sv, "tray:set_icon"sv, "tray:set_icon_as_template"sv,
        "tray:set_menu"sv, "tray:set_show_menu_on_left_click"sv, "tray:set_title"sv, "tray:set_tooltip"sv,
        "tray:set_visible"sv, "tray:set_temp_dir_path"sv,
        // web views: queries only
        "webview:get_all_webviews"sv, "webview:webview_position"sv, "webview:webview_size"sv,
        "webview:internal_toggle_devtools"sv,
        // windows: queries only, plus maximising from the title bar
        "window:title"sv, "window:theme"sv, "window:scale_factor"sv, "window:inner_position"sv,
        "window:outer_position"sv, "window:inner_size"sv, "window:outer_size"sv, "window:available_monitors"sv,
        "window:current_monitor"sv, "window:primary_monitor"sv, "window:monitor_from_point"sv,
        "window:cursor_position"sv, "window:get_all_windows"sv, "window:is_always_on_top"sv,
        "window:is_closable"sv, "window:is_decorated"sv, "window:is_enabled"sv, "window:is_focused"sv,
        "window:is_fullscreen"sv, "window:is_maximizable"sv, "window:is_maximized"sv, "window:is_minimizable"sv,
        "window:is_minimized"sv, "window:is_resizable"sv, "window:is_visible"sv,
        "window:internal_toggle_maximize"sv,
    };
    // Sorting at compile time is what lets is_granted use binary_search. An unsorted table would
    // make listed permissions look absent.
    std::ranges::sort(table);
    return table;
}();
// Adding or removing an entry means updating this count, or the build fails.
static_assert(kGranted.size() == 103);

// The facilities of this shell. The page calls only these six; the rest of
// the table has no implementation because nothing calls it (events reach the
// page without a listen call, the OS constants are injected at load).
constexpr std::array kFacilities{
    ShellFacility{"open_url", "shell:open"},
    ShellFacility{"open_dialog", "dialog:open"},
    ShellFacility{"select_video_folder", "dialog:open"},
    ShellFacility{"app_version", "app:version"},
    ShellFacility{"clipboard_write", ""},
    ShellFacility{"folder_exists", ""},
};

// Finds the directive by its name plus a space, then inserts the extra sources just before the
// next ';', or at the end of the policy. Example: appending "'nonce-x'" to style-src in the base
// policy gives "style-src 'self' 'unsafe-inline' 'nonce-x'; img-src ...". A directive that is
// absent is appended as "; name extra".
void append_sources(std::string& policy, std::string_view directive, std::string_view extra) {
    // Directives are separated by "; "; append to the named one's end.
    std::string key = std::string(directive) + " ";
    auto start = policy.find(key);
    if (start == std::string::npos) {
        policy += "; " + key.substr(0, key.size() - 1) + " " + std::string(extra);
        return;
    }
    auto end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    policy.insert(end, " " + std::string(extra));
}

}  // namespace

std::string content_security_policy(std::span<const std::string_view> script_hashes, std::string_view nonce) {
    std::string policy(kContentSecurityPolicy);
    // Hashes are joined with single spaces and the nonce follows them, so both go into script-src
    // in one append.
    std::string script_extra;
    for (auto hash : script_hashes) {
        if (!script_extra.empty()) script_extra += ' ';
        script_extra += hash;
    }
    if (!nonce.empty()) {
        std::string nonce_source = "'nonce-" + std::string(nonce) + "'";
        if (!script_extra.empty()) script_extra += ' ';
        script_extra += nonce_source;
        // The nonce also goes into style-src; the hashes go to script-src only.
        append_sources(policy, "style-src", nonce_source);
    }
    // With no hashes and an empty nonce, the base policy is returned unchanged.
    if (!script_extra.empty()) append_sources(policy, "script-src", script_extra);
    return policy;
}

std::span<const std::string_view> granted_permissions() { return kGranted; }

bool is_granted(std::string_view window_label, std::string_view permission) {
    // Any other window label is refused, even when the permission is listed.
    if (window_label != kMainWindow.label) return false;
    return std::ranges::binary_search(kGranted, permission);
}

std::span<const ShellFacility> shell_facilities() { return kFacilities; }

const ShellFacility* find_shell_facility(std::string_view name) {
    for (const auto& facility : kFacilities) {
        if (facility.name == name) return &facility;
    }
    return nullptr;
}

bool opener_allows(std::string_view url) {
    for (std::string_view prefix : {"mailto:"sv, "tel:"sv, "http://"sv, "https://"sv}) {
        if (url.starts_with(prefix)) return true;
    }
    return false;
}

bool shell_open_allows(std::string_view url) {
    static const RE2 pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return RE2::PartialMatch(url, pattern);
}

nlohmann::ordered_json os_constants() {
    utsname names{};
    // names is zero-initialised. If uname fails, arch is "unknown" and release is empty, so the
    // version stays empty when GLib has none.
    std::string arch = uname(&names) == 0 ? names.machine : "unknown";
    std::string version;
    // The distribution's VERSION_ID from GLib is preferred, and the kernel release is the
    // fallback. g_free releases GLib's returned copy.
    if (gchar* id = g_get_os_info(G_OS_INFO_KEY_VERSION_ID); id != nullptr) {
        version = id;
        g_free(id);
    } else if (std::strlen(names.release) > 0) {
        version = names.release;
    }
    nlohmann::ordered_json out;
    // Fixed Linux values; only version and arch come from the running system.
    out["platform"] = "linux";
    out["version"] = version;
    out["arch"] = arch;
    out["family"] = "unix";
    out["os_type"] = "linux";
    out["eol"] = "\n";
    out["exe_extension"] = "";
    return out;
}

}  // namespace app::app_config
