#pragma once
// A secret store in memory, for tests: it can be told to be unreachable or
// to refuse secrets, and remembers every secret it was given.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/secret_store.h"

namespace test_support {

class MemorySecretStore : public auth::SecretStore {
public:
    util::Status open() override {
        std::lock_guard guard(mutex_);
        if (unavailable_) return util::fail("the secret store is not available");
        return {};
    }
    util::Result<std::optional<std::string>> get() override {
        std::lock_guard guard(mutex_);
        if (unavailable_) return util::fail("the secret store is not available");
        return secret_;
    }
    util::Status set(std::string_view secret) override {
        std::lock_guard guard(mutex_);
        if (unavailable_) return util::fail("the secret store is not available");
        if (refuses_) return util::fail("the secret store refused the secret");
        secret_ = std::string(secret);
        history_.emplace_back(secret);
        return {};
    }
    util::Status remove() override {
        std::lock_guard guard(mutex_);
        if (unavailable_) return util::fail("the secret store is not available");
        secret_.reset();
        return {};
    }

    void set_unavailable(bool unavailable) {
        std::lock_guard guard(mutex_);
        unavailable_ = unavailable;
    }
    void set_refuses_secrets(bool refuses) {
        std::lock_guard guard(mutex_);
        refuses_ = refuses;
    }
    std::optional<std::string> secret() const {
        std::lock_guard guard(mutex_);
        return secret_;
    }
    std::vector<std::string> history() const {
        std::lock_guard guard(mutex_);
        return history_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> secret_;
    std::vector<std::string> history_;
    bool unavailable_ = false;
    bool refuses_ = false;
};

}  // namespace test_support
