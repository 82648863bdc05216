#include "upload/proxy_match.h"

#include <chrono>

#include <fmt/format.h>

#include "http/url.h"
#include "json/reader.h"
#include "records/job.h"
#include "records/proxy_name.h"
#include "util/debug_text.h"
#include "util/log.h"

namespace upload::multipart {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::upload::multipart"); }

// A search that failed says nothing about the project's media: answering
// "no match" would offer a second proxy of a file that may have one.
util::Error search_failed(const http::Response& reply) {
    return util::Error::service(reply.status, fmt::format("Failed to check proxy match: {}", reply.status_text()));
}

// Only the service's shape, a "data" list, says which items there are: any
// other body is a failed search.
util::Result<std::vector<MediaItem>> read_items(const http::Response& reply) {
    auto parsed = json::from_text<MediaListResponse>(reply.text());
    if (!parsed) return util::fail(http::decoding_error(parsed.error()).context("Failed to check proxy match"));
    return std::move(parsed->data);
}

}  // namespace

util::Result<ProxyMatchResult> check_proxy_match(std::shared_ptr<service::Refresher> refresher,
                                                 const std::string& api_endpoint, const std::string& token,
                                                 const std::string& filename, const std::string& project_id) {
    auto options = service::SessionOptions::refreshing(std::chrono::seconds(30)).without_cookies();
    options.send_failed_prefix = "";
    options.refresh_failed_message = "Authentication expired. Please sign in again.";
    service::Session session(std::move(refresher), api_endpoint, token, std::move(options));
    std::string base = records::proxy_name::base_name(filename);
    logger()->info("Checking proxy match for '{}', base name: '{}'", filename, base);
    // The project id comes from the page: encoded, it stays one path segment.
    std::string url = session.url(
        fmt::format("/api/project/{}/media?search={}", http::percent_encode(project_id), http::percent_encode(base)));
    logger()->info("Searching for media at: {}", url);

    service::Outcome outcome = session.send_request(http::Request::get(url));
    if (outcome.kind != service::Outcome::Kind::Reply) return std::unexpected(session.error_for(outcome));
    const http::Response& reply = outcome.response;
    if (!reply.is_success()) {
        // The repeated search after a renewed token reports nothing itself.
        if (!outcome.refreshed) logger()->warn("Failed to check proxy match: {}", reply.status_text());
        return std::unexpected(search_failed(reply));
    }
    auto items = read_items(reply);
    if (!items) return std::unexpected(items.error());
    if (outcome.refreshed) return find_proxy_match(*items, base);
    logger()->info("Search returned {} media items", items->size());
    for (const auto& item : *items) {
        logger()->info("  - {} (id: {})", util::debug::optional(item.filename), util::debug::optional(item.id));
    }
    return find_proxy_match(*items, base);
}

}  // namespace upload::multipart
