// Waits for a condition with a deadline instead of sleeping a fixed time. The default deadline is
// for what comes soon on a quiet machine: generous, as the machine may be busy with other builds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace brindle::test {

constexpr std::chrono::milliseconds kWaitDeadline{std::chrono::seconds(30)};

// Polls `condition` until it holds or `timeout` passes; returns whether it held.
template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = kWaitDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits on `cv` under `mutex` until `condition` holds or `timeout` passes.
template <class Condition>
bool waitFor(std::mutex& mutex, std::condition_variable& cv, Condition condition,
             std::chrono::milliseconds timeout = kWaitDeadline) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, timeout, condition);
}

}  // namespace brindle::test
