// When a path whose command failed may be tried again: each failure of the same path doubles its
// delay (from `firstDelay`, capped at `maxDelay`), a success forgets the path. The queue workers
// record outcomes; the diff thread asks isDue before it queues a command for a path, and takeDue
// hands it, once per failure, the paths whose delay has passed so it can look at their folders
// again. Thread-safe (one mutex); steady clock, so a wall-clock step changes no delay.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kx {

class KXRetryBackoff {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kFirstDelay{5000};
    static constexpr std::chrono::milliseconds kMaxDelay{10 * 60 * 1000};

    explicit KXRetryBackoff(std::chrono::milliseconds firstDelay = kFirstDelay,
                            std::chrono::milliseconds maxDelay = kMaxDelay);

    // Returns the path's new due time.
    Clock::time_point recordFailure(const std::string& path) { return recordFailure(path, clockNow()); }
    Clock::time_point recordFailure(const std::string& path, Clock::time_point now);
    void recordSuccess(const std::string& path);

    // True when the path has no pending delay.
    bool isDue(const std::string& path) const { return isDue(path, clockNow()); }
    bool isDue(const std::string& path, Clock::time_point now) const;
    std::optional<Clock::time_point> dueTime(const std::string& path) const;
    int32_t failures(const std::string& path) const;
    // The paths whose delay has passed and that were not handed out since their last failure.
    std::vector<std::string> takeDue() { return takeDue(clockNow()); }
    std::vector<std::string> takeDue(Clock::time_point now);
    // The earliest due time not yet handed out, so a waiting thread knows when to look again.
    std::optional<Clock::time_point> nextDue() const;

    // The clock read where no time is given, so a test can hold a delay still while it looks twice.
    // Set before any other thread uses the back-off.
    void setClockForTesting(std::function<Clock::time_point()> clock) { testClock = std::move(clock); }

private:
    Clock::time_point clockNow() const { return testClock ? testClock() : Clock::now(); }

    struct Entry {
        int32_t failures = 0;
        Clock::time_point due;
        bool handedOut = false;
    };

    const std::chrono::milliseconds firstDelay;
    const std::chrono::milliseconds maxDelay;
    mutable std::mutex mutex;
    std::map<std::string, Entry> entries;  // guarded by mutex
    std::function<Clock::time_point()> testClock;  // empty: the steady clock
};

}  // namespace kx
