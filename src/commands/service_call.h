#pragma once
// What every command that calls the service starts with: the endpoint and
// bearer token copied under the settings lock, which is released at once.
#include <string>

#include "state/app_state.h"

namespace commands {

struct Credentials {
    std::string endpoint;
    std::string token;
};

inline Credentials copy_credentials(state::AppState& state) {
    auto settings = state.settings->lock();
    return {settings->api_endpoint, settings->api_key};
}

}  // namespace commands
