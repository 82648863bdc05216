#pragma once
// Threads an owner starts and must join: nothing runs detached, so no thread
// outlives what it uses. A thread whose function has returned is joined when
// the next one starts; join_all joins the rest. Threads are always joined
// outside the list's lock, so a thread that is ending may start another.
#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <thread>
#include <utility>

#include "util/mutex.h"

namespace util {

class OwnedThreads {
public:
    OwnedThreads() = default;
    // Joins every thread still owned.
    ~OwnedThreads() { join_all(); }
    OwnedThreads(const OwnedThreads&) = delete;
    OwnedThreads& operator=(const OwnedThreads&) = delete;

    // Joins the threads that have ended, then runs fn on a new thread.
    template <class F>
    void start(F fn) {
        join_finished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto threads = threads_.lock();
        threads->push_back(Owned{std::thread([fn = std::move(fn), done]() mutable {
                                     fn();
                                     done->store(true);
                                 }),
                                 done});
    }

    // Joins the threads whose function has returned.
    void join_finished();

    // Joins every thread, the running ones too; returns how many it joined.
    // A thread started meanwhile is left for a later call.
    std::size_t join_all();

    // Whether no thread is left to join.
    bool empty() const { return threads_.lock()->empty(); }

private:
    struct Owned {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    mutable Mutex<std::list<Owned>> threads_;
};

}  // namespace util
