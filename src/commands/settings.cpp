/*
 * Settings commands for the page. Endpoints are normalized and folders checked as absolute. A
 * saved set replaces both the database row and the shared settings while the stored bearer token
 * is kept. The last used project is written through store::update_settings. Hardware encoder
 * values map to a description and a concurrency limit, and detection probes ffmpeg encoders in a
 * fixed order.
 */
#include "commands/settings.h"

#include <chrono>

#include <glib.h>

#include "ffmpeg/encoder.h"
#include "http/url.h"
#include "process/child.h"
#include "util/debug_text.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace commands::settings {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::commands::settings"); }

// Walks the text one UTF-8 character at a time with GLib, on a copy so the walk has a terminating
// NUL. The empty string counts as blank, and any invalid byte sequence makes the text not blank.
bool is_blank(std::string_view text) {
    // Unicode white space, as the page may send any.
    std::string copy(text);
    const gchar* p = copy.c_str();
    while (*p != '\0') {
        gunichar c = g_utf8_get_char_validated(p, -1);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
        if (!g_unichar_isspace(c)) return false;
        p = g_utf8_next_char(p);
    }
    return true;
}

// Folders the agent writes into are named by absolute paths; an empty cache
// folder means the default one, as an empty endpoint means the built-in
// one, and an empty custom proxy folder names none.
util::Status check_folders(AppSettings& settings) {
    // An empty cache folder is replaced by the default before the check, so the saved settings
    // carry the actual folder.
    if (settings.cache_directory.empty()) settings.cache_directory = config::settings::default_cache_directory();
    if (auto absolute = util::paths::require_absolute(settings.cache_directory.string(), "Cache directory"); !absolute) {
        return absolute;
    }
    // A custom proxy folder that is absent or empty passes unchecked.
    if (settings.custom_proxy_folder && !settings.custom_proxy_folder->empty()) {
        return util::paths::require_absolute(settings.custom_proxy_folder->string(), "Custom proxy folder");
    }
    return {};
}

}  // namespace

// Example: blank text gives the built-in endpoint, and text ending in two slashes loses both. A
// lone slash becomes empty and then fails the web-address check in save_settings.
std::string normalize_endpoint(std::string_view endpoint) {
    if (is_blank(endpoint)) return std::string(config::settings::kDefaultApiEndpoint);
    std::string out(endpoint);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

AppSettings get_settings(state::AppState& state) {
    // Works on a copy, so normalizing the endpoint for the page leaves the shared settings as they
    // are.
    AppSettings copy = state.settings->snapshot();
    copy.api_endpoint = normalize_endpoint(copy.api_endpoint);
    logger()->debug("get_settings: show_debug_logs={}", copy.show_debug_logs);
    return copy;
}

util::Status save_settings(state::AppState& state, AppSettings settings) {
    logger()->info("Saving settings: show_debug_logs={}", settings.show_debug_logs);
    settings.api_endpoint = normalize_endpoint(settings.api_endpoint);
    // The endpoint receives the bearer and refresh tokens: only a web address will do.
    if (!http::parse_url(settings.api_endpoint)) {
        return util::fail("Invalid API endpoint {}: only http:// and https:// addresses can be used",
                          util::debug::quoted(util::text::capped(settings.api_endpoint)));
    }
    if (auto folders = check_folders(settings); !folders) return folders;
    // Settings before database; both are held so that a token refreshed
    // meanwhile cannot slip between the write and the replacement.
    auto shared = state.settings->lock();
    // The page's copy never sets the token. The one in the shared settings is kept.
    settings.api_key = shared->api_key;
    {
        // The database is written first, and the shared settings are replaced only after that
        // succeeds. A failure leaves both as they were.
        auto db = state.db->lock();
        if (auto saved = db->save_settings(settings); !saved) {
            return util::fail(saved.error().context("Failed to save settings"));
        }
    }
    *shared = std::move(settings);
    logger()->info("Settings saved");
    return {};
}

util::Status save_last_used_project(state::AppState& state, std::string project_id) {
    auto saved = store::update_settings(*state.settings, *state.db,
                                        [&](AppSettings& settings) { settings.last_used_project_id = project_id; });
    if (!saved) return util::fail(saved.error().context("Failed to save settings"));
    logger()->info("Saved last used project: {}", project_id);
    return {};
}

// The number is the max_concurrent limit: 2, 3 and 2 for the hardware encoders and 1 for software.
// Software is also the answer for None and for any other value.
HardwareEncoderInfo hardware_encoder_info(HardwareEncoder encoder) {
    switch (encoder) {
        case HardwareEncoder::Nvenc: return {encoder, "NVIDIA NVENC (5-10x faster)", 2};
        case HardwareEncoder::Qsv: return {encoder, "Intel Quick Sync (3-5x faster)", 3};
        case HardwareEncoder::VideoToolbox: return {encoder, "Apple VideoToolbox (3-6x faster)", 2};
        case HardwareEncoder::None: break;
    }
    return {HardwareEncoder::None, "Software encoding (libx264)", 1};
}

nlohmann::ordered_json to_json(const HardwareEncoderInfo& info) {
    nlohmann::ordered_json out;
    out["encoder"] = config::settings::to_text(info.encoder);
    out["description"] = info.description;
    out["max_concurrent"] = info.max_concurrent;
    return out;
}

HardwareEncoderInfo detect_hardware_encoder_cmd(const base::AppHandle* app) {
    HardwareEncoder encoder = HardwareEncoder::None;
    // NVENC is tried first and the first working encoder wins. Quick Sync is never probed, so
    // detection answers only Nvenc, VideoToolbox or software.
    if (ffmpeg::encoder::encoder_works("h264_nvenc", app)) {
        encoder = HardwareEncoder::Nvenc;
    } else if (ffmpeg::encoder::encoder_works("h264_videotoolbox", app)) {
        encoder = HardwareEncoder::VideoToolbox;
    }
    return hardware_encoder_info(encoder);
}

}  // namespace commands::settings
