/*
 * Builds a drag event's JSON, listing under "folders" which of the given paths are directories.
 */
#include "app/drag_drop.h"

#include <filesystem>
#include <system_error>

namespace app::drag_drop {

nlohmann::ordered_json payload(std::string_view type, const std::vector<std::string>& paths) {
    nlohmann::ordered_json event;
    event["type"] = type;
    event["paths"] = paths;
    auto folders = nlohmann::ordered_json::array();
    for (const auto& path : paths) {
        std::error_code ec;
        // The non-throwing overload is used, so a path that cannot be checked simply counts as no
        // folder.
        if (std::filesystem::is_directory(path, ec)) folders.push_back(path);
    }
    if (!folders.empty()) event["folders"] = std::move(folders);
    return event;
}

}  // namespace app::drag_drop
