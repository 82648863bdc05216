/*
 * Matches media search items against a file's names: check_matches answers the duplicate check,
 * and find_proxy_match picks the item a full-resolution file belongs to. Both walk the items in
 * reply order, skip items without a filename and return on the first hit. to_json writes a
 * ProxyMatchResult.
 */
#include "upload/matching.h"

#include <filesystem>

#include "json/writer.h"
#include "records/job.h"
#include "records/proxy_name.h"
#include "util/debug_text.h"
#include "util/log.h"
#include "util/text.h"

namespace upload::multipart {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::upload::multipart"); }

// A name's stem, or the name itself when it has none.
std::string stem_or_whole(std::string_view name) {
    return util::text::file_stem(std::filesystem::path(name)).value_or(std::string(name));
}

ProxyMatchResult matched(const MediaItem& item) {
    // A found item sets has_match, carries the item's id and name, and turns offer_create_proxy
    // off.
    return ProxyMatchResult{true, item.id, item.filename, false};
}

}  // namespace

nlohmann::ordered_json to_json(const ProxyMatchResult& result) {
    nlohmann::ordered_json out;
    out["has_match"] = result.has_match;
    out["proxy_media_id"] = json::optional(result.proxy_media_id);
    out["proxy_filename"] = json::optional(result.proxy_filename);
    out["offer_create_proxy"] = result.offer_create_proxy;
    return out;
}

std::optional<std::string> check_matches(const std::vector<MediaItem>& items, std::string_view source_name,
                                         std::string_view proxy_name, std::string_view upload_name) {
    // The source stem is computed once and compared with every item.
    const std::string base = stem_or_whole(source_name);
    for (const auto& item : items) {
        if (!item.filename) continue;
        const std::string& filename = *item.filename;
        // Within each item the exact names are tried before the stem rule, and the loop returns at
        // the first item that meets either. With stems clip and clip_proxy, the item
        // clip_proxy.mp4 matches the source clip.mov by the stem rule.
        if (filename == upload_name || filename == proxy_name) {
            logger()->info("Duplicate found (exact match): {}", filename);
            return filename;
        }
        const std::string stem = stem_or_whole(filename);
        if (records::proxy_name::without_suffix(stem) == base) {
            logger()->info("Duplicate found (base name match): {} matches {}", filename, base);
            return filename;
        }
    }
    return std::nullopt;
}

// Two full passes: a proxy anywhere in the list beats a plain item of the same base that comes
// earlier. With no hit, the default result has has_match false and offer_create_proxy true.
ProxyMatchResult find_proxy_match(const std::vector<MediaItem>& items, std::string_view base_name) {
    for (const auto& item : items) {
        if (!item.filename || records::proxy_name::base_name(*item.filename) != base_name) continue;
        if (!records::proxy_name::is_proxy(*item.filename)) continue;
        logger()->info("Found matching proxy for base '{}': {} (id: {})", base_name, *item.filename,
                       util::debug::optional(item.id));
        return matched(item);
    }
    for (const auto& item : items) {
        if (!item.filename || records::proxy_name::base_name(*item.filename) != base_name) continue;
        logger()->info("Found matching media for base '{}': {} (id: {})", base_name, *item.filename,
                       util::debug::optional(item.id));
        return matched(item);
    }
    logger()->info("No matching media found for base name: {}", base_name);
    return ProxyMatchResult{};
}

}  // namespace upload::multipart
