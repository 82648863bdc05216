/*
 * Fetches share-link media without credentials. Each public function builds its URL from the
 * trimmed base and percent-encoded query values, then hands it to fetch. fetch makes a fresh
 * 30-second client, sends one GET and decodes the JSON. A failure carries either the transport
 * message, the status and body, or a decoding error.
 */
#include "api/shared_media.h"

#include <chrono>

#include "http/client.h"
#include "http/url.h"
#include "util/log.h"

namespace api {

namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::api"); }

// GET of a shared-media URL without credentials, decoded as T. A status
// outside 2xx is logged under the operation's name and fails with
// "Failed to get {what} ({status}): {body}".
template <class T>
util::Result<T> fetch(const std::string& url, std::string_view operation, std::string_view what) {
    // A new client per call, so no client state is shared between share requests.
    http::Client client(http::ClientOptions{.timeout = std::chrono::seconds(30)});
    auto reply = client.send(http::Request::get(url));
    if (!reply) return util::fail(reply.error().message);
    if (!reply->is_success()) {
        std::string body = reply->text();
        logger()->error("{}: Failed with status={}, body={}", operation, reply->status_text(), body);
        return util::fail("Failed to get {} ({}): {}", what, reply->status_text(), body);
    }
    auto parsed = json::from_text<T>(reply->text());
    if (!parsed) return std::unexpected(http::decoding_error(parsed.error()));
    return parsed;
}

}  // namespace

util::Result<std::vector<SharedMediaItem>> get_shared_media(std::string_view base_url, std::string_view share_token) {
    // The token is percent-encoded, so characters such as '&' or '=' stay inside the token
    // parameter.
    std::string url = http::trim_trailing_slashes(base_url) + "/api/media/shared?token=" + http::percent_encode(share_token);
    // The logged URL goes through redact_url because its query carries the share token.
    logger()->info("get_shared_media: Requesting {}", http::redact_url(url));
    auto reply = fetch<SharedMediaResponse>(url, "get_shared_media", "shared media");
    if (!reply) return std::unexpected(reply.error());
    logger()->info("get_shared_media: Got {} items", reply->data.size());
    return std::move(reply->data);
}

util::Result<std::string> get_shared_download_url(std::string_view base_url, std::string_view share_token,
                                                  std::string_view filename, std::string_view download_type) {
    // Token, filename and type are each encoded. A filename holding '&' or '#' therefore cannot
    // start another parameter or cut the query short.
    std::string url = http::trim_trailing_slashes(base_url) +
                      "/api/media/shared/download-url?token=" + http::percent_encode(share_token) +
                      "&filename=" + http::percent_encode(filename) + "&type=" + http::percent_encode(download_type);
    // Only the type and filename are logged; the URL and its token are not.
    logger()->info("get_shared_download_url: Requesting {} URL for {}", download_type, filename);
    auto reply = fetch<SharedDownloadUrlResponse>(url, "get_shared_download_url", "shared download URL");
    if (!reply) return std::unexpected(reply.error());
    logger()->info("get_shared_download_url: Got URL for {}", reply->data.filename);
    // The URL sits inside the response's data object, under download_url.
    return std::move(reply->data.download_url);
}

}  // namespace api
