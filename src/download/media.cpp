/*
 * Turns the service's media records into the page's MediaItem and cleans pasted or service text
 * into a share token or a local file name. api_to_media_item takes the size and the thumbnail from
 * the two unnamed helpers, which try several keys in turn. The other two functions work on strings
 * alone, and no state is shared between calls.
 */
#include "download/media.h"

#include <array>

#include "util/text.h"
#include "util/time.h"

namespace download::media {
namespace {

// The item's size: file_size, else size, else the first whole number from 0
// upwards under "size", "file_size" or "FileSize" of a metadata object.
std::uint64_t size_of(const service_records::ApiMediaItem& item) {
    if (item.file_size) return *item.file_size;
    if (item.size) return *item.size;
    if (item.metadata && item.metadata->is_object()) {
        for (const char* key : std::array{"size", "file_size", "FileSize"}) {
            auto it = item.metadata->find(key);
            if (it == item.metadata->end()) continue;
            // A negative value or a fraction under one key is skipped and the next key is tried:
            // {"size": -1, "FileSize": 2048} gives 2048.
            if (it->is_number_unsigned()) return it->get<std::uint64_t>();
            if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
        }
    }
    return 0;
}

// A thumbnail_url wins; bare thumbnail text is taken as base64 JPEG data, so "abc" becomes
// "data:image/jpeg;base64,abc", while text that is already a data URI passes unchanged.
std::optional<std::string> thumbnail_of(const service_records::ApiMediaItem& item) {
    if (item.thumbnail_url) return item.thumbnail_url;
    if (!item.thumbnail) return std::nullopt;
    if (item.thumbnail->starts_with("data:")) return item.thumbnail;
    return "data:image/jpeg;base64," + *item.thumbnail;
}

}  // namespace

std::optional<records::MediaItem> api_to_media_item(const service_records::ApiMediaItem& item) {
    if (!item.id || !item.filename) return std::nullopt;
    records::MediaItem out;
    out.id = *item.id;
    out.filename = *item.filename;
    out.file_size = size_of(item);
    out.thumbnail_url = thumbnail_of(item);
    std::optional<util::time::Timestamp> created;
    // An absent or unreadable created_at falls back to the current time, so every item has a date.
    if (item.created_at) created = util::time::parse_rfc3339(*item.created_at);
    out.created_at = created.value_or(util::time::now());
    out.media_type = item.type.value_or("unknown");
    out.has_proxy = item.proxy_filename.has_value();
    // An item whose proxy file name equals its file name has only the proxy; with no
    // proxy_filename at all it counts as having its original.
    out.has_original = !(item.proxy_filename && *item.proxy_filename == *item.filename);
    return out;
}

std::string extract_share_token(std::string_view link_or_token) {
    // A pasted link often comes with blanks around it or a "#..." part the
    // service never sees: neither belongs to the token.
    auto text = util::text::trim(link_or_token, util::text::kWhiteSpace);
    // With no "#" the find gives npos and substr keeps the whole text; "?token=ab&x=1#top" becomes
    // "?token=ab&x=1" here and "ab" at the end.
    text = text.substr(0, text.find('#'));
    constexpr std::string_view marker = "token=";
    auto at = text.find(marker);
    if (at == std::string_view::npos) return std::string(text);
    auto rest = text.substr(at + marker.size());
    return std::string(rest.substr(0, rest.find('&')));
}

std::string local_file_name(std::string_view service_name) {
    while (service_name.ends_with('/')) service_name.remove_suffix(1);
    auto slash = service_name.rfind('/');
    std::string name(slash == std::string_view::npos ? service_name : service_name.substr(slash + 1));
    // "." and ".." would name the folder or its parent rather than a file, so they get the fixed
    // name too.
    if (name.empty() || name == "." || name == "..") return "download";
    return util::text::tagged_file_name(util::text::replace_controls(name));
}

}  // namespace download::media
