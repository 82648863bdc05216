/*
 * Events and opened addresses are kept in lists guarded by one mutex, and every query hands back a
 * copy, so a test may read them while other threads still emit. emit records under the lock, then
 * calls the hook set by on_emit after releasing it. The folder, executable-folder and version
 * overrides answer the base handle's own values until a setter gives one. clear empties only the
 * two lists, leaving the hook and those overrides in place.
 */
#pragma once
// An application handle for tests: records every emitted event and every
// opened address, and can point the data folder at a temporary folder.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/app_handle.h"

namespace test_support {

struct RecordedEvent {
    std::string name;
    nlohmann::ordered_json payload;
};

class RecordingAppHandle : public base::AppHandle {
public:
    RecordingAppHandle() = default;
    explicit RecordingAppHandle(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

    // Always reports the event as delivered; the hook is copied while the lock is held, so a
    // concurrent on_emit cannot change it halfway through the call.
    bool emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::function<void(const RecordedEvent&)> hook;
        RecordedEvent recorded{std::string(event), payload};
        {
            std::lock_guard guard(mutex_);
            events_.push_back(recorded);
            hook = hook_;
        }
        // Called after the lock is released, so a hook may call emit, events or on_emit itself
        // without deadlocking on the non-recursive mutex.
        if (hook) hook(recorded);
        return true;
    }
    // Runs on the emitting thread once an event is recorded, so a test can
    // act at the very moment something is announced.
    void on_emit(std::function<void(const RecordedEvent&)> hook) {
        std::lock_guard guard(mutex_);
        hook_ = std::move(hook);
    }
    std::optional<std::filesystem::path> app_data_dir() const override {
        // With no folder set, or after set_data_dir(std::nullopt), the base handle's answer is
        // used instead.
        if (data_dir_) return data_dir_;
        return base::AppHandle::app_data_dir();
    }
    std::optional<std::filesystem::path> executable_dir() const override {
        if (executable_dir_) return executable_dir_;
        return base::AppHandle::executable_dir();
    }
    std::string version() const override { return version_.value_or(base::AppHandle::version()); }
    util::Status open_url(std::string_view url) override {
        std::lock_guard guard(mutex_);
        opened_.emplace_back(url);
        return {};
    }

    void set_version(std::string v) { version_ = std::move(v); }
    void set_executable_dir(std::filesystem::path dir) { executable_dir_ = std::move(dir); }
    void set_data_dir(std::optional<std::filesystem::path> dir) { data_dir_ = std::move(dir); }

    std::vector<RecordedEvent> events() const {
        std::lock_guard guard(mutex_);
        return events_;
    }
    std::vector<RecordedEvent> events_named(std::string_view name) const {
        std::lock_guard guard(mutex_);
        std::vector<RecordedEvent> out;
        for (const auto& e : events_) {
            if (e.name == name) out.push_back(e);
        }
        return out;
    }
    // The messages of the "backend-log" events of one level, in order.
    std::vector<std::string> log_messages(std::string_view level) const {
        std::vector<std::string> out;
        for (const auto& e : events_named("backend-log")) {
            if (e.payload["level"] == level) out.push_back(e.payload["message"].get<std::string>());
        }
        return out;
    }
    std::vector<std::string> opened_urls() const {
        std::lock_guard guard(mutex_);
        return opened_;
    }
    // The hook and the folder and version overrides survive, so a test can clear between steps and
    // keep observing.
    void clear() {
        std::lock_guard guard(mutex_);
        events_.clear();
        opened_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    std::function<void(const RecordedEvent&)> hook_;
    std::vector<std::string> opened_;
    std::optional<std::filesystem::path> data_dir_;
    std::optional<std::string> version_;
    std::optional<std::filesystem::path> executable_dir_;
};

}  // namespace test_support
