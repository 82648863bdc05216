#pragma once
// What the page is shown before anything is queued: the service's media
// records turned into MediaItem, and the share token taken out of a pasted
// link.
#include <optional>
#include <string>
#include <string_view>

#include "download/service_records.h"
#include "records/download_job.h"

namespace download::media {

// The page's record of one project media item; none for an item without id
// or file name.
std::optional<records::MediaItem> api_to_media_item(const service_records::ApiMediaItem& item);

// Blanks around the text and a "#" with all after it are dropped; then the
// text after the first "token=" up to the next "&" (possibly empty), or the
// whole text when it holds no "token=". Nothing is decoded.
std::string extract_share_token(std::string_view link_or_token);

// The local file name for a download, always one safe path component: the
// last non-empty "/"-separated component of the service's name, each
// control character in it (util::text::is_control_character: also the C1
// controls and the bidirectional marks, embeddings, overrides and isolates,
// which make a name read as another extension than it has) replaced by "_",
// "download" in place of a name that is empty, "." or "..", shortened to
// the 255 bytes a file name may have (util::text::tagged_file_name: the
// extension is kept unless it is too long to keep beside the stem).
std::string local_file_name(std::string_view service_name);

}  // namespace download::media
