#pragma once
// The platform secret store that keeps the refresh token, behind a small
// interface so tests can run without a keyring. On Linux it is the Secret
// Service through libsecret; every call there is bounded by a time-out,
// because a locked keyring can show a prompt and wait forever.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace auth {

inline constexpr const char* kKeyringService = "vantaclip-proxy-client";
inline constexpr const char* kKeyringAccount = "refresh_token";

// How long one call to the platform store may take before it is given up.
inline constexpr std::chrono::milliseconds kSecretStoreTimeout{std::chrono::seconds(5)};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Makes the entry (service, account) reachable; an error when the store
    // cannot be reached at all.
    virtual util::Status open() = 0;
    // The secret, none when the entry holds none, or an error of the store.
    virtual util::Result<std::optional<std::string>> get() = 0;
    virtual util::Status set(std::string_view secret) = 0;
    // Removes the entry; removing a missing entry is no error.
    virtual util::Status remove() = 0;
    // The longest one of the calls above may take: whoever waits for work
    // that calls the store (a refresh) reckons with it.
    virtual std::chrono::milliseconds call_limit() const = 0;
};

// The Secret Service store (service "vantaclip-proxy-client", account
// "refresh_token"), each call cancelled after the time-out.
class LibsecretStore : public SecretStore {
public:
    explicit LibsecretStore(std::chrono::milliseconds timeout = kSecretStoreTimeout);
    util::Status open() override;
    util::Result<std::optional<std::string>> get() override;
    util::Status set(std::string_view secret) override;
    util::Status remove() override;
    std::chrono::milliseconds call_limit() const override { return timeout_; }

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace auth
