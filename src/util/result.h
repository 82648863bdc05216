#pragma once
// The one result type of the core: a value or an error carrying a
// human-readable message. No exception crosses a module boundary.
#include <expected>
#include <fmt/format.h>
#include <string>
#include <utility>

namespace util {

struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}

    // "Short text: lower error", the way every wrapped error reads.
    [[nodiscard]] Error context(std::string_view prefix) const {
        return Error(std::string(prefix) + ": " + message);
    }
    bool operator==(const Error&) const = default;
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

}  // namespace util
