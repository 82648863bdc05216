#pragma once
// The shell facilities the page calls ({"shell": NAME, "args": {...}}):
// their argument records and the permission check every call passes first.
// The window and the test host carry them out, each in its own way.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.h"
#include "json/node.h"
#include "json/reader.h"
#include "util/result.h"

namespace app::facility {

struct OpenUrlArgs {
    std::string url;
};

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
};

struct OpenDialogArgs {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
    std::optional<std::string> defaultPath;
    std::vector<DialogFilter> filters;
};

struct ClipboardArgs {
    std::string text;
};

// The facility by name, if this shell has it and window "main" is granted
// it: "Shell facility {} not found" / "Shell facility {} is not allowed".
util::Result<const app_config::ShellFacility*> check(std::string_view name);

// Reads a facility's arguments: "invalid args for {}: {}" on a mismatch.
template <class T>
util::Result<T> read_args(std::string_view name, const json::Node& args) {
    auto value = json::from_node<T>(args);
    if (!value) return util::fail("invalid args for {}: {}", name, value.error().message);
    return value;
}

// An address the page may hand to the default handler ("Not allowed to
// open url {}" otherwise).
util::Status check_open_url(std::string_view url);

}  // namespace app::facility

template <>
struct json::Record<app::facility::OpenUrlArgs> {
    using T = app::facility::OpenUrlArgs;
    static constexpr std::string_view name = "OpenUrlArgs";
    static constexpr auto fields() { return std::tuple{json::field("url", &T::url)}; }
};

template <>
struct json::Record<app::facility::DialogFilter> {
    using T = app::facility::DialogFilter;
    static constexpr std::string_view name = "DialogFilter";
    static constexpr auto fields() {
        return std::tuple{json::field("name", &T::name), json::field("extensions", &T::extensions)};
    }
};

template <>
struct json::Record<app::facility::OpenDialogArgs> {
    using T = app::facility::OpenDialogArgs;
    static constexpr std::string_view name = "OpenDialogArgs";
    static constexpr auto fields() {
        return std::tuple{json::field("directory", &T::directory, json::Default),
                          json::field("multiple", &T::multiple, json::Default),
                          json::field("title", &T::title),
                          json::field("defaultPath", &T::defaultPath),
                          json::field("filters", &T::filters, json::Default)};
    }
};

template <>
struct json::Record<app::facility::ClipboardArgs> {
    using T = app::facility::ClipboardArgs;
    static constexpr std::string_view name = "ClipboardArgs";
    static constexpr auto fields() { return std::tuple{json::field("text", &T::text)}; }
};
