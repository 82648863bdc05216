#pragma once
// The one settings record of the application, its companions and their JSON
// forms. One AppSettings lives behind the settings lock (AppState.settings)
// and is stored as JSON text in the settings table.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/reader.h"
#include "util/result.h"

namespace config::settings {

// The built-in service address (a build setting).
inline constexpr std::string_view kDefaultApiEndpoint = VANTACLIP_DEFAULT_API_ENDPOINT;

enum class HardwareEncoder { Nvenc, Qsv, VideoToolbox, None };
enum class ProxySaveLocation { SameAsSource, Custom };

std::string_view to_text(HardwareEncoder value);
std::string_view to_text(ProxySaveLocation value);

struct Account {
    std::string id;
    std::string name;
    std::optional<std::string> permission;

    bool operator==(const Account&) const = default;
};

struct AppSettings {
    std::string api_endpoint;
    std::string api_key;
    std::string default_project_id;
    std::uint64_t max_concurrent_jobs = 0;
    std::filesystem::path cache_directory;
    std::uint64_t cache_max_size_gb = 0;
    HardwareEncoder hardware_encoder = HardwareEncoder::None;
    bool auto_detect_hardware = false;
    bool default_process_with_azure = false;
    std::optional<std::string> last_used_project_id;
    bool save_proxy_locally = false;
    ProxySaveLocation proxy_save_location = ProxySaveLocation::SameAsSource;
    std::optional<std::filesystem::path> custom_proxy_folder;
    std::optional<std::string> user_name;
    std::optional<std::string> user_email;
    std::optional<std::string> user_avatar;
    bool show_debug_logs = false;
    std::optional<std::string> active_account_id;
    std::vector<Account> accounts;

    // Every default: the built-in endpoint, 2 concurrent jobs, the cache
    // folder, 50 GB, software encoding with auto-detection on.
    static AppSettings make_default();

    bool operator==(const AppSettings&) const = default;
};

// $XDG_CACHE_HOME/com.vantaclip.proxy (~/.cache/... by default). Without a
// home folder and a cache base, "cache" in the application's data folder
// ($XDG_DATA_HOME/com.vantaclip.proxy); when no data folder is known either,
// .cache/com.vantaclip.proxy in the working folder as it is now. Always an
// absolute path, so the default is one the settings accept.
std::filesystem::path default_cache_directory();

// Settings stored by older versions (or by hand) may name folders by
// relative paths, which would follow the working folder of the process: an
// empty or relative cache folder becomes the default one, a relative custom
// proxy folder is unset (an empty one stays as it is). Answers one line per
// change, for the log.
std::vector<std::string> settle_stored_folders(AppSettings& settings);

// Compact JSON, all 19 keys in field order. Fails with "path contains invalid
// UTF-8 characters" for a path that is not valid UTF-8.
util::Result<nlohmann::ordered_json> to_json(const AppSettings& settings);
nlohmann::ordered_json to_json(const Account& account);

}  // namespace config::settings

template <>
struct json::Enum<config::settings::HardwareEncoder> {
    using E = config::settings::HardwareEncoder;
    static constexpr std::string_view name = "HardwareEncoder";
    static constexpr std::array values{std::pair{std::string_view("Nvenc"), E::Nvenc},
                                       std::pair{std::string_view("Qsv"), E::Qsv},
                                       std::pair{std::string_view("VideoToolbox"), E::VideoToolbox},
                                       std::pair{std::string_view("None"), E::None}};
};

template <>
struct json::Enum<config::settings::ProxySaveLocation> {
    using E = config::settings::ProxySaveLocation;
    static constexpr std::string_view name = "ProxySaveLocation";
    static constexpr std::array values{std::pair{std::string_view("SameAsSource"), E::SameAsSource},
                                       std::pair{std::string_view("Custom"), E::Custom}};
};

template <>
struct json::Record<config::settings::Account> {
    using T = config::settings::Account;
    static constexpr std::string_view name = "Account";
    static constexpr auto fields() {
        return std::tuple{json::field("id", &T::id), json::field("name", &T::name),
                          json::field("permission", &T::permission)};
    }
};

template <>
struct json::Record<config::settings::AppSettings> {
    using T = config::settings::AppSettings;
    static constexpr std::string_view name = "AppSettings";
    static constexpr auto fields() {
        return std::tuple{
            json::field("api_endpoint", &T::api_endpoint),
            json::field("api_key", &T::api_key, json::Default),
            json::field("default_project_id", &T::default_project_id),
            json::field("max_concurrent_jobs", &T::max_concurrent_jobs),
            json::field("cache_directory", &T::cache_directory),
            json::field("cache_max_size_gb", &T::cache_max_size_gb),
            json::field("hardware_encoder", &T::hardware_encoder),
            json::field("auto_detect_hardware", &T::auto_detect_hardware),
            json::field("default_process_with_azure", &T::default_process_with_azure, json::Default,
                        json::Alias{"process_with_azure"}),
            json::field("last_used_project_id", &T::last_used_project_id),
            json::field("save_proxy_locally", &T::save_proxy_locally, json::Default),
            json::field("proxy_save_location", &T::proxy_save_location, json::Default),
            json::field("custom_proxy_folder", &T::custom_proxy_folder),
            json::field("user_name", &T::user_name),
            json::field("user_email", &T::user_email),
            json::field("user_avatar", &T::user_avatar),
            json::field("show_debug_logs", &T::show_debug_logs, json::Default),
            json::field("active_account_id", &T::active_account_id),
            json::field("accounts", &T::accounts, json::Default),
        };
    }
};
