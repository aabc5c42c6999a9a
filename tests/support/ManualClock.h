// A steady clock that stands still until the test moves it, for code that takes its clock as a
// seam: a delay then passes exactly when the test says, however slowly a loaded machine runs.
// Safe to read from any thread while the test advances it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace brindle::test {

class ManualClock {
public:
    using Clock = std::chrono::steady_clock;

    // Starts at the real time, so time points it gives mix with those taken before it was made.
    ManualClock() : ticks(Clock::now().time_since_epoch().count()) {}

    Clock::time_point now() const { return Clock::time_point(Clock::duration(ticks.load())); }
    void advance(Clock::duration by) { ticks += by.count(); }
    // The clock as a function, for the ...ForTesting seams; the clock must outlive its user.
    std::function<Clock::time_point()> function() const {
        return [this] { return now(); };
    }

private:
    std::atomic<Clock::rep> ticks;
};

}  // namespace brindle::test
