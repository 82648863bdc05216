/*
 * Builds the debug text of a string, a list of strings and an optional string; list and optional
 * quote each text through quoted, so escaping is the same in all three forms.
 */
#include "util/debug_text.h"

#include <fmt/format.h>

namespace util::debug {

std::string quoted(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    quoted += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                } else {
                    quoted += c;
                }
        }
    }
    quoted += '"';
    return quoted;
}

std::string list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ", ";
        text += quoted(items[i]);
    }
    text += ']';
    return text;
}

std::string optional(const std::optional<std::string>& value) {
    if (!value) return "None";
    return "Some(" + quoted(*value) + ")";
}

}  // namespace util::debug
