#pragma once
// The two sign-in exchanges with the service: e-mail and password, then the
// second factor when the service asks for one. This is their protocol (the
// requests and what a reply means); the commands send them through the
// service session. Refusals are ordinary outcomes of an AuthResult, not
// errors.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/client.h"
#include "json/reader.h"
#include "util/result.h"

namespace auth {

struct SignInRequest {
    std::string email;
    std::string password;
};

struct SignInResponse {
    std::optional<std::string> id;
    std::optional<std::string> token;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> avatar;
    std::optional<std::string> account_id;
    std::optional<std::string> account_name;
    bool two_factor_required = false;  // "2fa_required"
};

struct AuthResult {
    bool success = false;
    std::optional<std::string> token;
    std::optional<std::string> user_name;
    std::optional<std::string> user_email;
    std::optional<std::string> user_avatar;
    std::optional<std::string> account_id;
    std::optional<std::string> account_name;
    std::optional<std::string> error;
    bool requires_2fa = false;

    static AuthResult failure(std::string message) {
        AuthResult r;
        r.error = std::move(message);
        return r;
    }
};

nlohmann::ordered_json to_json(const AuthResult& result);

class TokenStore;

// POST to `url` ({endpoint}/api/auth) with {"email", "password"}; logs
// "Signing in to: {}". The password never follows a redirect to another
// origin (nor the code below): the request fails instead.
http::Request sign_in_request(std::string url, std::string_view email, std::string_view password);
// What a reply of any status to it means. The refresh token the reply sets
// is stored unless the service asks for a second factor. An error: a 2xx
// reply that cannot be read or that carries no usable token.
util::Result<AuthResult> read_sign_in_reply(const http::Response& reply, TokenStore& tokens);

// POST to `url` ({endpoint}/api/auth/otp) with {"code", "jwt"}; logs
// "Verifying 2FA code".
http::Request second_factor_request(std::string url, std::string_view jwt, std::string_view code);
util::Result<AuthResult> read_second_factor_reply(const http::Response& reply, TokenStore& tokens);

// The message for a refused password: the reply's JSON "message", a fixed
// text for an HTML error page, else the body itself.
std::string refused_sign_in_message(int status, std::string_view body);

}  // namespace auth

template <>
struct json::Record<auth::SignInResponse> {
    using T = auth::SignInResponse;
    static constexpr std::string_view name = "SignInResponse";
    static constexpr auto fields() {
        return std::tuple{json::field("id", &T::id),
                          json::field("token", &T::token),
                          json::field("name", &T::name),
                          json::field("email", &T::email),
                          json::field("avatar", &T::avatar),
                          json::field("account_id", &T::account_id),
                          json::field("account_name", &T::account_name),
                          json::field("2fa_required", &T::two_factor_required, json::Default)};
    }
};
