/*
 * Turns the two sign-in steps into HTTP requests and reads their replies into an AuthResult,
 * storing any refresh token a reply sets through the TokenStore. A caller builds a request with
 * sign_in_request, sends it, and hands the reply to read_sign_in_reply. When that reply asks for a
 * second factor, its token goes into second_factor_request and the next reply into
 * read_second_factor_reply. Refusals become failed AuthResults; a 2xx reply that is unreadable or
 * has no token becomes an error.
 */
#include "auth/sign_in.h"

#include "auth/token_store.h"
#include "json/writer.h"
#include "util/log.h"
#include "util/text.h"

namespace auth {
namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::auth"); }

// A 2xx reply is only a session when it carries a token to use.
bool has_usable_token(const SignInResponse& reply) { return reply.token && !reply.token->empty(); }
constexpr const char* kNoToken = "the service's reply carries no session token";

// Copies the session token and the user and account fields into a successful result; requires_2fa
// and error keep their defaults.
AuthResult signed_in(const SignInResponse& reply) {
    AuthResult r;
    r.success = true;
    r.token = reply.token;
    r.user_name = reply.name;
    r.user_email = reply.email;
    r.user_avatar = reply.avatar;
    r.account_id = reply.account_id;
    r.account_name = reply.account_name;
    return r;
}

}  // namespace

// Every key is written in this fixed order, because ordered_json keeps insertion order, and each
// optional field goes through json::optional.
nlohmann::ordered_json to_json(const AuthResult& result) {
    nlohmann::ordered_json out;
    out["success"] = result.success;
    out["token"] = json::optional(result.token);
    out["user_name"] = json::optional(result.user_name);
    out["user_email"] = json::optional(result.user_email);
    out["user_avatar"] = json::optional(result.user_avatar);
    out["account_id"] = json::optional(result.account_id);
    out["account_name"] = json::optional(result.account_name);
    out["error"] = json::optional(result.error);
    out["requires_2fa"] = result.requires_2fa;
    return out;
}

std::string refused_sign_in_message(int status, std::string_view body) {
    // An empty reply says nothing by itself: name the status instead.
    if (body.empty()) return fmt::format("Sign in refused by the service: {} without a message", http::status_text(status));
    // Examples: a 502 with an HTML page gives "Server error (502): Check API logs for details",
    // and {"message":"Wrong password"} gives "Wrong password". A JSON array, or an object whose
    // "message" is not a string, falls back to the capped raw body.
    auto parsed = json::parse(body);
    if (!parsed) {
        if (body.find("<!DOCTYPE") != std::string_view::npos || body.find("<html") != std::string_view::npos) {
            return fmt::format("Server error ({}): Check API logs for details", status);
        }
        return util::text::capped(body);
    }
    if (parsed->kind == json::Node::Kind::Object) {
        if (const json::Node* message = parsed->find("message");
            message != nullptr && message->kind == json::Node::Kind::String) {
            return util::text::capped(message->text);
        }
    }
    return util::text::capped(body);
}

http::Request sign_in_request(std::string url, std::string_view email, std::string_view password) {
    logger()->info("Signing in to: {}", url);
    nlohmann::ordered_json body;
    body["email"] = email;
    body["password"] = password;
    return http::Request::post(std::move(url)).json(body).redirects_within_origin_only();
}

// The refresh token is looked up before the status is checked, so the lookup is logged for
// refusals too. It is stored only for a 2xx reply that needs no second factor.
util::Result<AuthResult> read_sign_in_reply(const http::Response& reply, TokenStore& tokens) {
    auto refresh_token = extract_refresh_token_from_headers(reply.headers);
    if (!reply.is_success()) {
        std::string text = reply.text();
        logger()->error("Sign in failed with status {}: {}", reply.status, text);
        return AuthResult::failure(refused_sign_in_message(reply.status, text));
    }
    std::string text = reply.text();
    logger()->debug("Sign-in response received (length: {} bytes)", text.size());
    auto parsed = json::from_text<SignInResponse>(text);
    if (!parsed) return std::unexpected(parsed.error());
    logger()->debug("Sign-in parsed successfully");
    // The token check comes first, so a two-factor reply must carry a token as well; that token is
    // what the second step sends as "jwt".
    if (!has_usable_token(*parsed)) return util::fail(kNoToken);
    // success stays false here, so callers tell this case from a refusal only by requires_2fa.
    if (parsed->two_factor_required) {
        AuthResult r;
        r.token = parsed->token;
        r.requires_2fa = true;
        return r;
    }
    if (refresh_token) {
        tokens.store(*refresh_token);
        logger()->info("Refresh token stored securely");
    } else {
        logger()->warn("No refresh token received from server");
    }
    return signed_in(*parsed);
}

http::Request second_factor_request(std::string url, std::string_view jwt, std::string_view code) {
    logger()->info("Verifying 2FA code");
    nlohmann::ordered_json body;
    body["code"] = code;
    body["jwt"] = jwt;
    return http::Request::post(std::move(url)).json(body).redirects_within_origin_only();
}

// Unlike the first step, any non-2xx reply reads as a wrong code unless its JSON carries a string
// "message". A parse failure is wrapped by http::decoding_error, and two_factor_required is not
// looked at.
util::Result<AuthResult> read_second_factor_reply(const http::Response& reply, TokenStore& tokens) {
    auto refresh_token = extract_refresh_token_from_headers(reply.headers);
    if (!reply.is_success()) {
        std::string message = "Invalid verification code";
        if (auto parsed = json::parse(reply.text()); parsed && parsed->kind == json::Node::Kind::Object) {
            if (const json::Node* m = parsed->find("message"); m != nullptr && m->kind == json::Node::Kind::String) {
                message = util::text::capped(m->text);
            }
        }
        return AuthResult::failure(std::move(message));
    }
    auto parsed = json::from_text<SignInResponse>(reply.text());
    if (!parsed) return std::unexpected(http::decoding_error(parsed.error()));
    if (!has_usable_token(*parsed)) return util::fail(kNoToken);
    if (refresh_token) tokens.store(*refresh_token);
    return signed_in(*parsed);
}

}  // namespace auth
