// Counts and times the work of one command queue: commands per type, bytes scheduled and still to
// do, the size of the current batch, and a window of the last five commands' sizes and durations.
// The context turns it into the tray's progress and remaining time; the diff thread into the
// listener's progress records. Every operation holds `mutex` for its whole body; the queue calls it
// without its own lock, so the two locks never nest. Figures never go below zero, and commands that
// leave the queue without running (a clear, a closed queue, an access-list refusal) are taken off.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/src/KXQueueDispatcherStateListener.h"
#include "core/src/common/KXCommands.h"

namespace kx {

template <class D>
class KXQueueCounter : public KXQueueDispatcherStateListener<typename D::CommandType> {
public:
    using T = typename D::CommandType;

    struct KXQueueActionsCount {
        int32_t scheduled = 0;
        int32_t failed = 0;
        int32_t processing = 0;
        int32_t processed = 0;
    };

    static constexpr std::size_t kWindow = 5;  // commands in the timing window
    static constexpr double kKiB = 1.0 / 1024.0;

    void onScheduled(T& command) override {
        const uint64_t bytes = command->getSize();
        std::lock_guard<std::mutex> lock(mutex);
        actions[command->getType()].scheduled += 1;
        size += bytes;
        totalSize += bytes;
    }

    void onStartProcessing(T& command) override {
        std::lock_guard<std::mutex> lock(mutex);
        startTime = Clock::now();
        actions[command->getType()].processing += 1;
    }

    void onUpdateProcessing(T& command, double progress) override {
        const double bytes = static_cast<double>(command->getSize()) * std::clamp(progress, 0.0, 1.0);
        std::lock_guard<std::mutex> lock(mutex);
        sizes[index] = static_cast<uint64_t>(bytes);
        durations[index] = elapsed();
    }

    void onEndProcessing(T& command) override {
        const uint64_t bytes = command->getSize();
        std::lock_guard<std::mutex> lock(mutex);
        KXQueueActionsCount& count = actions[command->getType()];
        count.processing -= 1;
        count.scheduled -= 1;
        count.processed += 1;
        size = minus(size, bytes);
        sizes[index] = bytes;
        durations[index] = elapsed();
        index = (index + 1) % kWindow;
        sizes[index] = 0;
        durations[index] = 0;
    }

    void onException(T& command) override {
        const uint64_t bytes = command->getSize();
        std::lock_guard<std::mutex> lock(mutex);
        KXQueueActionsCount& count = actions[command->getType()];
        count.processing -= 1;
        count.scheduled -= 1;
        count.failed += 1;
        size = minus(size, bytes);
        sizes[index] = bytes;
        durations[index] = elapsed();
        index = (index + 1) % kWindow;
    }

    void onReleased(T& command, bool started) override {
        const uint64_t bytes = command->getSize();
        std::lock_guard<std::mutex> lock(mutex);
        KXQueueActionsCount& count = actions[command->getType()];
        count.scheduled -= 1;
        if (started)
            count.processing -= 1;
        size = minus(size, bytes);
        totalSize = minus(totalSize, bytes);
    }

    uint64_t getRemainTime() const override {
        std::lock_guard<std::mutex> lock(mutex);
        uint64_t allDurations = 0;
        uint64_t allSizes = 0;
        for (std::size_t i = 0; i < kWindow; ++i) {
            allDurations += durations[i];
            allSizes += sizes[i];
        }
        if (allSizes == 0)
            return 0;
        const double nanoseconds =
            static_cast<double>(allDurations) * (static_cast<double>(size) / static_cast<double>(allSizes));
        return static_cast<uint64_t>(nanoseconds / 1e9);
    }

    int32_t getScheduled() const override {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = actions.find(cmd::kTransferCommandType);
        return found == actions.end() ? 0 : found->second.scheduled;
    }

    double getSize() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return leftKiB();
    }

    double getTotalSize() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<double>(totalSize) * kKiB;
    }

    // Under one lock, the batch always holds what is left of it: the processed part lies between 0
    // and the total.
    KXQueueSizes getSizes() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return KXQueueSizes{leftKiB(), static_cast<double>(totalSize) * kKiB};
    }

    void resetTotalSize() override {
        std::lock_guard<std::mutex> lock(mutex);
        totalSize = size;
    }

    // A copy of the counts of one command type (all zero when none was seen).
    KXQueueActionsCount getActions(const std::string& type) const {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = actions.find(type);
        return found == actions.end() ? KXQueueActionsCount{} : found->second;
    }

private:
    using Clock = std::chrono::system_clock;

    static uint64_t minus(uint64_t from, uint64_t amount) { return from > amount ? from - amount : 0; }

    // The running command's done part may exceed what is left (a sample kept after a failure).
    double leftKiB() const { return static_cast<double>(minus(size, sizes[index])) * kKiB; }  // mutex held

    uint64_t elapsed() const {
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - startTime);
        return nanoseconds.count() > 0 ? static_cast<uint64_t>(nanoseconds.count()) : 0;
    }

    mutable std::mutex mutex;
    Clock::time_point startTime;
    std::array<uint64_t, kWindow> durations{};
    std::array<uint64_t, kWindow> sizes{};
    uint64_t size = 0;
    uint64_t totalSize = 0;
    std::size_t index = 0;
    std::map<std::string, KXQueueActionsCount> actions;
};

}  // namespace kx
