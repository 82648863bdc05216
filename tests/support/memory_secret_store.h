#pragma once
// A secret store in memory, for tests: it can be told to be unreachable or
// to refuse secrets, to hold its reads or its writes (as a locked keyring
// waiting on a prompt does) until the test releases them or its call limit
// passes, and it remembers every secret it was given.
#include <chrono>
#include <condition_variable>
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
        std::unique_lock guard(mutex_);
        if (unavailable_) return util::fail("the secret store is not available");
        if (!wait_if_held(guard, Held::Reads)) return util::fail("the secret store did not answer in time");
        return secret_;
    }
    util::Status set(std::string_view secret) override {
        std::unique_lock guard(mutex_);
        if (unavailable_) return util::fail("the secret store is not available");
        if (!wait_if_held(guard, Held::Writes)) return util::fail("the secret store did not answer in time");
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

    std::chrono::milliseconds call_limit() const override {
        std::lock_guard guard(mutex_);
        return call_limit_;
    }

    void set_call_limit(std::chrono::milliseconds limit) {
        std::lock_guard guard(mutex_);
        call_limit_ = limit;
    }
    // Calls of this kind from now on wait until release_held() (or until the
    // call limit passes, when they fail as a real store's would).
    enum class Held { None, Reads, Writes };
    void hold(Held which) {
        std::lock_guard guard(mutex_);
        held_kind_ = which;
    }
    void release_held() {
        {
            std::lock_guard guard(mutex_);
            held_kind_ = Held::None;
        }
        released_.notify_all();
    }
    // How many calls wait right now.
    int calls_held() const {
        std::lock_guard guard(mutex_);
        return calls_held_;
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
    bool wait_if_held(std::unique_lock<std::mutex>& guard, Held kind) {
        if (held_kind_ != kind) return true;
        ++calls_held_;
        bool released = released_.wait_for(guard, call_limit_, [&] { return held_kind_ != kind; });
        --calls_held_;
        return released;
    }

    mutable std::mutex mutex_;
    std::optional<std::string> secret_;
    std::vector<std::string> history_;
    bool unavailable_ = false;
    bool refuses_ = false;
    std::chrono::milliseconds call_limit_ = auth::kSecretStoreTimeout;
    Held held_kind_ = Held::None;
    int calls_held_ = 0;
    std::condition_variable released_;
};

}  // namespace test_support
