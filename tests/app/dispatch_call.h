#pragma once
// One command call through the dispatcher, as the page makes it: the call is
// dispatched and its answer awaited, and exactly one answer must come.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string_view>

#include "app/dispatcher.h"

namespace app_test {

inline app::Answer call(app::Dispatcher& dispatcher, std::string_view name, std::string_view args) {
    auto promise = std::make_shared<std::promise<app::Answer>>();
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto future = promise->get_future();
    auto parsed = json::parse(args);
    if (!parsed) {
        ADD_FAILURE() << "the arguments of " << name << " are not JSON: " << parsed.error().message;
        return std::unexpected(parsed.error());
    }
    dispatcher.handle(name, *parsed, [promise, answered](app::Answer answer) {
        if (answered->fetch_add(1) == 0) promise->set_value(std::move(answer));
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready) << name;
    auto answer = future.get();
    EXPECT_EQ(answered->load(), 1) << name;
    return answer;
}

}  // namespace app_test
