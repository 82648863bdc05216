#include "service/session.h"

#include <algorithm>
#include <set>
#include <shared_mutex>

#include "service/refresh.h"
#include "auth/token_store.h"
#include "http/url.h"
#include "util/log.h"
#include "util/text.h"

namespace service {

namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::service"); }

// A token obtained this recently is handed to a caller whose request was
// refused with an older token, instead of spending the single-use refresh
// token on a second exchange.
constexpr auto kReuseWindow = std::chrono::seconds(30);

std::string_view method_of(const http::Request& request) { return request.method; }

}  // namespace

// ---- Refresher -----------------------------------------------------------

struct Refresher::State {
    std::mutex mutex;
    std::condition_variable done;
    bool in_flight = false;
    // Bumped when a refresh ends; waiters compare it with the value they saw.
    std::uint64_t generation = 0;
    std::string endpoint;  // of the last refresh
    std::expected<std::string, RefreshFailure> outcome = std::unexpected(RefreshFailure{});
    std::chrono::steady_clock::time_point finished_at;
    // When the running refresh must have ended, from the limits of what it
    // still has to do (see expect_end_within); moved on as it goes.
    std::chrono::steady_clock::time_point in_flight_until;
    std::uint64_t requests_sent = 0;
    // The bearer tokens the running refresh replaces (its starter's and its
    // joiners'), then those the last one replaced: only a caller refused
    // with one of these takes the last outcome without a request. A caller
    // holding any other token (a sign-in since, another account) refreshes.
    std::set<std::string> replacing;
    std::set<std::string> replaced;

    // The running refresh has at most `rest` left to go; its joiners wait
    // that long, and no longer, for its outcome. Under `mutex`; the caller
    // wakes the joiners so they see the new end.
    void expect_end_within_locked(std::chrono::milliseconds rest) {
        in_flight_until = std::chrono::steady_clock::now() + rest;
    }
};

Refresher::Refresher(std::shared_ptr<auth::TokenStore> tokens, std::shared_ptr<util::StopSignal> stop)
    : tokens_(std::move(tokens)), stop_(std::move(stop)), state_(std::make_shared<State>()) {}

std::uint64_t Refresher::refresh_requests_sent() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests_sent;
}

std::expected<std::string, RefreshFailure> Refresher::refresh(std::string_view endpoint, std::string_view stale_token,
                                                              std::chrono::milliseconds timeout) {
    std::string base = http::trim_trailing_slashes(endpoint);
    std::unique_lock lock(state_->mutex);
    if (state_->in_flight) {
        // Join the refresh that is running: its outcome is ours too. It may
        // move its end on as it goes (one more rotated token to store).
        std::uint64_t seen = state_->generation;
        state_->replacing.emplace(stale_token);
        while (state_->generation == seen) {
            auto until = state_->in_flight_until;
            if (state_->done.wait_until(lock, until) == std::cv_status::timeout && state_->generation == seen &&
                state_->in_flight_until == until) {
                return std::unexpected(RefreshFailure{RefreshFailure::Kind::SendFailed,
                                                      "the token refresh in progress did not end in time", 0});
            }
        }
        if (state_->endpoint == base) return state_->outcome;
    }
    if (state_->generation > 0 && state_->endpoint == base && state_->outcome &&
        state_->replaced.contains(std::string(stale_token)) &&
        std::chrono::steady_clock::now() - state_->finished_at < kReuseWindow) {
        return state_->outcome;
    }
    // What a refresh may take, from the limits it runs under: reading the
    // refresh token, the request, then storing each rotated token; each
    // token-store call is bounded by the secret store's time-out.
    const auto token_store_call = tokens_->call_limit();
    state_->in_flight = true;
    state_->expect_end_within_locked(token_store_call + timeout + token_store_call);
    state_->replacing = {std::string(stale_token)};
    lock.unlock();

    std::expected<std::string, RefreshFailure> outcome = [&]() -> std::expected<std::string, RefreshFailure> {
        // Stopping: not even the secret store is asked (it may prompt).
        if (stop_->raised()) {
            return std::unexpected(RefreshFailure{RefreshFailure::Kind::SendFailed, "the application is stopping", 0});
        }
        auto refresh_token = tokens_->get();
        if (!refresh_token) return std::unexpected(RefreshFailure{RefreshFailure::Kind::NoRefreshToken, "", 0});
        {
            std::lock_guard count(state_->mutex);
            ++state_->requests_sent;
        }
        http::Client client(http::ClientOptions{.timeout = timeout, .cookie_store = false, .stop = stop_});
        auto reply = client.send(refresh_request(base, *refresh_token));
        if (!reply) return std::unexpected(RefreshFailure{RefreshFailure::Kind::SendFailed, reply.error().message, 0});
        // A rotated refresh token counts whatever the status says.
        auto rotated_tokens = auth::rotated_refresh_tokens(reply->headers);
        {
            std::lock_guard rest(state_->mutex);
            state_->expect_end_within_locked(token_store_call *
                                             static_cast<long>(std::max<std::size_t>(1, rotated_tokens.size())));
        }
        state_->done.notify_all();
        for (const auto& rotated : rotated_tokens) tokens_->store(rotated);
        if (!reply->is_success()) {
            std::string body = util::text::capped(reply->text());
            return std::unexpected(
                RefreshFailure{RefreshFailure::Kind::Refused, reply->status_text() + ": " + body, reply->status, body});
        }
        auto parsed = json::from_text<service::RefreshResponse>(reply->text());
        if (!parsed) {
            return std::unexpected(
                RefreshFailure{RefreshFailure::Kind::Unreadable, http::decoding_error(parsed.error()).message, 0});
        }
        return std::move(parsed->token);
    }();

    lock.lock();
    state_->in_flight = false;
    state_->endpoint = base;
    state_->outcome = outcome;
    state_->finished_at = std::chrono::steady_clock::now();
    state_->replaced = std::move(state_->replacing);
    state_->replacing.clear();
    ++state_->generation;
    lock.unlock();
    state_->done.notify_all();
    if (outcome) {
        logger()->info("Bearer token refreshed (length: {} chars)", outcome->size());
    } else {
        logger()->info("Bearer token refresh failed ({})", static_cast<int>(outcome.error().kind));
    }
    return outcome;
}

// ---- SessionOptions ------------------------------------------------------

SessionOptions SessionOptions::refreshing(std::chrono::milliseconds timeout,
                                          std::function<void(const std::string&)> on_token_refreshed) {
    SessionOptions options;
    options.timeout = timeout;
    options.on_token_refreshed = std::move(on_token_refreshed);
    return options;
}

SessionOptions SessionOptions::bearer_only(std::chrono::milliseconds timeout) {
    SessionOptions options;
    options.timeout = timeout;
    options.cookie_store = false;
    options.refresh_on_401 = false;
    return options;
}

SessionOptions SessionOptions::without_credentials(std::chrono::milliseconds timeout) {
    SessionOptions options = bearer_only(timeout);
    options.send_bearer = false;
    options.send_failed_prefix = "";
    return options;
}

// ---- Session -------------------------------------------------------------

struct Session::TokenState {
    mutable std::shared_mutex mutex;
    std::string token;
};

Session::Session(std::shared_ptr<Refresher> refresher, std::string_view endpoint, std::string token,
                 SessionOptions options)
    : refresher_(std::move(refresher)),
      base_url_(http::trim_trailing_slashes(endpoint)),
      options_(std::move(options)),
      client_(std::make_shared<http::Client>(
          http::ClientOptions{.timeout = options_.timeout,
                              .cookie_store = options_.cookie_store,
                              .stop = refresher_ ? refresher_->stop_signal() : nullptr})),
      token_(std::make_shared<TokenState>()) {
    token_->token = std::move(token);
}

std::string Session::token() const {
    std::shared_lock lock(token_->mutex);
    return token_->token;
}

std::string Session::url(std::string_view path) const { return base_url_ + std::string(path); }

Outcome Session::send_request(http::Request request) const {
    // A signed-in call is answered by the service's own origin or not at
    // all: another origin never gets the token, so what it says cannot be
    // the service's answer to this call.
    if (options_.send_bearer) request.redirects_within_origin_only();
    auto attempt = [&](const std::string& token) {
        http::Request copy = request;
        if (options_.send_bearer && !token.empty()) copy.bearer(token);
        if (!options_.stop_requested) return client_->send(copy);
        return client_->send(copy, [this](const http::TransferProgress&) { return !options_.stop_requested(); });
    };
    Outcome outcome;
    std::string used = token();
    auto reply = attempt(used);
    if (reply && reply->status == 401 && options_.send_bearer && options_.refresh_on_401 && refresher_ &&
        request.url.find("/auth/refresh") == std::string::npos) {
        logger()->info("Got 401 on {} {}, refreshing the bearer token", method_of(request), http::redact_url(request.url));
        if (options_.on_refresh_started) options_.on_refresh_started();
        auto fresh = refresher_->refresh(base_url_, used);
        if (!fresh && refresher_->stop_signal()->raised()) {
            // The refresh was given up (or never made): the sign-in is not
            // in doubt, the call is given up.
            outcome.kind = Outcome::Kind::SendFailed;
            outcome.send_error = http::stopped_error(request.url);
            return outcome;
        }
        if (!fresh) {
            outcome.kind = Outcome::Kind::RefreshFailed;
            outcome.refresh_failure = std::move(fresh.error());
            return outcome;
        }
        {
            std::unique_lock lock(token_->mutex);
            token_->token = *fresh;
        }
        outcome.refreshed = true;
        if (options_.on_token_refreshed) options_.on_token_refreshed(*fresh);
        reply = attempt(*fresh);
    }
    if (!reply) {
        outcome.kind = Outcome::Kind::SendFailed;
        outcome.send_error = std::move(reply.error());
        return outcome;
    }
    outcome.kind = Outcome::Kind::Reply;
    outcome.response = std::move(*reply);
    return outcome;
}

Outcome Session::send(std::string_view method, std::string_view path,
                      const std::optional<nlohmann::ordered_json>& body) const {
    http::Request request;
    request.method = std::string(method);
    request.url = url(path);
    if (body) request.json(*body);
    return send_request(std::move(request));
}

util::Error Session::error_for(const Outcome& outcome) const {
    switch (outcome.kind) {
        case Outcome::Kind::SendFailed:
            return outcome.send_error.to_error().reworded(options_.send_failed_prefix + outcome.send_error.message);
        case Outcome::Kind::RefreshFailed:
            return util::Error(util::ErrorKind::auth_expired, options_.refresh_failed_message);
        case Outcome::Kind::Reply:
            break;
    }
    if (options_.status_errors == SessionOptions::StatusErrors::ServiceText) {
        return status_error(outcome.response.status, service_error_text(outcome.response));
    }
    // The body may end up in a job's stored error text: quoted capped here.
    return status_error(outcome.response.status,
                        fmt::format("{} ({}): {}", options_.status_context, outcome.response.status_text(),
                                    util::text::capped(outcome.response.text())));
}

util::Error status_error(int status, std::string text) {
    util::Error error = util::Error::service(status, std::move(text));
    if (status == 404) error.kind = util::ErrorKind::not_found;
    return error;
}

util::Result<http::Response> Session::call_raw(std::string_view method, std::string_view path,
                                               const std::optional<nlohmann::ordered_json>& body) const {
    auto outcome = send(method, path, body);
    if (!outcome.ok()) return std::unexpected(error_for(outcome));
    return std::move(outcome.response);
}

std::string service_error_text(const http::Response& reply) {
    std::string body = reply.text();
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return util::text::capped(body);
    auto member = parsed.find("message");
    if (member == parsed.end()) member = parsed.find("error");
    if (member != parsed.end() && member->is_string()) return util::text::capped(member->get<std::string>());
    return util::text::capped(body);
}

}  // namespace service
