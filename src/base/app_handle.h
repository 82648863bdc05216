#pragma once
// The core's handle to the running application: emit a named event to the
// page, read the configured version, resolve the per-user folders and hand
// an address to the default handler. The desktop shell, the test host and
// tests each provide one.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/paths.h"
#include "util/result.h"

namespace base {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends an event to the page. Never blocks; false when it could not be
    // queued (callers ignore that).
    virtual bool emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

    // The configured version text ("0.1.13").
    virtual std::string version() const { return VANTACLIP_VERSION; }

    // $XDG_DATA_HOME/com.vantaclip.proxy; none when no home is known.
    virtual std::optional<std::filesystem::path> app_data_dir() const {
        auto base = util::paths::user_data_dir();
        if (!base) return std::nullopt;
        return *base / util::paths::kAppIdentifier;
    }

    // The folder of the running executable, where ffmpeg and mediainfo are
    // shipped.
    virtual std::optional<std::filesystem::path> executable_dir() const {
        return util::paths::executable_dir();
    }

    // Opens an address with the default handler.
    virtual util::Status open_url(std::string_view url) {
        return util::fail("No handler to open " + std::string(url));
    }
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace base
