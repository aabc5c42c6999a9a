// One worker thread that runs jobs one at a time, in queue order. Every push returns a future that
// carries the job's result or exception; a job dropped unrun (clear, stop, restart) leaves its
// future with the standard broken-promise error. Any thread may push and clear; start, stop and the
// destructor are called by the queue's owner, never from one of the queue's own jobs (the worker
// cannot join itself). Jobs pushed before the first start wait for it and are run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "corelib/RVLog.h"

namespace rv::threads {

class RVSThreadQueue {
public:
    using Job = std::function<void()>;

    RVSThreadQueue() = default;
    RVSThreadQueue(const RVSThreadQueue&) = delete;
    RVSThreadQueue& operator=(const RVSThreadQueue&) = delete;

    virtual ~RVSThreadQueue() {
        stop(true);
        joinWorker();
    }

    // Restarting a running queue ends its worker and drops what was pending; after a stop, the
    // jobs pushed since then are kept for the new worker, and so are jobs pushed before the first
    // start.
    void start() {
        if (thread)
            stop(true);
        stopping = false;
        running = true;
        thread = std::make_unique<std::thread>([this] { workerLoop(); });
    }

    // Without `wait` the pending jobs are dropped at once and the worker ends after its current job
    // on its own. A second stop only joins a worker left unjoined by the first; it drops nothing, so
    // jobs pushed after a stop survive until the next start.
    void stop(bool wait) {
        if (stopping) {
            if (wait)
                joinWorker();
            return;
        }
        stopping = true;
        if (!wait)
            clear();
        {
            std::lock_guard<std::mutex> lock(mutex);
            condition.notify_all();
        }
        if (wait)
            joinWorker();
        clear();
    }

    // The running job, if any, is not affected.
    void clear() {
        std::deque<Job> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            dropped.swap(jobs);
        }
        // Destroyed outside the lock: a dropped job's captures may push onto this queue.
    }

    bool isRunning() const { return running; }

    template <class F, class... Args>
    auto push(F&& f, Args&&... args) {
        auto [job, future] = makeJob(std::forward<F>(f), std::forward<Args>(args)...);
        enqueue(std::move(job), false);
        return std::move(future);
    }

    // Runs next, ahead of every pending job (a login must overtake the requests queued behind it).
    template <class F, class... Args>
    auto push_front(F&& f, Args&&... args) {
        auto [job, future] = makeJob(std::forward<F>(f), std::forward<Args>(args)...);
        enqueue(std::move(job), true);
        return std::move(future);
    }

private:
    template <class F, class... Args>
    static auto makeJob(F&& f, Args&&... args) {
        using Result = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
        // std::function needs a copyable target, the packaged task is move-only: share it.
        auto task = std::make_shared<std::packaged_task<Result()>>(
            [f = std::forward<F>(f), arguments = std::make_tuple(std::forward<Args>(args)...)]() mutable {
                return std::apply(std::move(f), std::move(arguments));
            });
        std::future<Result> future = task->get_future();
        return std::make_pair(Job([task] { (*task)(); }), std::move(future));
    }

    void enqueue(Job job, bool atFront) {
        std::lock_guard<std::mutex> lock(mutex);
        if (atFront)
            jobs.push_front(std::move(job));
        else
            jobs.push_back(std::move(job));
        condition.notify_one();
    }

    void joinWorker() {
        if (thread && thread->joinable())
            thread->join();
        thread.reset();
    }

    void workerLoop() {
        for (;;) {
            Job current;
            {
                std::unique_lock<std::mutex> lock(mutex);
                condition.wait(lock, [this] { return !jobs.empty() || stopping; });
                // Checked before taking a job: one pushed after a stop belongs to the next worker.
                if (stopping)
                    break;
                current = std::move(jobs.front());
                jobs.pop_front();
            }
            runJob(current);
            current = nullptr;
        }
        running = false;
    }

    static void runJob(const Job& job) {
        try {
            job();
        } catch (...) {
            // Jobs report through their futures; whatever still escapes must not end the worker.
            RV_LOG_ERROR("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        }
    }

    std::mutex mutex;
    std::condition_variable condition;  // new job or stop
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};   // cleared by the worker as its last act
    std::deque<Job> jobs;               // guarded by mutex
    std::unique_ptr<std::thread> thread;
};

}  // namespace rv::threads
