// The smoothed speed of one transfer direction of a WebDAV session: the transfer code marks begin,
// each block and end; speed() may be asked from any other thread meanwhile (a small lock guards every
// step). Ten slots remember the last transfers; the speed moves a quarter of the way towards each
// finished transfer's rate, and towards the running one's at every query. Throws nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "corelib/RVRef.h"

class KXTransferMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int32_t kSlots = 10;

    // `now` replaces the clock (tests drive time by hand).
    KXTransferMeter() : KXTransferMeter([] { return Clock::now(); }) {}
    explicit KXTransferMeter(std::function<Clock::time_point()> now) : now(std::move(now)) {}
    KXTransferMeter(const KXTransferMeter&) = delete;
    KXTransferMeter& operator=(const KXTransferMeter&) = delete;

    // The stream is not owned: it only tells which transfer holds the slot.
    void begin(const rv::RVRef* stream);
    void addBlock(uint64_t bytes);
    // After success or failure alike; moves on to the next slot.
    void end();
    // KiB/s; 0 before the first transfer; between transfers the last value, unchanged.
    double speed();

    int32_t index() const;
    uint64_t bytes(int32_t slot) const;
    const rv::RVRef* stream(int32_t slot) const;

private:
    void updateSpeedLocked();

    const std::function<Clock::time_point()> now;
    mutable std::mutex mutex;
    // All below guarded by mutex.
    Clock::time_point start{};
    std::array<int64_t, kSlots> durations{};  // nanoseconds from start to the last block
    std::array<const rv::RVRef*, kSlots> streams{};
    std::array<uint64_t, kSlots> transferred{};
    int32_t current = 0;
    double smoothed = 0.0;  // KiB/s
};
