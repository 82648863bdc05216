/*
 * Builds proxy file names from a source's stem and recognises them again. Building keeps the
 * stem's case, matching lower-cases the part before the last dot, and without_suffix strips in
 * exact case.
 */
#include "records/proxy_name.h"

#include <filesystem>

#include <fmt/format.h>

#include "util/text.h"

namespace records::proxy_name {
namespace {

std::string stem_of(std::string_view file_name) {
    return util::text::file_stem(std::filesystem::path(file_name)).value_or("output");
}

std::string_view before_last_dot(std::string_view file_name) {
    if (auto dot = file_name.rfind('.'); dot != std::string_view::npos) return file_name.substr(0, dot);
    return file_name;
}

}  // namespace

std::string for_source(std::string_view file_name) { return fmt::format("{}{}.mp4", stem_of(file_name), kSuffix); }

std::string for_job(std::string_view file_name, std::string_view job_id) {
    // For "clip.mov" and a job id starting "1a2b3c4d", this gives "clip_1a2b3c4d_proxy.mp4"; a
    // shorter id is used whole.
    return fmt::format("{}_{}{}.mp4", stem_of(file_name), job_id.substr(0, 8), kSuffix);
}

bool is_proxy(std::string_view file_name) { return util::text::to_lower(before_last_dot(file_name)).ends_with(kSuffix); }

std::string base_name(std::string_view file_name) {
    // "Clip_Proxy.mp4" and "clip.mov" both give "clip", so the two match.
    std::string lower = util::text::to_lower(before_last_dot(file_name));
    if (lower.ends_with(kSuffix)) lower.resize(lower.size() - kSuffix.size());
    return lower;
}

std::string_view without_suffix(std::string_view stem) {
    // Only one suffix goes: "a_proxy_proxy" becomes "a_proxy", and "A_PROXY" stays as it is.
    if (stem.ends_with(kSuffix)) stem.remove_suffix(kSuffix.size());
    return stem;
}

}  // namespace records::proxy_name
