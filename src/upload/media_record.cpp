/*
 * Finds the id of the project's media item whose storage_path equals an upload's object key, using
 * the same media search as the duplicate check.
 */
#include "upload/media_record.h"

#include <fmt/format.h>

#include "http/url.h"
#include "upload/duplicate_check.h"
#include "upload/matching.h"
#include "util/log.h"

namespace upload::multipart {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::upload::multipart"); }

}  // namespace

util::Result<std::optional<std::string>> find_media_record(const service::Session& session,
                                                           std::string_view project_id, std::string_view file_name,
                                                           std::string_view object_key) {
    // Both the project id and the search term are percent-encoded, so neither can change the path
    // or the query.
    const std::string path =
        fmt::format("/api/project/{}/media?search={}", http::percent_encode(project_id),
                    http::percent_encode(duplicate_names(file_name).search_term));
    const service::Outcome outcome = session.send("GET", path);
    // Only a send failure or a refused refresh is an error; a refused search or an unreadable
    // reply falls through to none.
    if (outcome.kind != service::Outcome::Kind::Reply) return std::unexpected(session.error_for(outcome));
    if (!outcome.response.is_success()) {
        logger()->warn("Could not look for the media record of {}: {}", object_key, outcome.response.status_text());
        return std::optional<std::string>();
    }
    auto list = service::Session::decode<MediaListResponse>(outcome.response);
    if (!list) {
        logger()->warn("Could not look for the media record of {}: {}", object_key, list.error().message);
        return std::optional<std::string>();
    }
    for (const auto& item : list->data) {
        // An item without storage_path never matches, since an empty optional compares unequal to
        // any key; an empty id is also skipped, and the first match wins.
        if (item.id && !item.id->empty() && item.storage_path == object_key) return item.id;
    }
    return std::optional<std::string>();
}

}  // namespace upload::multipart
