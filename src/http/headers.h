#pragma once
// An ordered list of HTTP header fields. Names compare without regard to
// case; a name may occur several times (Set-Cookie) and every value is kept
// in the order it arrived.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

class Headers {
public:
    using Entry = std::pair<std::string, std::string>;

    Headers() = default;
    Headers(std::initializer_list<Entry> entries) : entries_(entries) {}

    void add(std::string name, std::string value);
    // Replaces every field of that name with one field.
    void set(std::string_view name, std::string value);
    void remove(std::string_view name);

    bool contains(std::string_view name) const;
    // The first value of the name, or none.
    std::optional<std::string> get(std::string_view name) const;
    // Every value of the name, in order.
    std::vector<std::string> get_all(std::string_view name) const;

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }

private:
    std::vector<Entry> entries_;
};

bool iequals(std::string_view a, std::string_view b);

// Whether a received value can be sent back as a header value as it is:
// printable ASCII and tabs only.
bool is_header_text(std::string_view value);

}  // namespace http
