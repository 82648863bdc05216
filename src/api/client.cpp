/*
 * Implements the API client's request path. make_request builds one bearer-authenticated request
 * from the current token. request_with_retry sends it and, on a 401, goes through refresh_token
 * and do_refresh before repeating it once. The token and the refreshing flag sit in
 * shared_ptr-held state behind shared mutexes, so copies of an ApiClient share one token, one flag
 * and one HTTP client. do_refresh stores any rotated refresh token before it checks the status,
 * and replaces the access token only after a successful decode. get_download_url and
 * get_project_media are GETs over request_with_retry that decode JSON bodies.
 */
#include "api/client.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "api/refresh.h"
#include "auth/token_store.h"
#include "http/url.h"
#include "util/log.h"

namespace api {

namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::api"); }

// This is the failure message in two cases: a 401 from the refresh endpoint itself, and a refresh
// that yields NotRefreshed. Callers see one message for both.
constexpr std::string_view kSignInAgain = "Token refresh failed - please sign in again";

http::ClientOptions api_client_options() {
    http::ClientOptions options;
    options.timeout = std::chrono::seconds(300);
    options.cookie_store = true;
    return options;
}

// Parses the reply text as T. A JSON failure becomes the HTTP layer's decoding error, not a plain
// failure message.
template <class T>
util::Result<T> decode(const http::Response& reply) {
    auto parsed = json::from_text<T>(reply.text());
    if (!parsed) return std::unexpected(http::decoding_error(parsed.error()));
    return parsed;
}

}  // namespace

ApiClient::ApiClient(std::string_view base_url, std::string token)
    : base_url_(http::trim_trailing_slashes(base_url)),
      client_(std::make_shared<http::Client>(api_client_options())),
      token_(std::make_shared<TokenState>()),
      is_refreshing_(std::make_shared<RefreshFlag>()) {
    token_->token = std::move(token);
}

// Copies the token under a shared lock, so a do_refresh holding the unique lock cannot change it
// halfway through the read.
std::string ApiClient::token() const {
    std::shared_lock lock(token_->mutex);
    return token_->token;
}

// url is already absolute. A transport failure becomes a failure carrying its message. Any HTTP
// status, 401 included, comes back as a response for the caller to judge.
util::Result<http::Response> ApiClient::make_request(std::string_view method, const std::string& url,
                                                     const std::optional<nlohmann::ordered_json>& body) const {
    http::Request request;
    request.method = std::string(method);
    request.url = url;
    // The token is read on each call, so the repeat after a refresh carries the new token.
    request.bearer(token());
    if (body) request.json(*body);
    auto reply = client_->send(request);
    if (!reply) return util::fail(reply.error().message);
    return std::move(*reply);
}

util::Result<http::Response> ApiClient::request_with_retry(std::string_view method, std::string_view path,
                                                           const std::optional<nlohmann::ordered_json>& body) const {
    std::string url = base_url_ + std::string(path);
    auto reply = make_request(method, url, body);
    // Only a 401 takes the refresh path; transport errors and every other status return as they
    // are.
    if (!reply || reply->status != 401) return reply;
    // A 401 on the refresh endpoint ends here rather than starting another refresh from inside a
    // refresh.
    if (path.find("/auth/refresh") != std::string_view::npos) return util::fail(std::string(kSignInAgain));

    logger()->info("Got 401, attempting token refresh...");
    auto refreshed = refresh_token();
    // Transport and decode errors from the refresh pass through. NotRefreshed (no stored refresh
    // token, or a non-2xx answer) becomes the sign-in-again failure.
    if (!refreshed) return std::unexpected(refreshed.error());
    if (*refreshed == RefreshOutcome::NotRefreshed) return util::fail(std::string(kSignInAgain));
    logger()->info("Token refreshed, retrying request...");
    // The repeat's result is returned whatever its status, so a second 401 does not refresh again.
    return make_request(method, url, body);
}

util::Result<http::Response> ApiClient::get(std::string_view path) const {
    return request_with_retry("GET", path, std::nullopt);
}

// The flag is read under a shared lock and set under a unique one. do_refresh runs outside both
// locks, so the network exchange never holds the mutex.
util::Result<RefreshOutcome> ApiClient::refresh_token() const {
    bool busy = false;
    {
        std::shared_lock lock(is_refreshing_->mutex);
        busy = is_refreshing_->refreshing;
    }
    if (busy) {
        // Another task of this client is renewing the token; its result (or
        // the old token) is what the repeat will carry.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return RefreshOutcome::Refreshed;
    }
    {
        std::unique_lock lock(is_refreshing_->mutex);
        is_refreshing_->refreshing = true;
    }
    auto outcome = do_refresh();
    {
        std::unique_lock lock(is_refreshing_->mutex);
        // Cleared on every outcome. If it stayed set, every later call would only sleep and report
        // Refreshed.
        is_refreshing_->refreshing = false;
    }
    return outcome;
}

util::Result<RefreshOutcome> ApiClient::do_refresh() const {
    logger()->info("Calling refresh endpoint: {}/api/auth/refresh", base_url_);
    // A missing refresh token is NotRefreshed, not an error, so request_with_retry reports the
    // sign-in-again message.
    auto refresh_token = auth::get_refresh_token();
    if (!refresh_token) {
        logger()->error("No refresh token found for ApiClient refresh");
        return RefreshOutcome::NotRefreshed;
    }
    auto reply = client_->send(refresh_request(base_url_, *refresh_token));
    if (!reply) return util::fail(reply.error().message);

    // Rotated tokens are stored before the status is checked, so a rotation is kept even when the
    // refresh is refused. A failure to store is ignored.
    for (const auto& rotated : auth::rotated_refresh_tokens(reply->headers)) {
        (void)auth::store_refresh_token(rotated);
        logger()->info("Refresh token rotated and stored (ApiClient)");
    }

    if (!reply->is_success()) {
        logger()->error("Token refresh failed ({}): {}", reply->status_text(), reply->text());
        return RefreshOutcome::NotRefreshed;
    }
    // A body that does not decode returns its error and leaves the old access token in place.
    auto parsed = decode<RefreshResponse>(*reply);
    if (!parsed) return std::unexpected(parsed.error());
    {
        std::unique_lock lock(token_->mutex);
        token_->token = std::move(parsed->token);
    }
    logger()->info("Token refreshed successfully (ApiClient)");
    return RefreshOutcome::Refreshed;
}

util::Result<std::string> ApiClient::get_download_url(std::string_view project_id, std::string_view media_id,
                                                      std::string_view download_type) const {
    // Ids travel percent-encoded: whatever they hold, they stay one path
    // segment or one query value.
    std::string path = "/api/project/" + http::percent_encode(project_id) + "/media/" + http::percent_encode(media_id) +
                       "/download-url?type=" + http::percent_encode(download_type);
    logger()->info("get_download_url: Requesting URL: {}{}", base_url_, path);
    // get goes through request_with_retry, so a 401 here may refresh once and repeat.
    auto reply = get(path);
    if (!reply) return std::unexpected(reply.error());
    logger()->info("get_download_url: Response status: {}", reply->status_text());
    if (!reply->is_success()) {
        std::string body = reply->text();
        logger()->error("get_download_url: Failed with status={}, body={}", reply->status_text(), body);
        // A non-2xx reply fails with both the status text and the whole body, which is also logged
        // above.
        return util::fail("Failed to get download URL ({}): {}", reply->status_text(), body);
    }
    auto parsed = decode<DownloadUrlApiResponse>(*reply);
    if (!parsed) return std::unexpected(parsed.error());
    logger()->info("get_download_url: Got URL for {} (type={})", parsed->filename, parsed->type);
    return std::move(parsed->url);
}

util::Result<std::vector<ApiMediaItem>> ApiClient::get_project_media(std::string_view project_id) const {
    auto reply = get("/api/project/" + http::percent_encode(project_id) + "/media?per_page=1000&thumbnail=true");
    if (!reply) return std::unexpected(reply.error());
    if (!reply->is_success()) {
        return util::fail("Failed to get project media ({}): {}", reply->status_text(), reply->text());
    }
    // Only the list's data array is returned to the caller.
    auto parsed = decode<MediaListResponse>(*reply);
    if (!parsed) return std::unexpected(parsed.error());
    return std::move(parsed->data);
}

}  // namespace api
