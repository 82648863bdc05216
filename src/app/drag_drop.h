#pragma once
// The "drag-drop" event the shells send the page while files are dragged
// over the window: {"type", "paths"} and, on a drop of folders, "folders".
// The page learns of the disk only what the user dropped: which of those
// paths are folders, so it can say why they were not queued and that
// Select Folder adds the videos in one.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app::drag_drop {

// "type" ("enter", "over", "drop", "leave", "cancel"), the dropped paths, and
// "folders": those of them that are folders (a link to one counts), only
// when there is one.
nlohmann::ordered_json payload(std::string_view type, const std::vector<std::string>& paths);

}  // namespace app::drag_drop
