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

nlohmann::ordered_json to_json(const Account& account) { return *json::write_record(account); }

util::Result<nlohmann::ordered_json> to_json(const AppSettings& s) { return json::write_record(s); }

}  // namespace config::settings
