/*
 * Measures bytes over time for one transfer after another, each in the current slot of a ring, and
 * folds the rates into a running average. begin stores the start time that addBlock and end
 * measure from, so it has to come first. end averages in the finished rate and steps to a cleared
 * slot, which keeps speed from moving the average between transfers.
 */
#include "webdav/KXTransferMeter.h"

namespace {

constexpr double kBytesPerKiB = 1024.0;
constexpr double kNanosecondsPerSecond = 1e9;
// Weight of the previous speed against one new measurement.
constexpr double kPreviousWeight = 3.0;
constexpr double kTotalWeight = 4.0;

}  // namespace

void KXTransferMeter::begin(const rv::RVRef* stream) {
    const std::lock_guard<std::mutex> lock(mutex);
    start = now();
    transferred[current] = 0;
    durations[current] = 0;
    streams[current] = stream;
}

void KXTransferMeter::addBlock(uint64_t bytes) {
    // Taken before the lock, so that waiting for another thread does not count as transfer time.
    const Clock::time_point at = now();
    const std::lock_guard<std::mutex> lock(mutex);
    transferred[current] += bytes;
    durations[current] = std::chrono::duration_cast<std::chrono::nanoseconds>(at - start).count();
}

void KXTransferMeter::end() {
    const Clock::time_point at = now();
    const std::lock_guard<std::mutex> lock(mutex);
    streams[current] = nullptr;
    durations[current] = std::chrono::duration_cast<std::chrono::nanoseconds>(at - start).count();
    updateSpeedLocked();
    // Slot 9 is followed by slot 0, whose old transfer is overwritten.
    current = (current + 1) % kSlots;
    transferred[current] = 0;
    durations[current] = 0;
    streams[current] = nullptr;
}

double KXTransferMeter::speed() {
    const std::lock_guard<std::mutex> lock(mutex);
    updateSpeedLocked();
    return smoothed;
}

void KXTransferMeter::updateSpeedLocked() {
    const int64_t duration = durations[current];
    // Nothing is measured yet, and dividing by a zero duration is avoided.
    if (duration <= 0)
        return;
    const double rate =
        static_cast<double>(transferred[current]) / kBytesPerKiB / (static_cast<double>(duration) / kNanosecondsPerSecond);
    // Example: 1048576 bytes in 0.5 s are 2048 KiB/s, which moves an average of 0 to 512.
    smoothed = (rate + kPreviousWeight * smoothed) / kTotalWeight;
}

int32_t KXTransferMeter::index() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return current;
}

uint64_t KXTransferMeter::bytes(int32_t slot) const {
    const std::lock_guard<std::mutex> lock(mutex);
    return slot >= 0 && slot < kSlots ? transferred[slot] : 0;
}

const rv::RVRef* KXTransferMeter::stream(int32_t slot) const {
    const std::lock_guard<std::mutex> lock(mutex);
    return slot >= 0 && slot < kSlots ? streams[slot] : nullptr;
}
