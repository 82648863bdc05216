#pragma once
// A private refresh-token store for a test that talks to the fake service:
// the secret store is an in-memory one and the fall-back file lives in a
// temporary configuration folder, so no test touches the user's keyring or
// ~/.config. Restores both when it goes away.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "auth/secret_store.h"
#include "auth/token_store.h"
#include "temp_dir.h"

namespace test_support {

class TestTokenStore {
public:
    TestTokenStore() : keyring_(std::make_shared<auth::MemorySecretStore>()) {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_ = old;
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        auth::set_secret_store(keyring_);
    }
    ~TestTokenStore() {
        auth::set_secret_store(nullptr);
        if (old_config_) {
            ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    TestTokenStore(const TestTokenStore&) = delete;
    TestTokenStore& operator=(const TestTokenStore&) = delete;

    auth::MemorySecretStore& keyring() { return *keyring_; }
    const std::filesystem::path& config_dir() const { return config_.path(); }
    std::filesystem::path token_file() const { return config_.path() / "vantaclip-proxy-client" / ".refresh_token"; }

private:
    TempDir config_;
    std::shared_ptr<auth::MemorySecretStore> keyring_;
    std::optional<std::string> old_config_;
};

}  // namespace test_support
