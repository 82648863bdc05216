/*
 * Builds the default settings and repairs folders read from storage. The default cache folder
 * comes from the user's cache folder, else the data folder, else the working folder.
 * settle_stored_folders swaps a stored cache folder that fails the absolute-path check for that
 * default, and unsets a failing custom proxy folder. It answers one log note per change. The JSON
 * forms hand the record to the writer, driven by the field tables in the header.
 */
#include "config/settings.h"

#include <fmt/format.h>

#include "json/writer.h"
#include "util/paths.h"

namespace config::settings {

std::string_view to_text(HardwareEncoder value) { return json::enum_text(value); }
std::string_view to_text(ProxySaveLocation value) { return json::enum_text(value); }

std::filesystem::path default_cache_directory() {
    // The cache base is tried first, then a "cache" subfolder of the data folder; each answer ends
    // in the application's identifier.
    if (auto cache = util::paths::user_cache_dir()) return *cache / util::paths::kAppIdentifier;
    if (auto data = util::paths::user_data_dir()) return *data / util::paths::kAppIdentifier / "cache";
    // No home folder, user entry or XDG folder: the working folder the
    // agent was started in, fixed now, so the default is always a folder
    // the settings accept.
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    // A failing current_path, or one that is not absolute, falls back to the root, so the answer
    // (then "/.cache/" plus the identifier) stays absolute.
    if (ec || !here.is_absolute()) here = "/";
    return here / ".cache" / util::paths::kAppIdentifier;
}

std::vector<std::string> settle_stored_folders(AppSettings& settings) {
    std::vector<std::string> notes;
    // The cache directory is always checked and replaced on failure. The note carries the check's
    // message and the folder now used.
    if (auto absolute = util::paths::require_absolute(settings.cache_directory.string(), "Stored cache directory");
        !absolute) {
        settings.cache_directory = default_cache_directory();
        notes.push_back(fmt::format("{}; using {}", absolute.error().message, settings.cache_directory.string()));
    }
    // The proxy folder is checked only when it is set and non-empty, so an empty one is left as it
    // is.
    if (settings.custom_proxy_folder && !settings.custom_proxy_folder->empty()) {
        if (auto absolute = util::paths::require_absolute(settings.custom_proxy_folder->string(), "Stored custom proxy folder");
            !absolute) {
            settings.custom_proxy_folder.reset();
            notes.push_back(fmt::format("{}; it is unset", absolute.error().message));
        }
    }
    return notes;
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
