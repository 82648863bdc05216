#pragma once
// Media metadata of a source video as one JSON value in the shape of
// mediainfo's JSON report: mediainfo's own report when it works, otherwise a
// small report of the same shape built from ffmpeg's stream banner.
#include <chrono>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "util/result.h"

namespace metadata {

inline constexpr std::chrono::milliseconds kMediainfoTimeLimit = std::chrono::seconds(30);

// mediainfo first (beside the executable, stopped after `mediainfo_limit`),
// then the ffmpeg fall-back. Fails only with "All metadata extraction methods
// failed"; the reasons go to the log. Blocks the calling thread.
util::Result<nlohmann::json> extract_metadata(const std::filesystem::path& source, const base::AppHandle* app,
                                              std::chrono::milliseconds mediainfo_limit = kMediainfoTimeLimit);

// The mediainfo attempt alone: its parsed report, or why it failed.
util::Result<nlohmann::json> mediainfo_report(const std::filesystem::path& source, const base::AppHandle* app,
                                              std::chrono::milliseconds limit);

// The fall-back alone: runs ffmpeg over the file and reads its banner.
util::Result<nlohmann::json> ffmpeg_report(const std::filesystem::path& source, const base::AppHandle* app);

// The fall-back report from ffmpeg's standard error text: General, then
// Video when a video stream is listed, then one Audio per audio stream of the
// input (the description of ffmpeg's own output is not read).
nlohmann::json report_from_ffmpeg_banner(std::string_view text);

}  // namespace metadata
