#pragma once
// A private refresh-token store for a test: the secret store is an
// in-memory one and the fall-back file lives in a temporary configuration
// folder, so no test touches the user's keyring or ~/.config.
#include <memory>

#include "auth/token_store.h"
#include "memory_secret_store.h"
#include "temp_dir.h"

namespace test_support {

class TestTokenStore {
public:
    explicit TestTokenStore(util::private_file::StopAfter stop_file_write = {})
        : keyring_(std::make_shared<MemorySecretStore>()),
          store_(std::make_shared<auth::TokenStore>(keyring_, token_file(), std::move(stop_file_write))) {}
    TestTokenStore(const TestTokenStore&) = delete;
    TestTokenStore& operator=(const TestTokenStore&) = delete;

    MemorySecretStore& keyring() { return *keyring_; }
    auth::TokenStore& store() { return *store_; }
    const std::shared_ptr<auth::TokenStore>& shared() const { return store_; }
    const std::filesystem::path& config_dir() const { return config_.path(); }
    std::filesystem::path token_file() const { return config_.path() / "vantaclip-proxy-client" / ".refresh_token"; }

private:
    TempDir config_;
    std::shared_ptr<MemorySecretStore> keyring_;
    std::shared_ptr<auth::TokenStore> store_;
};

}  // namespace test_support
