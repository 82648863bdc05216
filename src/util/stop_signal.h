#pragma once
// The application's quit as one signal: raised once when the application
// stops, never lowered. Whatever talks to the outside world on the
// application's behalf watches it and gives up at once (the HTTP client ends
// a request before it is sent or while it runs), instead of waiting out a
// time-out. Each application state owns its own, so one that stops leaves
// another (a test's next one) untouched.
#include <atomic>

namespace util {

class StopSignal {
public:
    void raise() { raised_.store(true); }
    bool raised() const { return raised_.load(); }

private:
    std::atomic<bool> raised_{false};
};

}  // namespace util
