#pragma once
// The application's fixed configuration: identity, the one window, the
// content security policy, the facilities of the shell that the page may
// call, and the address scopes for opening links outside the application.
// Constant data; nothing here changes at run time.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app::app_config {

inline constexpr std::string_view kProductName = "VantaClip Agent";
inline constexpr std::string_view kIdentifier = "com.vantaclip.proxy";
inline constexpr std::string_view kVersion = VANTACLIP_VERSION;
inline constexpr std::string_view kPackageName = "vantaclip-proxy-client";
inline constexpr std::string_view kPackageAuthors = "VantaClip";
inline constexpr std::string_view kPackageDescription = "VantaClip Proxy Client - Generate and upload video proxies";

struct WindowConfig {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool resizable;
    bool centred;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .page = "index.html",
    .title = kProductName,
    .width = 1000,
    .height = 700,
    .min_width = 800,
    .min_height = 500,
    .resizable = true,
    .centred = true,
};

// The page's own origin in the window: the application-internal scheme
// serving the embedded files.
inline constexpr std::string_view kUriScheme = "vantaclip";
inline constexpr std::string_view kPageOrigin = "vantaclip://localhost";

// The policy the page runs under. The page makes no network requests of its
// own (all service traffic goes through commands), so connections are
// limited to its own origin; images may come from https addresses (avatars,
// thumbnails) and data URLs (inline thumbnails).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' https: data:; connect-src 'self'";

// The policy with extra sources appended to the script and style directives
// (build-time script hashes and a per-load nonce). Extra sources only ever
// narrow what runs: nothing here widens the configured policy.
std::string content_security_policy(std::span<const std::string_view> script_hashes, std::string_view nonce);

// The permission table: every facility of the shell the page may call from
// window "main", as "group:call". Anything not listed is refused.
std::span<const std::string_view> granted_permissions();
bool is_granted(std::string_view window_label, std::string_view permission);

// Facilities this shell implements, by the name the page calls them with,
// and the permission each needs. An empty permission marks a web-view
// facility outside the shell's permission table (the clipboard, like local
// storage, belongs to the web view itself).
struct ShellFacility {
    std::string_view name;
    std::string_view permission;
};
std::span<const ShellFacility> shell_facilities();
const ShellFacility* find_shell_facility(std::string_view name);

// Address scopes. The opener takes addresses starting with "mailto:",
// "tel:", "http://" or "https://"; the shell's open facility needs one word
// character after that prefix and at least one more character.
bool opener_allows(std::string_view url);
bool shell_open_allows(std::string_view url);

// The operating-system constants put into every document at load:
// {platform, version, arch, family, os_type, eol, exe_extension}.
nlohmann::ordered_json os_constants();

}  // namespace app::app_config
