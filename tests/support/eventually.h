#pragma once
// Waits, bounded, for something another thread makes true: polls the
// condition every few milliseconds and answers whether it held in time.
#include <chrono>
#include <thread>

namespace test_support {

// The bound of a wait that includes a proxy encode by the real ffmpeg: on a
// crowded machine the encode of a small clip alone has taken well over a
// minute.
inline constexpr std::chrono::seconds kEncodeLimit{240};

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace test_support
