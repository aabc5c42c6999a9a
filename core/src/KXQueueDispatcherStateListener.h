// What a command queue tells the object that counts and times its work (the queue counter). The
// worker calls it without holding the queue's lock, from the worker thread and from whichever thread
// an executor reports progress on; an implementation guards its own state. Every command offered to
// a queue is reported once by onScheduled and then exactly once by onEndProcessing, onException or
// onReleased (a cancelled command taken up again is offered again first).
#pragma once

#include <cstdint>

#include "corelib/RVRef.h"

namespace kx {

// What is left of the current batch and its whole size, in KiB, read at one instant: a fraction
// of two reads taken apart would mix two batches while commands are offered.
struct KXQueueSizes {
    double left = 0.0;
    double total = 0.0;
    double processed() const { return total - left; }
};

template <class T>
class KXQueueDispatcherStateListener : public rv::RVRef {
public:
    ~KXQueueDispatcherStateListener() override = default;

    virtual void onScheduled(T& command) = 0;
    virtual void onStartProcessing(T& command) = 0;
    // The fraction (0 to 1) of the running command's size done.
    virtual void onUpdateProcessing(T& command, double progress) = 0;
    // Finished, or cancelled.
    virtual void onEndProcessing(T& command) = 0;
    // Failed and removed from the queue.
    virtual void onException(T& command) = 0;
    // Whole seconds.
    virtual uint64_t getRemainTime() const = 0;
    // Scheduled file transfers.
    virtual int32_t getScheduled() const = 0;
    // KiB still to do.
    virtual double getSize() const = 0;
    // KiB of the current batch.
    virtual double getTotalSize() const = 0;
    virtual void resetTotalSize() = 0;
    // getSize and getTotalSize together; an implementation that can change between the two reads
    // overrides it.
    virtual KXQueueSizes getSizes() const { return KXQueueSizes{getSize(), getTotalSize()}; }
    double getProcessedSize() const { return getSizes().processed(); }
    // Left the queue without running to its end: released by a clear, dropped by a closed queue
    // (`started` false), or taken off after it started: set aside after an access-list refusal, or
    // dropped with the rest after a refused login or a full disk.
    virtual void onReleased(T& command, bool started) = 0;
};

}  // namespace kx
