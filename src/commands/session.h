#pragma once
// The page's session commands: sign-in with the second factor, account
// switch, sign-out, and who is signed in.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "auth/sign_in.h"
#include "util/result.h"

namespace commands::session {

auth::AuthResult sign_in(state::AppState& state, std::string email, std::string password);
auth::AuthResult sign_in_2fa(state::AppState& state, std::string jwt, std::string code);

// GET {endpoint}/api/user for the avatar: none for a refused request.
util::Result<std::optional<std::string>> fetch_user_avatar(const std::shared_ptr<service::Refresher>& refresher,
                                                           std::string_view endpoint, std::string_view token);

util::Status switch_account(state::AppState& state, std::string account_id);
// Never fails: each failure is only logged.
util::Status sign_out(state::AppState& state);
bool is_signed_in(state::AppState& state);

struct UserInfo {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> avatar;
};
nlohmann::ordered_json to_json(const UserInfo& info);

util::Result<UserInfo> get_user_info(state::AppState& state);

}  // namespace commands::session
