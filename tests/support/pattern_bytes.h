#pragma once
// Test file contents whose bytes differ all along (xorshift), so a piece
// sent or written at the wrong offset never passes for the right one.
#include <cstdint>
#include <string>

namespace test_support {

inline std::string pattern_bytes(std::uint64_t size, std::uint32_t seed = 2463534242u) {
    std::string out(size, '\0');
    std::uint32_t x = seed;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

}  // namespace test_support
