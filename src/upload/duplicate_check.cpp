#include "upload/duplicate_check.h"

#include <filesystem>

#include "ffmpeg/encoder.h"
#include "http/url.h"
#include "records/proxy_name.h"
#include "upload/matching.h"
#include "upload/messages.h"
#include "util/log.h"
#include "util/text.h"

namespace upload::multipart {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::upload::multipart"); }

}  // namespace

DuplicateNames duplicate_names(std::string_view file_name) {
    DuplicateNames names;
    names.upload_name = records::proxy_name::for_source(file_name);
    names.proxy_name = names.upload_name;
    // The upload name less "_proxy.mp4": the stem, as for_source takes it.
    names.base_name = util::text::file_stem(std::filesystem::path(file_name)).value_or("output");
    names.search_term = names.base_name.substr(0, names.base_name.find('.'));
    return names;
}

util::Result<std::optional<std::string>> check_file_exists(
    std::shared_ptr<service::Refresher> refresher, std::string_view endpoint, std::string token,
    std::string_view project_id, std::string_view file_name,
    std::function<void(const std::string&)> on_token_refreshed) {
    const DuplicateNames names = duplicate_names(file_name);
    logger()->info("Checking for existing files matching: {} or {}", names.base_name, names.proxy_name);

    service::Session session(std::move(refresher), endpoint, std::move(token),
                             service::SessionOptions::refreshing(std::chrono::seconds(30), std::move(on_token_refreshed)));

    // The endpoint as stored, the project id and the term encoded so neither
    // can change the request's target.
    const std::string url = fmt::format("{}/api/project/{}/media?search={}", endpoint,
                                        http::percent_encode(project_id), http::percent_encode(names.search_term));
    const service::Outcome outcome = session.send_request(http::Request::get(url));
    switch (outcome.kind) {
        case service::Outcome::Kind::SendFailed: return std::unexpected(session.error_for(outcome));
        case service::Outcome::Kind::RefreshFailed:
            logger()->error("Token refresh failed during duplicate check: {}", refresh_failure_text(outcome.refresh_failure));
            return std::unexpected(session.error_for(outcome));
        case service::Outcome::Kind::Reply: break;
    }
    if (!outcome.response.is_success()) {
        // After a renewed token the job goes on without a word.
        if (!outcome.refreshed) logger()->warn("Failed to check for duplicates, proceeding with upload");
        return std::optional<std::string>{};
    }
    auto list = service::Session::decode<MediaListResponse>(outcome.response);
    const std::vector<MediaItem> items = list ? std::move(list->data) : std::vector<MediaItem>{};
    logger()->info("Found {} media items to check for duplicates", items.size());
    // The matcher takes the stem of its source name itself: hand it the file
    // name, so only the real extension is dropped (clip.take2.mov is
    // clip.take2, never clip).
    return check_matches(items, file_name, names.proxy_name, names.upload_name);
}

}  // namespace upload::multipart
