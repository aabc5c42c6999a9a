// The blocking list of one command queue: commands in order, each element holding one reference,
// and the flags the worker and the stops use to hand it over. The dispatcher (KXQueueDispatcherBase)
// is its only user and reaches the fields directly under `mutex`. A stop that clears the queue hands
// back the commands it released that no one has accounted for yet, so they can be taken off the
// counters; the command the worker is running and a cancelled one already reported are left out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace kx {

template <class T>
class KXBlockQueue {
public:
    // Sets `cleared` and empties the queue; nothing happens when it was already cleared.
    std::vector<T> stop(bool clear) {
        std::vector<T> released;
        if (!clear || cleared.exchange(true))
            return released;
        std::lock_guard<std::mutex> lock(mutex);
        for (T& item : items) {
            if (item.get() != taken && item.get() != settled)
                released.push_back(std::move(item));
        }
        items.clear();
        settled = nullptr;
        condition.notify_all();
        return released;
    }

    // Removes the front element; nothing on an empty queue.
    void pop() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!items.empty())
            items.pop_front();
    }

    std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return items.size();
    }

    void close() {
        if (closed && size() == 0)
            return;
        closed = true;
        std::lock_guard<std::mutex> lock(mutex);
        condition.notify_all();
    }

    std::deque<T> items;  // guarded by mutex
    std::atomic<bool> closed{false};
    std::atomic<bool> cleared{false};
    std::atomic<bool> paused{false};
    std::atomic<int32_t> waiters{0};
    // The command the worker has taken and not yet settled with the counter (guarded by mutex).
    const void* taken = nullptr;
    // The front command whose cancellation was already reported (guarded by mutex).
    const void* settled = nullptr;
    std::mutex mutex;
    std::condition_variable condition;
};

}  // namespace kx
