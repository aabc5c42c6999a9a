// The one background thread of an object whose start, stop and join any thread may call, the
// background thread itself included (its own join is a no-op). The handle is created, joined and
// replaced under one lock, so two joins never overlap and no start replaces a thread being joined.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace rv::threads {

class RVWorkerThread {
public:
    RVWorkerThread() = default;
    RVWorkerThread(const RVWorkerThread&) = delete;
    RVWorkerThread& operator=(const RVWorkerThread&) = delete;
    // Joins a thread that is left; the owner stops it first. Never destroy it on its own thread.
    ~RVWorkerThread();

    // Runs `body` on a new thread; nothing while one runs, also while it has not yet seen a stop
    // request. A thread that ended and was not joined is joined first. `body` returns once
    // stopRequested() is true.
    void start(std::function<void()> body);
    // Seen by the body at its next check.
    void requestStop();
    // Returns once the thread that ran when called has ended; a no-op on that thread itself.
    void join();
    // Asks the running thread to stop and, with `wait`, joins that thread: the request and the
    // choice of the thread to wait for are made under one lock, so a start from another thread in
    // between gives a new thread that this stop neither asked to end nor waits for.
    void stop(bool wait);

    bool stopRequested() const { return stopping.load(); }
    // From start until the body has returned.
    bool isRunning() const { return running.load(); }
    // Ended or running, and not joined yet.
    bool joinable() const;
    bool isCurrent() const;

private:
    // Called with `lock` held and `joining` clear; releases the lock while it waits.
    void joinHandle(std::unique_lock<std::mutex>& lock);
    // With `lock` held: returns once the thread of that generation has ended and was joined.
    void joinGeneration(std::unique_lock<std::mutex>& lock, uint64_t mine);

    mutable std::mutex mutex;
    std::condition_variable joined;  // a join of `thread` ended
    std::thread thread;              // guarded by mutex; left alone by all but the joiner while `joining`
    bool joining = false;            // guarded by mutex
    uint64_t generation = 0;         // guarded by mutex; counts the threads started
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};  // cleared by the thread itself when its body returns
};

}  // namespace rv::threads
