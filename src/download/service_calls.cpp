/*
 * Each call builds its own Session, with options chosen by whether the call is signed in or made
 * with a share token. It formats a percent-encoded path, sends one GET through the shared get
 * helper and unwraps the decoded record to the one field the caller needs. Errors come back as the
 * session's error text. The two download-URL calls take a stop predicate into the session options,
 * so a pause or quit cancels the request. Nothing is kept between calls.
 */
#include "download/service_calls.h"

#include <chrono>

#include <fmt/format.h>

#include "http/url.h"
#include "util/log.h"

namespace download::service_calls {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::api"); }

// The project calls keep what the service client of the downloads always
// had: a long time-out for large media lists, a cookie store, one refresh on
// a 401, and "{context} ({status}): {body}" for a refused status.
service::SessionOptions project_options(std::string status_context) {
    // The five-minute time-out leaves room for a list of up to 1,000 items with thumbnails.
    auto options = service::SessionOptions::refreshing(std::chrono::seconds(300)).status_and_body(std::move(status_context));
    options.send_failed_prefix = "";
    options.refresh_failed_message = "Token refresh failed - please sign in again";
    return options;
}

// Share links carry no credentials: no bearer, no cookies, no refresh.
service::SessionOptions shared_options(std::string status_context) {
    // Shared calls get a 30-second time-out and send no bearer token, so a 401 is reported rather
    // than refreshed.
    return service::SessionOptions::without_credentials(std::chrono::seconds(30))
        .status_and_body(std::move(status_context));
}

// One GET through the session: the decoded 2xx body, or the error text the
// session's options give; a refused status is logged under the operation.
template <class T>
util::Result<T> get(const service::Session& session, const std::string& path, std::string_view operation,
                    bool log_status = false) {
    auto outcome = session.send("GET", path);
    // Only a reply has a status to log; other outcomes skip the logging and fail at the ok() check
    // below.
    if (outcome.kind == service::Outcome::Kind::Reply) {
        if (log_status) logger()->info("{}: Response status: {}", operation, outcome.response.status_text());
        if (!outcome.response.is_success()) {
            logger()->error("{}: Failed with status={}, body={}", operation, outcome.response.status_text(),
                            outcome.response.text());
        }
    }
    // The session's options decide the error text, so project and shared calls word the same
    // failure differently.
    if (!outcome.ok()) return std::unexpected(session.error_for(outcome));
    // A 2xx body that does not match the record still fails here, as an unreadable reply.
    return service::Session::decode<T>(outcome.response);
}

}  // namespace

util::Result<std::string> get_download_url(const SignedIn& account, std::string_view project_id,
                                           std::string_view media_id, std::string_view download_type,
                                           StopRequested stop_requested) {
    auto options = project_options("Failed to get download URL");
    options.stop_requested = std::move(stop_requested);
    service::Session session(account.refresher, account.endpoint, account.token, std::move(options));
    // Each id and the type are percent-encoded on their own, so a "/" or "?" inside a value cannot
    // change the path or add query keys.
    std::string path = fmt::format("/api/project/{}/media/{}/download-url?type={}", http::percent_encode(project_id),
                                   http::percent_encode(media_id), http::percent_encode(download_type));
    // This path holds no credentials, since the token travels in the session, so the whole URL can
    // be logged.
    logger()->info("get_download_url: Requesting URL: {}", session.url(path));
    auto answer = get<service_records::DownloadUrlApiResponse>(session, path, "get_download_url", true);
    if (!answer) return std::unexpected(answer.error());
    // The filename and type of the answer are only logged; the caller gets the URL alone.
    logger()->info("get_download_url: Got URL for {} (type={})", answer->filename, answer->type);
    return std::move(answer->url);
}

util::Result<std::vector<service_records::ApiMediaItem>> get_project_media(const SignedIn& account, std::string_view project_id) {
    service::Session session(account.refresher, account.endpoint, account.token,
                             project_options("Failed to get project media"));
    // There is one request and no paging, so a project with more items shows only what this first
    // page holds.
    std::string path = fmt::format("/api/project/{}/media?per_page=1000&thumbnail=true", http::percent_encode(project_id));
    auto answer = get<service_records::MediaListResponse>(session, path, "get_project_media");
    if (!answer) return std::unexpected(answer.error());
    return std::move(answer->data);
}

util::Result<std::vector<service_records::SharedMediaItem>> get_shared_media(const Shared& service,
                                                                 std::string_view share_token) {
    service::Session session(service.refresher, service.endpoint, "", shared_options("Failed to get shared media"));
    std::string path = "/api/media/shared?token=" + http::percent_encode(share_token);
    // The share token sits in the query, so the URL is logged only after redaction.
    logger()->info("get_shared_media: Requesting {}", http::redact_url(session.url(path)));
    auto answer = get<service_records::SharedMediaResponse>(session, path, "get_shared_media");
    if (!answer) return std::unexpected(answer.error());
    logger()->info("get_shared_media: Got {} items", answer->data.size());
    return std::move(answer->data);
}

util::Result<std::string> get_shared_download_url(const Shared& service, std::string_view share_token,
                                                  std::string_view filename, std::string_view download_type,
                                                  StopRequested stop_requested) {
    auto options = shared_options("Failed to get shared download URL");
    options.stop_requested = std::move(stop_requested);
    service::Session session(service.refresher, service.endpoint, "", std::move(options));
    std::string path = "/api/media/shared/download-url?token=" + http::percent_encode(share_token) +
                       "&filename=" + http::percent_encode(filename) + "&type=" + http::percent_encode(download_type);
    // Only the type and the file name are logged, never the token.
    logger()->info("get_shared_download_url: Requesting {} URL for {}", download_type, filename);
    auto answer = get<service_records::SharedDownloadUrlResponse>(session, path, "get_shared_download_url");
    if (!answer) return std::unexpected(answer.error());
    logger()->info("get_shared_download_url: Got URL for {}", answer->data.filename);
    return std::move(answer->data.download_url);
}

}  // namespace download::service_calls
