/*
 * Works on byte strings treated as UTF-8, with GLib for validation, repair, lower-casing and
 * decoding. The file-name helpers build on one another: numbered_file_name calls tagged_file_name,
 * which splits off stem and extension and hands them to fitted_file_name, which shortens the head
 * with utf8_prefix. capped and capped_line cut with utf8_prefix as well. escape_controls and
 * replace_controls share one scanner and differ only in what they write for a control character or
 * an invalid byte.
 */
#include "util/text.h"

#include <glib.h>

#include <fmt/format.h>

namespace util::text {

bool is_valid_utf8(std::string_view text) {
    // U+0000 is valid UTF-8, but GLib's check refuses it when given a
    // length: the pieces between NUL bytes are checked instead.
    for (;;) {
        // For "a", NUL, "b" the pieces checked are "a" and "b"; an empty text is one empty piece
        // and counts as valid.
        auto nul = text.find('\0');
        auto piece = text.substr(0, nul);
        if (g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr) == 0) return false;
        if (nul == std::string_view::npos) return true;
        text.remove_prefix(nul + 1);
    }
}

std::string to_utf8_lossy(std::string_view bytes) {
    gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

std::string to_lower(std::string_view text) {
    // Most texts here are ASCII (status names, file names); skip GLib for them.
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // Invalid bytes are first turned into U+FFFD so that GLib is given valid UTF-8.
    std::string valid = is_valid_utf8(text) ? std::string(text) : to_utf8_lossy(text);
    gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    std::string out(lowered);
    g_free(lowered);
    return out;
}

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (!is_valid_utf8(native)) return std::nullopt;
    return native;
}

std::optional<std::string> file_name(const std::filesystem::path& path) {
    // "a/b/" has no file name in the usual sense; take the last real component.
    std::filesystem::path p = path;
    // "a/b/" has an empty file name and becomes "a/b", which gives "b"; "/" has no relative path,
    // stays as it is and gives none.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    auto name = p.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return path_to_utf8(name);
}

std::optional<std::string> file_stem(const std::filesystem::path& path) {
    auto name = file_name(path);
    if (!name) return std::nullopt;
    auto dot = name->rfind('.');
    // A leading dot alone marks a hidden name rather than an extension, so ".bashrc" stays whole.
    if (dot == std::string::npos || dot == 0) return name;
    return name->substr(0, dot);
}

std::string_view trim(std::string_view text, std::string_view chars) {
    auto first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t keep = limit;
    // Back off continuation bytes so a multi-byte character is never split.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    return text.substr(0, keep);
}

std::string fitted_file_name(std::string_view head, std::string_view tail) {
    // With a tail of 255 bytes or more, room is 0 and the head is dropped entirely, while the tail
    // is still kept whole.
    std::size_t room = kFileNameMax > tail.size() ? kFileNameMax - tail.size() : 0;
    return std::string(utf8_prefix(head, room)) + std::string(tail);
}

std::string tagged_file_name(std::string_view name, std::string_view tag) {
    auto dot = name.rfind('.');
    std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
    std::string_view extension = name.substr(stem.size());
    // For "clip.mov" and " (2)" the sizes are 4+4, far below 127, which gives
    // fitted_file_name("clip", " (2).mov"); at 127 or more the whole name becomes the stem and the
    // tag goes at its end.
    if (extension.size() + tag.size() >= kFileNameMax / 2) {
        stem = name;
        extension = {};
    }
    return fitted_file_name(stem, std::string(tag) + std::string(extension));
}

std::string numbered_file_name(std::string_view name, int n) {
    if (n <= 1) return std::string(name);
    return tagged_file_name(name, fmt::format(" ({})", n));
}

std::string capped(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    auto kept = utf8_prefix(text, limit);
    return fmt::format("{}... ({} bytes cut)", kept, text.size() - kept.size());
}

std::string capped_line(std::string_view text) {
    if (text.size() <= kLineLimit) return std::string(text);
    // Room for the longest marker, "... (18446744073709551615 bytes cut)".
    constexpr std::size_t kMarkerRoom = 40;
    // The kept text is at most 984 bytes, leaving 40 for the marker, so the result stays within
    // kLineLimit.
    return capped(text, kLineLimit - kMarkerRoom);
}

bool is_control_character(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
           c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

namespace {

void append_escape(std::string& out, gunichar c) {
    switch (c) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    if (c < 0x80) {
        out += fmt::format("\\x{:02x}", c);
    } else {
        out += fmt::format("\\u{:04x}", c);
    }
}

// Copies the text, handing each control character to `control` and each
// byte that is not part of valid UTF-8 to `invalid`; texts of plain ASCII
// are copied whole.
template <class Control, class Invalid>
std::string rewrite_controls(std::string_view text, Control control, Invalid invalid) {
    auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7F; };
    std::size_t i = 0;
    while (i < text.size() && plain(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return std::string(text);

    std::string out(text.substr(0, i));
    out.reserve(text.size() + 16);
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (plain(byte)) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        // A byte below 0x80 that is not printable is a C0 control or DEL and goes straight to
        // `control`.
        if (byte < 0x80) {
            control(out, byte);
            ++i;
            continue;
        }
        gunichar c = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
        // GLib returns -1 for an invalid sequence and -2 for one cut off at the end of the text.
        // Either way only the first byte is reported and scanning resumes at the next one, so the
        // bytes C3 41 give one invalid byte and then "A".
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            invalid(out, byte);
            ++i;
            continue;
        }
        // The length is recomputed from the decoded character, because g_utf8_get_char_validated
        // does not report it.
        auto length = static_cast<std::size_t>(g_unichar_to_utf8(c, nullptr));
        if (is_control_character(c)) {
            control(out, c);
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace

std::string escape_controls(std::string_view text) {
    return rewrite_controls(text, append_escape,
                            [](std::string& out, unsigned char byte) { out += fmt::format("\\x{:02x}", byte); });
}

std::string replace_controls(std::string_view text, char replacement) {
    // The generic parameter takes both the byte and the decoded character, so a multi-byte control
    // such as U+2028 becomes a single replacement byte.
    auto replace = [replacement](std::string& out, auto) { out += replacement; };
    return rewrite_controls(text, replace, replace);
}

}  // namespace util::text
