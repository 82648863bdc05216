#pragma once
// A secret store in memory, for tests that must not touch the user's
// keyring. It can also refuse every call, like a locked or missing keyring.
#include <mutex>
#include <optional>
#include <string>

#include "auth/secret_store.h"

namespace test_support {

class MemorySecretStore : public auth::SecretStore {
public:
    explicit MemorySecretStore(bool available = true) : available_(available) {}

    util::Status open() override {
        if (!available_) return util::fail("The secret store is not available");
        return {};
    }
    util::Result<std::optional<std::string>> get() override {
        std::lock_guard guard(mutex_);
        if (!available_) return util::fail("The secret store is not available");
        return secret_;
    }
    util::Status set(std::string_view secret) override {
        std::lock_guard guard(mutex_);
        if (!available_) return util::fail("The secret store is not available");
        secret_ = std::string(secret);
        return {};
    }
    util::Status remove() override {
        std::lock_guard guard(mutex_);
        if (!available_) return util::fail("The secret store is not available");
        secret_.reset();
        return {};
    }

    std::optional<std::string> secret() const {
        std::lock_guard guard(mutex_);
        return secret_;
    }

private:
    mutable std::mutex mutex_;
    bool available_;
    std::optional<std::string> secret_;
};

}  // namespace test_support
