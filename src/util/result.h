#pragma once
// The one result type of the core: a value or an error carrying a
// human-readable message and the kind of failure it is. Callers that must
// tell failures apart branch on the kind, set where the error arises; the
// message is for people and never parsed back.
#include <expected>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <utility>

namespace util {

enum class ErrorKind {
    other,
    auth_expired,      // the session is gone: the user must sign in again
    not_found,         // the thing asked for does not exist
    invalid_argument,  // the caller's input was refused before anything was done
    timeout,           // a time limit ran out (connect, total, stall)
    connect,           // no connection could be made
    connection_lost,   // the connection broke mid-exchange (reset, closed early)
    service_status,    // the service answered with a failing HTTP status (see `status`)
    io,                // reading or writing a local file or the database failed
    cancelled,         // the work was asked to stop
    not_allowed,       // the thing's present state does not allow it (see `state`)
};

// The kind as the page reads it in a command's answer ("not_found").
constexpr std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::other: return "other";
        case ErrorKind::auth_expired: return "auth_expired";
        case ErrorKind::not_found: return "not_found";
        case ErrorKind::invalid_argument: return "invalid_argument";
        case ErrorKind::timeout: return "timeout";
        case ErrorKind::connect: return "connect";
        case ErrorKind::connection_lost: return "connection_lost";
        case ErrorKind::service_status: return "service_status";
        case ErrorKind::io: return "io";
        case ErrorKind::cancelled: return "cancelled";
        case ErrorKind::not_allowed: return "not_allowed";
    }
    return "other";
}

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::other;
    // The HTTP status when kind is service_status, else 0.
    int status = 0;
    // When kind is not_allowed: the state that refused (a job's status as
    // its JSON text, "encoding"), else empty.
    std::string state;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    Error(ErrorKind error_kind, std::string text) : message(std::move(text)), kind(error_kind) {}

    static Error service(int http_status, std::string text) {
        Error error(ErrorKind::service_status, std::move(text));
        error.status = http_status;
        return error;
    }

    static Error not_allowed(std::string refusing_state, std::string text) {
        Error error(ErrorKind::not_allowed, std::move(text));
        error.state = std::move(refusing_state);
        return error;
    }

    bool is(ErrorKind k) const { return kind == k; }

    // "Short text: lower error", the way every wrapped error reads. The kind
    // and status of the lower error are kept.
    [[nodiscard]] Error context(std::string_view prefix) const {
        Error wrapped = *this;
        wrapped.message = std::string(prefix) + ": " + message;
        return wrapped;
    }
    // The same failure told in other words (kind and status kept).
    [[nodiscard]] Error reworded(std::string text) const {
        Error copy = *this;
        copy.message = std::move(text);
        return copy;
    }

    // Two errors are equal when they read the same: tests compare what the
    // user is told. Compare `kind` on its own where it matters.
    bool operator==(const Error& other) const { return message == other.message; }
};

template <class T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> pattern, Args&&... args) {
    return std::unexpected<Error>(Error(fmt::format(pattern, std::forward<Args>(args)...)));
}

inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected<Error>(Error(kind, std::move(message)));
}

template <class... Args>
std::unexpected<Error> fail(ErrorKind kind, fmt::format_string<Args...> pattern, Args&&... args) {
    return std::unexpected<Error>(Error(kind, fmt::format(pattern, std::forward<Args>(args)...)));
}

}  // namespace util
