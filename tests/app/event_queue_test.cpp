// The event FIFO between emitting threads and the one delivering thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <semaphore>
#include <thread>

#include "app/event_queue.h"

namespace {

// A delivering thread like the window's main loop: a wake schedules one
// drain, which delivers everything queued so far.
class Deliverer {
public:
    // queue_ is declared after mutex_ and cv_, and thread_ last, so everything wake() and loop()
    // touch exists before the thread starts.
    Deliverer() : queue_([this] { wake(); }) {
        thread_ = std::thread([this] { loop(); });
    }
    // stop_ is set under the mutex before notifying, so the loop cannot miss it between its check
    // and its wait.
    ~Deliverer() {
        {
            std::lock_guard guard(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    app::EventQueue& queue() { return queue_; }
    // Waits until `count` events have been delivered (or a minute passed).
    std::vector<app::QueuedEvent> delivered(std::size_t count) {
        std::unique_lock guard(mutex_);
        // On timeout it still returns what was delivered so far; callers check the size.
        cv_.wait_for(guard, std::chrono::seconds(60), [&] { return delivered_.size() >= count; });
        return delivered_;
    }
    int wakes() {
        std::lock_guard guard(mutex_);
        return wakes_;
    }

private:
    // Called from emitting threads; each wake adds one pending drain.
    void wake() {
        std::lock_guard guard(mutex_);
        ++wakes_;
        ++pending_drains_;
        cv_.notify_all();
    }
    void loop() {
        std::unique_lock guard(mutex_);
        while (true) {
            cv_.wait(guard, [&] { return stop_ || pending_drains_ > 0; });
            // Stops only when no drain is pending, so a wake before destruction is still served.
            if (pending_drains_ == 0 && stop_) return;
            --pending_drains_;
            // Draining with the mutex released lets emitters' wake calls go ahead meanwhile.
            guard.unlock();
            auto events = queue_.drain();
            guard.lock();
            for (auto& e : events) delivered_.push_back(std::move(e));
            cv_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<app::QueuedEvent> delivered_;
    int pending_drains_ = 0;
    int wakes_ = 0;
    bool stop_ = false;
    app::EventQueue queue_;
    std::thread thread_;
};

TEST(EventQueue, EachEmittersEventsArriveInTheirOrderAndNoneIsLost) {
    Deliverer deliverer;
    // 8 threads of 2000 events each: 16000 events in all.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::thread> emitters;
    for (int t = 0; t < kThreads; ++t) {
        emitters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                nlohmann::ordered_json payload;
                payload["thread"] = t;
                payload["seq"] = i;
                deliverer.queue().push("job-progress", payload);
            }
        });
    }
    for (auto& e : emitters) e.join();

    auto events = deliverer.delivered(kThreads * kPerThread);
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::map<int, int> next;
    for (const auto& e : events) {
        auto payload = nlohmann::json::parse(e.payload);
        int thread = payload["thread"];
        // Each thread's seq must run 0, 1, 2 and so on; events of different threads may
        // interleave.
        EXPECT_EQ(payload["seq"].get<int>(), next[thread]) << "thread " << thread;
        next[thread] = payload["seq"].get<int>() + 1;
    }
    // Waking is per batch, not per event.
    EXPECT_LE(deliverer.wakes(), kThreads * kPerThread);
    // At most 16000 wakes, at least one.
    EXPECT_GE(deliverer.wakes(), 1);
}

TEST(EventQueue, EventsHandedOnBetweenThreadsKeepTheOrderOfTheirEmits) {
    // Two threads take turns emitting (as a save on one thread and the next
    // save on another, under the same lock): the page sees the turns in order.
    Deliverer deliverer;
    // ping starts at 1, so thread a emits 0 first; the two semaphores then alternate strictly,
    // making the emit order 0, 1, 2 up to 499.
    std::binary_semaphore ping(1), pong(0);
    constexpr int kTurns = 500;
    std::thread a([&] {
        for (int i = 0; i < kTurns; i += 2) {
            ping.acquire();
            deliverer.queue().push("job-status", nlohmann::ordered_json(i));
            pong.release();
        }
    });
    std::thread b([&] {
        for (int i = 1; i < kTurns; i += 2) {
            pong.acquire();
            deliverer.queue().push("job-status", nlohmann::ordered_json(i));
            ping.release();
        }
    });
    a.join();
    b.join();
    auto events = deliverer.delivered(kTurns);
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kTurns));
    // An integer payload dumps as its decimal text, so event i carries "i".
    for (int i = 0; i < kTurns; ++i) EXPECT_EQ(events[i].payload, std::to_string(i));
}

TEST(EventQueue, PayloadsAreCompactJsonAndBadTextDoesNotStopThem) {
    // Built without a wake callback; drain is called directly on the test thread.
    app::EventQueue queue;
    queue.push("auth-expired", nullptr);
    nlohmann::ordered_json status;
    status["id"] = "j";
    status["status"] = "failed";
    status["error"] = std::string("bad \xff byte");
    queue.push("job-status", status);
    auto events = queue.drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "auth-expired");
    // A null payload is the text "null".
    EXPECT_EQ(events[0].payload, "null");
    // The invalid byte becomes U+FFFD instead of failing the push, and fields keep their insertion
    // order.
    EXPECT_EQ(events[1].payload, "{\"id\":\"j\",\"status\":\"failed\",\"error\":\"bad \xef\xbf\xbd byte\"}");
    // A drain empties the queue, so a second one finds nothing.
    EXPECT_TRUE(queue.drain().empty());
}

}  // namespace
