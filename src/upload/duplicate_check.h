#pragma once
// Before a proxy is made: does the job's project already hold the file the
// proxy would become? Asked through the service session, with the project's
// media search.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/session.h"
#include "util/result.h"

namespace upload::multipart {

// The names the check derives from the source's file name.
struct DuplicateNames {
    std::string upload_name;  // "{stem}_proxy.mp4"
    std::string base_name;    // the upload name less "_proxy.mp4": the stem
    std::string proxy_name;   // the upload name
    std::string search_term;  // the base name up to its first "." (not encoded)
};
DuplicateNames duplicate_names(std::string_view file_name);

// The file name of the matching media item, none when there is none, or an
// error: the send failure, or the refresh failure's sign-in text after a 401
// that could not be answered with a new token. Any other trouble (an error
// status, an unreadable reply) counts as no duplicate. endpoint is used as
// stored; a new bearer token goes to on_token_refreshed before the repeat.
util::Result<std::optional<std::string>> check_file_exists(
    std::shared_ptr<service::Refresher> refresher, std::string_view endpoint, std::string token,
    std::string_view project_id, std::string_view file_name,
    std::function<void(const std::string&)> on_token_refreshed);

}  // namespace upload::multipart
