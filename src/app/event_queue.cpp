#include "app/event_queue.h"

namespace app {

void EventQueue::push(std::string_view name, const nlohmann::ordered_json& payload) {
    // Text that is not valid UTF-8 goes out with U+FFFD rather than failing.
    push_text(name, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void EventQueue::push_text(std::string_view name, std::string payload) {
    bool wake = false;
    {
        std::lock_guard guard(mutex_);
        events_.push_back({std::string(name), std::move(payload)});
        if (!wake_pending_) {
            wake_pending_ = true;
            wake = true;
        }
    }
    if (wake && wake_) wake_();
}

std::vector<QueuedEvent> EventQueue::drain() {
    std::lock_guard guard(mutex_);
    wake_pending_ = false;
    return std::exchange(events_, {});
}

}  // namespace app
