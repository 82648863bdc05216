#pragma once
// A value that can only be reached while its lock is held, so the lock and
// what it guards never drift apart. Shared state of the application is held
// as std::shared_ptr<Mutex<T>>.
#include <memory>
#include <mutex>
#include <utility>

namespace util {

template <class T>
class Mutex {
public:
    class Guard {
    public:
        explicit Guard(Mutex& owner) : lock_(owner.mutex_), value_(&owner.value_) {}
        T* operator->() const { return value_; }
        T& operator*() const { return *value_; }
        // Releases the lock early; the guard must not be used afterwards.
        void unlock() { lock_.unlock(); value_ = nullptr; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Mutex() = default;
    template <class... Args>
    explicit Mutex(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    explicit Mutex(T value) : value_(std::move(value)) {}

    Guard lock() { return Guard(*this); }

    // Copies the value out under the lock.
    T snapshot() {
        std::lock_guard guard(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    T value_;
};

template <class T>
using Shared = std::shared_ptr<Mutex<T>>;

template <class T, class... Args>
Shared<T> make_shared_mutex(Args&&... args) {
    return std::make_shared<Mutex<T>>(std::in_place, std::forward<Args>(args)...);
}

}  // namespace util
