/*
 * Tests whether an address answers as the service with a given key or token, and compares this
 * build's version against the service's minimum. test_api_connection may renew an expiring token
 * before sending. It then sends GET /api/auth through a service::Session that may renew the token
 * again after a 401, and maps the outcome to a status text. check_agent_version asks
 * /api/agent/version without credentials. Both reduce the minimum version to update_required
 * through version_lower.
 */
#include "commands/connection.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <vector>

#include "auth/jwt.h"
#include "commands/account_session.h"
#include "http/client.h"
#include "service/session.h"
#include "http/url.h"
#include "json/reader.h"
#include "json/writer.h"
#include "util/log.h"

namespace commands::connection {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::commands::settings"); }

// A bearer token with fewer than this many seconds left is renewed before the test is sent.
constexpr std::int64_t kRefreshThresholdSeconds = 300;

// These hold only the fields read here: the /api/auth reply as {"data": {"min_agent_version":
// ...}} and the version reply as {"data": {"min_version": ...}}, each level optional.
struct AuthResponseData {
    std::optional<std::string> min_agent_version;
};
struct AuthResponse {
    std::optional<AuthResponseData> data;
};
struct VersionData {
    std::optional<std::string> min_version;
};
struct VersionResponse {
    std::optional<VersionData> data;
};

}  // namespace
}  // namespace commands::connection

namespace cs = commands::connection;

// These specializations give the json reader the key for each field of the reply shapes above.
template <>
struct json::Record<cs::AuthResponseData> {
    static constexpr std::string_view name = "AuthResponseData";
    static constexpr auto fields() {
        return std::tuple{json::field("min_agent_version", &cs::AuthResponseData::min_agent_version)};
    }
};
template <>
struct json::Record<cs::AuthResponse> {
    static constexpr std::string_view name = "AuthResponse";
    static constexpr auto fields() { return std::tuple{json::field("data", &cs::AuthResponse::data)}; }
};
template <>
struct json::Record<cs::VersionData> {
    static constexpr std::string_view name = "VersionData";
    static constexpr auto fields() { return std::tuple{json::field("min_version", &cs::VersionData::min_version)}; }
};
template <>
struct json::Record<cs::VersionResponse> {
    static constexpr std::string_view name = "VersionResponse";
    static constexpr auto fields() { return std::tuple{json::field("data", &cs::VersionResponse::data)}; }
};

namespace commands::connection {

nlohmann::ordered_json to_json(const ConnectionTestResult& result) {
    nlohmann::ordered_json out;
    out["status"] = result.status;
    out["min_agent_version"] = json::optional(result.min_agent_version);
    out["update_required"] = result.update_required;
    return out;
}

namespace {

// Splits on '.' and keeps each piece that parses fully as an unsigned 32-bit number after one
// leading '+' is dropped. Pieces that are empty, non-numeric or too large are left out, so later
// pieces move up a place: "1.x.3" gives [1, 3] and "0.1.13" gives [0, 1, 13].
std::vector<std::uint32_t> version_numbers(std::string_view text) {
    std::vector<std::uint32_t> out;
    while (true) {
        auto dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
        std::uint32_t value = 0;
        if (!piece.empty()) {
            auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
            if (ec == std::errc() && ptr == piece.data() + piece.size()) out.push_back(value);
        }
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

// A 200 counts only when it is the service's own answer: a JSON object
// whose "data" is an object. A captive portal, a web server or another API
// at the address also answers 200, and "success" would then tell the user
// that a service which is not there accepted the sign-in.
util::Result<ConnectionTestResult> read_success(const http::Response& reply, const base::AppHandle& app) {
    // A parse failure or a missing "data" object gives an error rather than a status, so the
    // caller reports a failed request.
    auto parsed = json::from_text<AuthResponse>(reply.text());
    if (!parsed || !parsed->data) {
        std::string why = parsed ? "it has no \"data\" object" : parsed.error().message;
        return util::fail(util::ErrorKind::other,
                          "Request failed: the address answered, but not as the VantaClip service ({})", why);
    }
    ConnectionTestResult result{"success", parsed->data->min_agent_version, false};
    result.update_required = compute_update_required(app, result.min_agent_version);
    return result;
}

// Used for every status except 200 and an unrefreshed 401; a 404, for example, gives "HTTP 404"
// with no version and no update.
ConnectionTestResult plain_status(int status) { return {fmt::format("HTTP {}", status), std::nullopt, false}; }

}  // namespace

// Missing trailing pieces count as 0, so "1.2" against "1.2.0" gives false. "0.1.13" against "0.2"
// first differs at the second piece, where 1 < 2, and gives true. Equal versions are never lower.
bool version_lower(std::string_view version, std::string_view minimum) {
    auto mine = version_numbers(version);
    auto wanted = version_numbers(minimum);
    std::size_t length = std::max(mine.size(), wanted.size());
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t a = i < mine.size() ? mine[i] : 0;
        std::uint32_t b = i < wanted.size() ? wanted[i] : 0;
        if (a != b) return a < b;
    }
    return false;
}

bool compute_update_required(const base::AppHandle& app, const std::optional<std::string>& minimum) {
    if (!minimum) return false;
    return version_lower(app.version(), *minimum);
}

util::Result<ConnectionTestResult> test_api_connection(state::AppState& state, const base::AppHandle& app,
                                                       std::string endpoint, std::string api_key) {
    constexpr std::chrono::seconds kTimeout{10};
    std::string base = http::trim_trailing_slashes(endpoint);

    // The refresh token belongs to the stored endpoint; the dialog may test
    // another one, which must never receive it.
    std::string stored_base = http::trim_trailing_slashes(state.settings->lock()->api_endpoint);
    // Trailing slashes are trimmed on both sides before comparing, so only the stored endpoint,
    // with or without a final slash, may refresh, and an empty address never may.
    bool may_refresh = !base.empty() && base == stored_base;

    // Keys starting with "key-" are never refreshed, and a token whose expiry cannot be read is
    // sent as it is. With 120 s left on the stored endpoint a refresh runs; with 600 s it does
    // not.
    if (!api_key.empty() && !api_key.starts_with("key-")) {
        if (auto seconds = auth::get_jwt_seconds_until_expiry(api_key)) {
            logger()->debug("JWT expires in {} seconds", *seconds);
            if (*seconds < kRefreshThresholdSeconds && may_refresh) {
                logger()->info("JWT expires in {}s (threshold: {}s), proactively refreshing...", *seconds,
                               kRefreshThresholdSeconds);
                logger()->info("Attempting token refresh ({})", "proactive");
                auto fresh = state.refresher->refresh(base, api_key, kTimeout);
                if (fresh) {
                    store_refreshed_token(state, "proactive")(*fresh);
                    api_key = *fresh;
                } else {
                    // A failed proactive refresh only logs; the old token is still sent and may be
                    // renewed after a 401.
                    log_refresh_failure(fresh.error(), "proactive");
                }
            }
        }
    }

    // An API key goes as Basic; a bearer token through the session, which
    // renews it after a 401 (only for the stored endpoint).
    auto options = refreshing_options(state, kTimeout, "401-reactive");
    options.cookie_store = false;
    options.refresh_on_401 = may_refresh;
    // Wraps the start hook so the connection-test line is logged before "Attempting token refresh
    // (401-reactive)".
    options.on_refresh_started = [then = std::move(options.on_refresh_started)] {
        logger()->info("Got 401 on connection test, attempting reactive token refresh...");
        then();
    };
    bool is_api_key = api_key.starts_with("key-");
    // An API key is handed to the session as an empty token, so only the Basic header set below
    // carries it.
    service::Session session(state.refresher, base, is_api_key ? std::string() : api_key, std::move(options));
    // An answer from another origin is not the service's, whatever it says.
    auto request = http::Request::get(session.url("/api/auth")).redirects_within_origin_only();
    if (is_api_key) request.header("Authorization", "Basic " + api_key);
    auto outcome = session.send_request(std::move(request));

    using Kind = service::Outcome::Kind;
    switch (outcome.kind) {
        case Kind::SendFailed:
            if (outcome.refreshed) return util::fail(outcome.send_error.to_error().context("Request failed after refresh"));
            return util::fail(outcome.send_error.to_error().context("Request failed"));
        case Kind::RefreshFailed:
            log_refresh_failure(outcome.refresh_failure, "401-reactive");
            return ConnectionTestResult{"auth_failed", std::nullopt, false};
        case Kind::Reply:
            break;
    }
    // A 401 after a refresh falls through to "HTTP 401" below; only a 401 with no refresh reads as
    // auth_failed.
    if (outcome.response.status == 401 && !outcome.refreshed) {
        // Another endpoint than the stored one: no refresh to try.
        logger()->info("Got 401 on connection test, attempting reactive token refresh...");
        return ConnectionTestResult{"auth_failed", std::nullopt, false};
    }
    if (outcome.response.status == 200) return read_success(outcome.response, app);
    return plain_status(outcome.response.status);
}

util::Result<bool> check_agent_version(state::AppState& state, const base::AppHandle& app) {
    std::string endpoint = state.settings->lock()->api_endpoint;
    service::Session session(state.refresher, endpoint, "",
                             service::SessionOptions::without_credentials(std::chrono::seconds(10)));
    auto outcome = session.send("GET", "/api/agent/version");
    // A send failure or any outcome that is not ok answers false, no update required, rather than
    // an error; only an undecodable reply is an error.
    if (!outcome.ok()) return false;
    auto parsed = service::Session::decode<VersionResponse>(outcome.response);
    if (!parsed) return std::unexpected(parsed.error());
    std::optional<std::string> minimum;
    if (parsed->data) minimum = parsed->data->min_version;
    return compute_update_required(app, minimum);
}

}  // namespace commands::connection
