#include "config/settings.h"

#include "json/writer.h"
#include "util/paths.h"

namespace config::settings {

std::string_view to_text(HardwareEncoder value) { return json::enum_text(value); }
std::string_view to_text(ProxySaveLocation value) { return json::enum_text(value); }

std::filesystem::path default_cache_directory() {
    if (auto cache = util::paths::user_cache_dir()) return *cache / util::paths::kAppIdentifier;
    return std::filesystem::path(".cache") / util::paths::kAppIdentifier;
}

AppSettings AppSettings::make_default() {
    AppSettings s;
    s.api_endpoint = std::string(kDefaultApiEndpoint);
    s.max_concurrent_jobs = 2;
    s.cache_directory = default_cache_directory();
    s.cache_max_size_gb = 50;
    s.hardware_encoder = HardwareEncoder::None;
    s.auto_detect_hardware = true;
    s.proxy_save_location = ProxySaveLocation::SameAsSource;
    return s;
}

nlohmann::ordered_json to_json(const Account& account) {
    nlohmann::ordered_json out;
    out["id"] = account.id;
    out["name"] = account.name;
    out["permission"] = json::optional(account.permission);
    return out;
}

util::Result<nlohmann::ordered_json> to_json(const AppSettings& s) {
    auto cache_directory = json::path_value(s.cache_directory);
    if (!cache_directory) return std::unexpected(cache_directory.error());
    auto custom_proxy_folder = json::optional_path_value(s.custom_proxy_folder);
    if (!custom_proxy_folder) return std::unexpected(custom_proxy_folder.error());

    nlohmann::ordered_json out;
    out["api_endpoint"] = s.api_endpoint;
    out["api_key"] = s.api_key;
    out["default_project_id"] = s.default_project_id;
    out["max_concurrent_jobs"] = s.max_concurrent_jobs;
    out["cache_directory"] = std::move(*cache_directory);
    out["cache_max_size_gb"] = s.cache_max_size_gb;
    out["hardware_encoder"] = to_text(s.hardware_encoder);
    out["auto_detect_hardware"] = s.auto_detect_hardware;
    out["default_process_with_azure"] = s.default_process_with_azure;
    out["last_used_project_id"] = json::optional(s.last_used_project_id);
    out["save_proxy_locally"] = s.save_proxy_locally;
    out["proxy_save_location"] = to_text(s.proxy_save_location);
    out["custom_proxy_folder"] = std::move(*custom_proxy_folder);
    out["user_name"] = json::optional(s.user_name);
    out["user_email"] = json::optional(s.user_email);
    out["user_avatar"] = json::optional(s.user_avatar);
    out["show_debug_logs"] = s.show_debug_logs;
    out["active_account_id"] = json::optional(s.active_account_id);
    auto accounts = nlohmann::ordered_json::array();
    for (const auto& account : s.accounts) accounts.push_back(to_json(account));
    out["accounts"] = std::move(accounts);
    return out;
}

}  // namespace config::settings
