// Runs named periodic tasks on one scheduler thread. A task gets the wall-clock time of the pass and
// returns the milliseconds until its next run, or a negative number to end itself. Tasks are
// scheduled on the monotonic clock, so a wall-clock step never holds one back. Any thread may add,
// remove, start and stop; tasks run one at a time under the manager's mutex, so a task must not add
// or remove tasks of its own manager (it may stop it). A task that throws is logged and retried.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "corelib/threads/RVWorkerThread.h"

namespace rv::threads {

struct RVBackgroundTaskItem {
    using Function = std::function<int(std::chrono::system_clock::time_point)>;

    std::string name;  // not required to be unique
    Function function;
    std::chrono::steady_clock::time_point due;
};

class RVBackgroundTaskManager {
public:
    // A task is never considered further ahead than this.
    static constexpr std::chrono::hours kHorizon{24 * 365};
    // The longest sleep of a pass: how late a new task or a stop is noticed.
    static constexpr std::chrono::seconds kMaxSleep{1};
    // How long a task that threw waits before it is tried again.
    static constexpr std::chrono::seconds kRetryAfterException{1};

    RVBackgroundTaskManager() = default;
    RVBackgroundTaskManager(const RVBackgroundTaskManager&) = delete;
    RVBackgroundTaskManager& operator=(const RVBackgroundTaskManager&) = delete;
    virtual ~RVBackgroundTaskManager();

    // Seen by the scheduler at its next pass, at most kMaxSleep later.
    void addTask(const std::string& name, RVBackgroundTaskItem::Function function, int delayMs);
    // Every task of that name; waits for a task that is running.
    void removeTask(const std::string& name);

    // Nothing while running, also while a stop(false) has not been seen by the scheduler yet.
    void start();
    // The scheduler sees the request at its next pass. Called from one of its own tasks, `wait`
    // cannot join and the thread is joined by the next start or the destructor.
    void stop(bool wait);
    // No-op on the scheduler thread itself.
    void join();
    bool joinable() const;
    bool isRunning() const { return worker.isRunning(); }

private:
    void schedulerLoop();
    // One pass; false once the scheduler should sleep.
    bool runDueTask(std::chrono::steady_clock::time_point now,
                    std::chrono::steady_clock::time_point& earliest);

    std::vector<RVBackgroundTaskItem> items;  // guarded by mutex, in the order added
    std::mutex mutex;  // also held while a task runs, so tasks never overlap
    RVWorkerThread worker;  // the scheduler thread
};

}  // namespace rv::threads
