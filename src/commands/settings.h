#pragma once
// The page's settings commands: read the settings, replace them, remember
// the project picked last, and tell which hardware encoder ffmpeg can use.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "state/app_state.h"
#include "config/settings.h"
#include "util/result.h"

namespace commands::settings {

using config::settings::AppSettings;
using config::settings::HardwareEncoder;

// An endpoint of only white space becomes the built-in default; any other
// loses every trailing "/".
std::string normalize_endpoint(std::string_view endpoint);

AppSettings get_settings(state::AppState& state);

// Replaces the settings with the page's record. The bearer token is the
// core's own: sign-in, account switch, token refresh and sign-out set it,
// and the page only carries it through, so the token held now is kept
// whatever the page sends (a record read before a refresh would otherwise
// put an expired token back). A relative cache directory or custom proxy
// folder is refused ("... is not an absolute path: ...") and nothing is
// stored; an empty cache directory means the default one.
util::Status save_settings(state::AppState& state, AppSettings settings);

util::Status save_last_used_project(state::AppState& state, std::string project_id);

struct HardwareEncoderInfo {
    HardwareEncoder encoder = HardwareEncoder::None;
    std::string description;
    std::uint64_t max_concurrent = 1;
};
nlohmann::ordered_json to_json(const HardwareEncoderInfo& info);
HardwareEncoderInfo hardware_encoder_info(HardwareEncoder encoder);

// Nvenc, else VideoToolbox, else None; never fails.
HardwareEncoderInfo detect_hardware_encoder_cmd(const base::AppHandle* app);

}  // namespace commands::settings
