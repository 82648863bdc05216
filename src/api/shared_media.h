#pragma once
// The media behind a share link. These requests carry no credentials but the
// share token in the query, and go through a client made for the one request
// (30-second time-out). Log lines and errors never show the token.
#include <string>
#include <string_view>
#include <vector>

#include "api/media.h"
#include "util/result.h"

namespace api {

// GET {base}/api/media/shared?token={token}: the shared items.
util::Result<std::vector<SharedMediaItem>> get_shared_media(std::string_view base_url, std::string_view share_token);

// GET {base}/api/media/shared/download-url?token=&filename=&type=: the URL
// from which the shared file can be downloaded.
util::Result<std::string> get_shared_download_url(std::string_view base_url, std::string_view share_token,
                                                  std::string_view filename, std::string_view download_type);

}  // namespace api
