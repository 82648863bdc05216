/*
 * Session commands talk to the service and keep the signed-in identity in the shared settings.
 * Password and second-factor sign-in send requests without credentials. When a reply succeeds with
 * a token, store_session fetches the avatar and writes the token, the user fields and possibly a
 * default project. Account switch sends the stored refresh token as a cookie, saves any rotated
 * refresh token and adopts the returned bearer token. Sign-out clears the identity, the project
 * cache and the refresh token. get_user_info and fetch_user_avatar read GET /api/user through the
 * json::Record mappings declared here. Settings writes go through store::update_settings, which
 * updates the shared settings and the database together.
 */
#include "commands/session.h"

#include <chrono>

#include "auth/token_store.h"
#include "commands/account_session.h"
#include "http/client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "util/debug_text.h"
#include "util/log.h"

namespace commands::session {
namespace {

// Shares its logger name with the settings commands, so session lines appear under that name.
auto logger() { return util::log::get("vantaclip_proxy_client_lib::commands::settings"); }


struct AvatarData {
    std::optional<std::string> avatar;
};
// data is optional so that a reply where it is missing or null still reads. fetch_user_avatar then
// reports that case with its own message.
struct AvatarResponse {
    std::optional<AvatarData> data;  // required: checked after reading
};

struct ApiAccount {
    std::string id;
    std::string name;
    std::optional<std::string> permission;
};
struct UserData {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> avatar;
    std::optional<std::string> account_id;
    std::vector<ApiAccount> accounts;
};
struct ApiResponse {
    UserData data;
};
struct SwitchResponse {
    std::string token;
};

}  // namespace
}  // namespace commands::session

namespace cs = commands::session;

// These specializations give json::from_text the JSON key of each member. AvatarData carries the
// name UserData because it reads the same /api/user reply as UserData, keeping only the avatar.
template <>
struct json::Record<cs::AvatarData> {
    static constexpr std::string_view name = "UserData";
    static constexpr auto fields() { return std::tuple{json::field("avatar", &cs::AvatarData::avatar)}; }
};
template <>
struct json::Record<cs::AvatarResponse> {
    static constexpr std::string_view name = "UserResponse";
    static constexpr auto fields() { return std::tuple{json::field("data", &cs::AvatarResponse::data)}; }
};
template <>
struct json::Record<cs::ApiAccount> {
    static constexpr std::string_view name = "ApiAccount";
    static constexpr auto fields() {
        return std::tuple{json::field("id", &cs::ApiAccount::id), json::field("name", &cs::ApiAccount::name),
                          json::field("permission", &cs::ApiAccount::permission)};
    }
};
template <>
struct json::Record<cs::UserData> {
    static constexpr std::string_view name = "UserData";
    static constexpr auto fields() {
        return std::tuple{json::field("name", &cs::UserData::name), json::field("email", &cs::UserData::email),
                          json::field("avatar", &cs::UserData::avatar),
                          json::field("account_id", &cs::UserData::account_id),
                          json::field("accounts", &cs::UserData::accounts, json::Default)};
    }
};
template <>
struct json::Record<cs::ApiResponse> {
    static constexpr std::string_view name = "ApiResponse";
    static constexpr auto fields() { return std::tuple{json::field("data", &cs::ApiResponse::data)}; }
};
template <>
struct json::Record<cs::SwitchResponse> {
    static constexpr std::string_view name = "SwitchResponse";
    static constexpr auto fields() { return std::tuple{json::field("token", &cs::SwitchResponse::token)}; }
};

namespace commands::session {

// ---- sign-in ----------------------------------------------------------------

namespace {

// Chooses the log text for a failed save and whether the account may become the default project.
enum class Step { Password, SecondFactor };

// Stores a new session: token and user fields, the avatar as the service
// has it now (asked before any lock is taken), and (after the password
// step) the account as default project when none is set. Settings before
// database, both held to the end so two sign-ins never interleave writes.
void store_session(state::AppState& state, const std::string& endpoint, const auth::AuthResult& result, Step step) {
    // When the fetch succeeds, its answer replaces the avatar from the sign-in reply, even when
    // the service refused the request and the answer is empty. When the fetch fails, the sign-in
    // avatar stays.
    auto avatar = fetch_user_avatar(state.refresher, endpoint, *result.token);
    auto saved = store::update_settings(*state.settings, *state.db, [&](config::settings::AppSettings& settings) {
        settings.api_key = *result.token;
        settings.user_name = result.user_name;
        settings.user_email = result.user_email;
        settings.user_avatar = result.user_avatar;
        if (avatar) settings.user_avatar = *avatar;
        // The default project is only filled in, never replaced. This happens only on the password
        // step and only when the reply names an account.
        if (step == Step::Password && result.account_id && settings.default_project_id.empty()) {
            settings.default_project_id = *result.account_id;
        }
    });
    // A failed save is only logged. The caller still receives the successful AuthResult even
    // though the token may not be stored.
    if (!saved) {
        if (step == Step::Password) {
            logger()->error("Failed to save settings after sign in: {}", saved.error().message);
        } else {
            logger()->error("Failed to save settings after 2FA: {}", saved.error().message);
        }
    }
}

}  // namespace

auth::AuthResult sign_in(state::AppState& state, std::string email, std::string password) {
    // The endpoint is copied and the settings lock is dropped at the end of this statement, before
    // any network call.
    std::string endpoint = state.settings->lock()->api_endpoint;
    if (endpoint.empty()) return auth::AuthResult::failure("API endpoint not configured");
    // No token and no stored credentials go with this request, and it may take up to 30 seconds.
    service::Session session(state.refresher, endpoint, "",
                             service::SessionOptions::without_credentials(std::chrono::seconds(30)));
    auto outcome = session.send_request(auth::sign_in_request(session.url("/api/auth"), email, password));
    // A request that got no reply becomes an error through the session, and a reply is read
    // against the refresher's token store. Both paths end in one Result.
    auto result = outcome.kind == service::Outcome::Kind::Reply
                      ? auth::read_sign_in_reply(outcome.response, state.refresher->tokens())
                      : util::Result<auth::AuthResult>(std::unexpected(session.error_for(outcome)));
    // Every failure comes back as a failed AuthResult with a prefixed message, never as an error.
    if (!result) return auth::AuthResult::failure(fmt::format("Sign in failed: {}", result.error().message));
    // A reply that reports success without a token is returned, but nothing is stored.
    if (result->success && result->token) store_session(state, endpoint, *result, Step::Password);
    return std::move(*result);
}

auth::AuthResult sign_in_2fa(state::AppState& state, std::string jwt, std::string code) {
    std::string endpoint = state.settings->lock()->api_endpoint;
    service::Session session(state.refresher, endpoint, "",
                             service::SessionOptions::without_credentials(std::chrono::seconds(30)));
    // Sends the jwt from the first step with the code. The result is handled exactly as for the
    // password step.
    auto outcome = session.send_request(auth::second_factor_request(session.url("/api/auth/otp"), jwt, code));
    auto result = outcome.kind == service::Outcome::Kind::Reply
                      ? auth::read_second_factor_reply(outcome.response, state.refresher->tokens())
                      : util::Result<auth::AuthResult>(std::unexpected(session.error_for(outcome)));
    if (!result) return auth::AuthResult::failure(fmt::format("2FA verification failed: {}", result.error().message));
    if (result->success && result->token) store_session(state, endpoint, *result, Step::SecondFactor);
    return std::move(*result);
}

// Three outcomes are possible. A request with no reply is an error. A reply with a non-success
// status gives an empty answer. A success reply is parsed for data.avatar, which may itself be
// absent.
util::Result<std::optional<std::string>> fetch_user_avatar(const std::shared_ptr<service::Refresher>& refresher,
                                                           std::string_view endpoint, std::string_view token) {
    service::Session session(refresher, endpoint, std::string(token),
                             service::SessionOptions::bearer_only(std::chrono::seconds(10)));
    auto outcome = session.send("GET", "/api/user");
    if (outcome.kind != service::Outcome::Kind::Reply) {
        return util::fail(outcome.send_error.to_error().context("Failed to fetch user info"));
    }
    if (!outcome.ok()) return std::optional<std::string>{};
    std::string text = outcome.response.text();
    logger()->info("/api/user response: {}", text);
    auto parsed = json::from_text<AvatarResponse>(text);
    // The missing-data case is tested first so it gets its own message. Any other read failure is
    // wrapped below.
    if (parsed && !parsed->data) {
        // "data" must be there and not null.
        return util::fail("Failed to parse user info: missing field `data`");
    }
    if (!parsed) return util::fail(parsed.error().context("Failed to parse user info"));
    logger()->info("Fetched user avatar: {}", util::debug::optional(parsed->data->avatar));
    return parsed->data->avatar;
}

// ---- account switch and sign-out ---------------------------------------------

util::Status switch_account(state::AppState& state, std::string account_id) {
    // Both endpoint and token must be set; otherwise the call fails as auth_expired before any
    // request is sent.
    auto [endpoint, token] = copy_credentials(state);
    if (endpoint.empty() || token.empty()) return util::fail(util::ErrorKind::auth_expired, "Not signed in");
    auto& tokens = state.refresher->tokens();
    logger()->info("Switching to account: {}", account_id);
    // The refresh token travels in the request itself: a refresh on 401
    // would spend it, so the 401 is answered as it is.
    auto options = service::SessionOptions::bearer_only(std::chrono::seconds(10)).status_and_body("Account switch failed");
    options.send_failed_prefix = "Failed to switch account: ";
    service::Session session(state.refresher, endpoint, token, std::move(options));
    auto request = http::Request::post(session.url("/api/auth/switch"));
    nlohmann::ordered_json body;
    body["account"] = account_id;
    // It carries the refresh token, and its answer becomes our session.
    request.json(body).redirects_within_origin_only();
    // When no refresh token is stored, the request goes without a Cookie header.
    if (auto refresh_token = tokens.get()) request.header("Cookie", "refresh_token=" + *refresh_token);
    auto outcome = session.send_request(std::move(request));
    if (outcome.kind != service::Outcome::Kind::Reply) return std::unexpected(session.error_for(outcome));

    // Rotated refresh tokens are saved before the status is judged. A refused switch that still
    // rotated the cookie therefore keeps the new token.
    for (const auto& rotated : auth::rotated_refresh_tokens(outcome.response.headers)) {
        tokens.store(rotated);
        logger()->info("Stored new refresh token after account switch");
    }
    // A non-success reply ends here as an error, after the token step above.
    if (!outcome.ok()) return std::unexpected(session.error_for(outcome));
    auto parsed = service::Session::decode<SwitchResponse>(outcome.response);
    if (!parsed) return util::fail(parsed.error().context("Failed to parse switch response"));
    // The new bearer token and the account replace the stored ones. A failed save is only logged,
    // and the switch is still reported as done.
    auto saved = store::update_settings(*state.settings, *state.db, [&](config::settings::AppSettings& settings) {
        settings.api_key = parsed->token;
        settings.active_account_id = account_id;
    });
    if (!saved) logger()->error("Failed to save settings after account switch: {}", saved.error().message);
    logger()->info("Successfully switched to account: {}", account_id);
    return {};
}

util::Status sign_out(state::AppState& state) {
    // Clears the token, name, avatar, active account and account list. The email and the project
    // choices stay.
    auto saved = store::update_settings(*state.settings, *state.db, [](config::settings::AppSettings& settings) {
        settings.api_key.clear();
        settings.user_name.reset();
        settings.user_avatar.reset();
        settings.active_account_id.reset();
        settings.accounts.clear();
    });
    if (!saved) logger()->error("Failed to save settings after sign out: {}", saved.error().message);
    // The project cache is cleared under a separate hold of the database lock, after the settings
    // write. Its failure is only logged.
    if (auto cleared = state.db->lock()->clear_project_cache(); !cleared) {
        logger()->warn("Failed to clear project cache: {}", cleared.error().message);
    }
    // The refresh token is removed last, whatever happened before.
    state.refresher->tokens().remove();
    logger()->info("User signed out");
    return {};
}

// Judged from the stored token alone, with no request to the service.
bool is_signed_in(state::AppState& state) { return !state.settings->lock()->api_key.empty(); }

// ---- user info -------------------------------------------------------------------

nlohmann::ordered_json to_json(const UserInfo& info) {
    // Each key is always written, filled from its optional field through json::optional.
    nlohmann::ordered_json out;
    out["name"] = json::optional(info.name);
    out["email"] = json::optional(info.email);
    out["avatar"] = json::optional(info.avatar);
    return out;
}

util::Result<UserInfo> get_user_info(state::AppState& state) {
    auto [endpoint, token] = copy_credentials(state);
    // Without an endpoint or token the answer is an empty UserInfo, not an error. The same holds
    // for a non-success reply below.
    if (endpoint.empty() || token.empty()) return UserInfo{};
    service::Session session(state.refresher, endpoint, token,
                             service::SessionOptions::bearer_only(std::chrono::seconds(10)));
    auto outcome = session.send("GET", "/api/user");
    if (outcome.kind != service::Outcome::Kind::Reply) {
        return util::fail(outcome.send_error.to_error().context("Failed to fetch user info"));
    }
    if (!outcome.ok()) return UserInfo{};
    auto parsed = json::from_text<ApiResponse>(outcome.response.text());
    if (!parsed) return util::fail(parsed.error().context("Failed to parse user info"));
    const UserData& user = parsed->data;
    logger()->info("Extracted avatar URL: {}", util::debug::optional(user.avatar));
    logger()->info("Found {} accounts for user", user.accounts.size());
    // Name, email, avatar and active account only fill empty settings and never overwrite them.
    // For example, a stored name is kept even when the reply names someone else. The account list
    // is replaced as a whole only when the reply lists at least one account.
    auto saved = store::update_settings(*state.settings, *state.db, [&](config::settings::AppSettings& settings) {
        if (!settings.user_name && user.name) settings.user_name = user.name;
        if (!settings.user_email && user.email) settings.user_email = user.email;
        if (!settings.user_avatar && user.avatar) settings.user_avatar = user.avatar;
        if (!user.accounts.empty()) {
            settings.accounts.clear();
            for (const auto& account : user.accounts) {
                settings.accounts.push_back({account.id, account.name, account.permission});
            }
            logger()->info("Updated accounts list with {} accounts", settings.accounts.size());
        }
        if (!settings.active_account_id && user.account_id) {
            settings.active_account_id = user.account_id;
            logger()->info("Set active account to: {}", util::debug::optional(settings.active_account_id));
        }
    });
    if (!saved) logger()->error("Failed to save user info: {}", saved.error().message);
    // The answer carries the reply's values, which can differ from what the settings kept above.
    return UserInfo{user.name, user.email, user.avatar};
}

}  // namespace commands::session
