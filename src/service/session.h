#pragma once
// The one way the system talks to the VantaClip service. Every service call
// (account commands, project list, connection test, duplicate check, the
// multipart upload's six calls, project media, download URLs, share links)
// goes through a Session:
//
//   - it holds the endpoint (trailing "/" removed) and the bearer token it was
//     built from, and sends typed requests through one http::Client;
//   - it decodes replies with the one JSON record reader;
//   - it maps send failures, statuses and refresh failures to error texts in
//     one place, worded per caller through SessionOptions;
//   - on HTTP 401 it renews the bearer token through the shared Refresher
//     (one refresh in flight per process: concurrent callers wait for its
//     outcome and use its token or its refusal) and repeats the call once.
//
// What differs between callers (timeouts, whether a refreshed token goes back
// into the settings, the per-upload token holder, the wording of errors) are
// options, never copies of the protocol.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/client.h"
#include "json/reader.h"
#include "util/result.h"
#include "util/stop_signal.h"

namespace auth {
class TokenStore;
}

namespace service {

// Why a refresh gave no new bearer token.
struct RefreshFailure {
    enum class Kind {
        NoRefreshToken,  // nothing stored: sign-in needed
        Refused,         // the service answered a non-2xx status
        SendFailed,      // the refresh request could not be sent / timed out
        Unreadable,      // 2xx with a body that is not {"token": "..."}
    };
    Kind kind = Kind::Refused;
    // The lower description: the HTTP client's text for SendFailed, the
    // decoding error for Unreadable, "{status}: {body}" (body capped) for
    // Refused, empty for NoRefreshToken.
    std::string detail;
    int status = 0;    // Refused only
    std::string body;  // Refused only: the reply's body text (capped)
};

// The refresh request's own limit, whatever the limit of the call that ran
// into the 401 (an upload's calls may take 300 s).
inline constexpr std::chrono::milliseconds kRefreshTimeout{std::chrono::seconds(30)};

// The application-wide side of the service access: the refresh-token store,
// the one refresh in flight, and the application's stop signal. Exactly one
// per application; AppState and the managers hold the same shared handle,
// and every session built for the application is built with it (also one
// that never refreshes), so raising its stop gives up every service call in
// flight at once: the sessions' requests and the refresh itself.
class Refresher {
public:
    explicit Refresher(std::shared_ptr<auth::TokenStore> tokens,
                       std::shared_ptr<util::StopSignal> stop = std::make_shared<util::StopSignal>());

    // Renews the bearer token at endpoint (no trailing "/"). `stale_token` is
    // the bearer token the caller's request was refused with: when another
    // caller has already refreshed since that token was current, its new token
    // is answered without a second request (rotating refresh tokens are
    // single-use). When a refresh is running, waits for its outcome, never
    // longer than that refresh may take (reckoned from the token store's
    // limit for reading the refresh token and storing each rotated one, and
    // from its request limit). Rotated refresh tokens (every "refresh_token="
    // Set-Cookie value, any status) are stored before the status is looked
    // at. `timeout` bounds the request.
    std::expected<std::string, RefreshFailure> refresh(std::string_view endpoint, std::string_view stale_token,
                                                       std::chrono::milliseconds timeout = kRefreshTimeout);

    auth::TokenStore& tokens() const { return *tokens_; }
    const std::shared_ptr<auth::TokenStore>& token_store() const { return tokens_; }
    // Raised when the application stops (AppState::stop).
    const std::shared_ptr<util::StopSignal>& stop_signal() const { return stop_; }

    // How many refresh requests this process sent (for tests and benchmarks).
    std::uint64_t refresh_requests_sent() const;

private:
    struct State;
    std::shared_ptr<auth::TokenStore> tokens_;
    std::shared_ptr<util::StopSignal> stop_;
    std::shared_ptr<State> state_;
};

struct SessionOptions {
    // Total time per request (30 s for commands, 300 s for the upload's
    // service calls and media lists, 10 s for small look-ups).
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    bool cookie_store = true;
    // Share links and presigned URLs carry no credentials at all. An empty
    // token sends no Authorization header of its own (a request may carry
    // another), yet a 401 still renews it.
    bool send_bearer = true;
    // Whether a 401 starts a refresh (false: the 401 is answered as is).
    bool refresh_on_401 = true;
    // Called once with the new bearer token after each successful refresh,
    // before the call is repeated: the settings write-back of the commands,
    // the upload's token holder. Absent: the token lives in the session only.
    std::function<void(const std::string&)> on_token_refreshed;
    // Called when a 401 is about to renew the token (before the refresh,
    // which may join one in flight): the caller's log line.
    std::function<void()> on_refresh_started;
    // Asked while a request runs (about once a second and on every piece
    // moved): answering true stops it as an Aborted send failure. Lets a
    // pause end a call that would otherwise wait out its time-out (the
    // application's stop reaches every session through its refresher).
    std::function<bool()> stop_requested;

    // Wording of the errors of call<T>() / call_raw(); send() and
    // send_request() answer the parts unmapped.
    // A send failure: "{send_failed_prefix}{HTTP client description}".
    std::string send_failed_prefix = "Request failed: ";
    // A 401 whose refresh failed.
    std::string refresh_failed_message = "Authentication expired. Please sign in again from Settings.";
    // A non-2xx reply: ServiceText takes the JSON "message" (else "error")
    // string member of the body, else the whole body text (capped);
    // StatusAndBody gives "{status_context} ({status}): {body}".
    enum class StatusErrors { ServiceText, StatusAndBody };
    StatusErrors status_errors = StatusErrors::ServiceText;
    std::string status_context;

    // ---- the presets callers start from ----
    // The signed-in bearer token; a 401 renews it once (a renewed token is
    // handed to `on_token_refreshed` when given). Cookies kept.
    static SessionOptions refreshing(std::chrono::milliseconds timeout,
                                     std::function<void(const std::string&)> on_token_refreshed = {});
    // The signed-in bearer token; a 401 is answered as it is. No cookies.
    static SessionOptions bearer_only(std::chrono::milliseconds timeout);
    // No credentials at all (sign-in, version check, share links): no bearer,
    // no cookies, no refresh; a send failure reads as the client's text.
    static SessionOptions without_credentials(std::chrono::milliseconds timeout);

    // A refused status reads "{context} ({status}): {body}".
    SessionOptions status_and_body(std::string context) && {
        status_errors = StatusErrors::StatusAndBody;
        status_context = std::move(context);
        return std::move(*this);
    }
    SessionOptions without_cookies() && {
        cookie_store = false;
        return std::move(*this);
    }
};

// What one call ended with, before any wording: the reply (any status, after
// at most one refresh and one repeat), or why there is none.
struct Outcome {
    enum class Kind { Reply, SendFailed, RefreshFailed };
    Kind kind = Kind::Reply;
    http::Response response;         // Kind::Reply
    http::SendError send_error;      // Kind::SendFailed
    RefreshFailure refresh_failure;  // Kind::RefreshFailed
    bool refreshed = false;          // a refresh happened during the call

    bool ok() const { return kind == Kind::Reply && response.is_success(); }
};

class Session {
public:
    // endpoint: the service base URL as stored (every trailing "/" removed
    // here). refresher: the application's, which renews the token on a 401
    // (as the options allow) and whose stop signal gives up the session's
    // requests; null only outside an application (then nothing stops them
    // but stop_requested, and options.refresh_on_401 must be false).
    // A call given up by the stop, also while its 401 renews the token,
    // ends as an Aborted send failure (kind cancelled): never as a refused
    // sign-in, so nothing takes the stored session for expired.
    Session(std::shared_ptr<Refresher> refresher, std::string_view endpoint, std::string token,
            SessionOptions options = {});

    const std::string& base_url() const { return base_url_; }
    std::string token() const;
    const SessionOptions& options() const { return options_; }
    const http::Client& client() const { return *client_; }

    // base_url + path (path starts with "/"; ids inside it must already be
    // percent-encoded with http::percent_encode).
    std::string url(std::string_view path) const;

    // One request with the bearer token (when send_bearer), refresh on 401 and
    // one repeat; the outcome unworded. The request's URL may be absolute.
    // With send_bearer a redirect to another origin fails the request (a
    // SendFailed outcome): an answer from there is not the service's.
    Outcome send_request(http::Request request) const;
    Outcome send(std::string_view method, std::string_view path,
                 const std::optional<nlohmann::ordered_json>& body = std::nullopt) const;

    // send() worded with the options: a 2xx reply, or the error text.
    util::Result<http::Response> call_raw(std::string_view method, std::string_view path,
                                          const std::optional<nlohmann::ordered_json>& body = std::nullopt) const;

    // call_raw() and the 2xx body decoded as T with the one record reader
    // (failure: http::decoding_error).
    template <class T>
    util::Result<T> call(std::string_view method, std::string_view path,
                         const std::optional<nlohmann::ordered_json>& body = std::nullopt) const {
        auto reply = call_raw(method, path, body);
        if (!reply) return std::unexpected(reply.error());
        return decode<T>(*reply);
    }

    template <class T>
    static util::Result<T> decode(const http::Response& reply) {
        auto parsed = json::from_text<T>(reply.text());
        if (!parsed) return std::unexpected(http::decoding_error(parsed.error()));
        return parsed;
    }

    // The error text the options give for an outcome that is not ok().
    util::Error error_for(const Outcome& outcome) const;

private:
    struct TokenState;
    std::shared_ptr<Refresher> refresher_;
    std::string base_url_;
    SessionOptions options_;
    std::shared_ptr<http::Client> client_;
    std::shared_ptr<TokenState> token_;
};

// A failing HTTP status as an error: kind not_found for 404, else
// service_status; `status` is set either way.
util::Error status_error(int status, std::string text);

// The service's error text of a non-2xx reply: the JSON "message" member when
// it is a string (else, when "message" is absent, an "error" string member),
// otherwise the whole body text; capped for display.
std::string service_error_text(const http::Response& reply);

}  // namespace service
