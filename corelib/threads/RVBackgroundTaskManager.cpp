/*
 * Runs named, delayed tasks one after another on a single worker thread. Each pass of the loop
 * picks the task due earliest, runs it if its time has come and reschedules or drops it by its
 * return value; otherwise the thread sleeps. The mutex guards the task list and is held while a
 * task runs.
 */
#include "corelib/threads/RVBackgroundTaskManager.h"

#include <algorithm>
#include <utility>

#include "corelib/RVLog.h"

namespace rv::threads {

using std::chrono::steady_clock;
using std::chrono::system_clock;

// The loop uses this object's members, so the thread has to end before they are destroyed.
RVBackgroundTaskManager::~RVBackgroundTaskManager() { worker.stop(true); }

void RVBackgroundTaskManager::addTask(const std::string& name, RVBackgroundTaskItem::Function function,
                                      int delayMs) {
    // Taken before the lock, so waiting for a running task does not lengthen the delay. The steady
    // clock keeps due times unaffected by changes to the system time.
    const auto due = steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(delayMs));
    std::lock_guard<std::mutex> lock(mutex);
    items.push_back(RVBackgroundTaskItem{name, std::move(function), due});
}

void RVBackgroundTaskManager::removeTask(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    // Names need not be unique; all tasks with this name go.
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&name](const RVBackgroundTaskItem& item) { return item.name == name; }),
                items.end());
}

void RVBackgroundTaskManager::start() { worker.start([this] { schedulerLoop(); }); }

void RVBackgroundTaskManager::stop(bool wait) { worker.stop(wait); }

void RVBackgroundTaskManager::join() { worker.join(); }

bool RVBackgroundTaskManager::joinable() const { return worker.joinable(); }

void RVBackgroundTaskManager::schedulerLoop() {
    for (;;) {
        if (worker.stopRequested())
            return;
        const auto now = steady_clock::now();
        auto earliest = now + kHorizon;
        if (runDueTask(now, earliest) || now >= earliest)
            continue;
        // Adding a task or requesting a stop does not interrupt this sleep, so kMaxSleep bounds
        // how late either is noticed.
        std::this_thread::sleep_until(std::min(earliest, now + kMaxSleep));
    }
}

bool RVBackgroundTaskManager::runDueTask(steady_clock::time_point now, steady_clock::time_point& earliest) {
    std::lock_guard<std::mutex> lock(mutex);
    auto candidate = items.end();
    for (auto it = items.begin(); it != items.end(); ++it) {
        // A task without a function never runs; as a candidate it would starve the others.
        if (it->function && it->due < earliest) {
            candidate = it;
            earliest = it->due;
        }
    }
    if (candidate == items.end() || candidate->due >= now)
        return false;

    int delayMs = 0;
    try {
        // The lock keeps candidate valid during the call, so a task must not call addTask or
        // removeTask on this manager: std::mutex cannot be locked twice by one thread.
        delayMs = candidate->function(system_clock::now());
    } catch (...) {
        // The task stays: a passing failure (no network) must not end it for good.
        RV_LOG_ERROR("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        candidate->due = now + kRetryAfterException;
        return true;
    }
    // A negative result ends the task. Otherwise the delay counts from the start of the pass: a
    // task that runs 300 ms and returns 1000 is due again 700 ms after it finishes.
    if (delayMs < 0)
        items.erase(candidate);
    else
        candidate->due = now + std::chrono::milliseconds(delayMs);
    return true;
}

}  // namespace rv::threads
