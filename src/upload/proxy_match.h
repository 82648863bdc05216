#pragma once
// The hi-res proxy match: which media item of a project a full-resolution
// file belongs to, found by searching the project for the file's base name.
#include <memory>
#include <string>

#include "service/session.h"
#include "upload/matching.h"
#include "util/result.h"

namespace upload::multipart {

// Searches the project's media for the base name of `filename` and picks the
// best item with find_proxy_match. Errors: a failed send (the HTTP client's
// text; also a redirect to another origin), a 401 whose refresh failed, an
// HTTP error status and an answer without the service's "data" list ("Failed
// to check proxy match: ..."), so that only a search that worked can lead the
// page to offer a new proxy. A token renewed here
// serves the repeated search only.
util::Result<ProxyMatchResult> check_proxy_match(std::shared_ptr<service::Refresher> refresher,
                                                 const std::string& api_endpoint, const std::string& token,
                                                 const std::string& filename, const std::string& project_id);

}  // namespace upload::multipart
