/*
 * Keeps header fields as a vector of name/value pairs in arrival order. Every lookup is a linear
 * scan that compares names through iequals, which lowers only ASCII letters.
 */
#include "http/headers.h"

#include <algorithm>

namespace http {

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// An empty value passes. Any control byte other than tab, DEL, or a byte above 0x7E fails.
bool is_header_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
}

void Headers::add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

// The new field goes to the end, even if the name stood earlier in the list.
void Headers::set(std::string_view name, std::string value) {
    remove(name);
    entries_.emplace_back(std::string(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(entries_, [&](const Entry& e) { return iequals(e.first, name); });
}

bool Headers::contains(std::string_view name) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return iequals(e.first, name); });
}

// With a repeated name such as several Set-Cookie fields, only the earliest value is returned.
std::optional<std::string> Headers::get(std::string_view name) const {
    for (const auto& e : entries_) {
        if (iequals(e.first, name)) return e.second;
    }
    return std::nullopt;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& e : entries_) {
        if (iequals(e.first, name)) values.push_back(e.second);
    }
    return values;
}

}  // namespace http
