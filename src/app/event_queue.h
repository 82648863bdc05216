#pragma once
// One FIFO of events on their way to the page. Any thread may push without
// waiting for the page (emitters often hold the database lock); the shell
// drains the queue on its own thread and delivers the events in order.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

struct QueuedEvent {
    std::string name;
    std::string payload;  // compact JSON text
};

class EventQueue {
public:
    // Called (outside the queue's lock) when the queue gains events while
    // no drain is pending; the owner then arranges one drain.
    using Wake = std::function<void()>;

    explicit EventQueue(Wake wake = {}) : wake_(std::move(wake)) {}

    void push(std::string_view name, const nlohmann::ordered_json& payload);
    void push_text(std::string_view name, std::string payload);

    // Everything queued so far, oldest first; the next push wakes again.
    std::vector<QueuedEvent> drain();

private:
    std::mutex mutex_;
    std::vector<QueuedEvent> events_;
    bool wake_pending_ = false;
    Wake wake_;
};

}  // namespace app
