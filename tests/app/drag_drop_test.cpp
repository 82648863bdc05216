// The "drag-drop" event's payload: the dropped paths, and which are folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/drag_drop.h"
#include "temp_dir.h"

namespace {

using nlohmann::ordered_json;

// The symlink to Clips counts as a folder, while the plain file and the missing path appear only
// under paths. The folders key is present only when some folder was dropped, and an empty drop
// gives paths [] alone.
TEST(DragDropPayload, NamesTheDroppedFoldersOnly) {
    test_support::TempDir dir;
    std::filesystem::create_directory(dir / "Clips");
    std::ofstream(dir / "a.mov") << "x";
    std::filesystem::create_directory_symlink(dir / "Clips", dir / "link to Clips");
    const std::string clips = (dir / "Clips").string();
    const std::string link = (dir / "link to Clips").string();
    const std::string file = (dir / "a.mov").string();
    const std::string gone = (dir / "gone.mov").string();

    struct Case {
        std::vector<std::string> paths;
        ordered_json expected;
    };
    const Case cases[] = {
        {{file, gone}, {{"type", "drop"}, {"paths", {file, gone}}}},
        {{file, clips, link},
         {{"type", "drop"}, {"paths", {file, clips, link}}, {"folders", {clips, link}}}},
        {{}, {{"type", "drop"}, {"paths", ordered_json::array()}}},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(app::drag_drop::payload("drop", each.paths), each.expected) << each.expected.dump();
    }
    // The dump fixes the key order, type before paths, for another event name.
    EXPECT_EQ(app::drag_drop::payload("enter", {}).dump(), R"({"type":"enter","paths":[]})");
}

}  // namespace
