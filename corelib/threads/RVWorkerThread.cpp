#include "corelib/threads/RVWorkerThread.h"

#include <utility>

namespace rv::threads {

namespace {
// The worker whose body runs on this thread: how a call from the body knows not to wait for itself,
// without reading a handle that another thread may be replacing.
thread_local const RVWorkerThread* currentWorker = nullptr;
}  // namespace

RVWorkerThread::~RVWorkerThread() { join(); }

void RVWorkerThread::start(std::function<void()> body) {
    if (isCurrent())
        return;  // the body itself runs
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (running)
            return;
        if (joining)
            joined.wait(lock);
        else if (thread.joinable())
            joinHandle(lock);
        else
            break;
    }
    stopping = false;
    running = true;
    ++generation;
    thread = std::thread([this, body = std::move(body)] {
        currentWorker = this;
        body();
        currentWorker = nullptr;
        stopping = false;
        running = false;
    });
}

void RVWorkerThread::requestStop() {
    // Under the lock, so no start slips in between the check and the request; a request that a
    // thread ending by itself never saw is cleared by the next start.
    std::lock_guard<std::mutex> lock(mutex);
    if (running)
        stopping = true;
}

void RVWorkerThread::stop(bool wait) {
    std::unique_lock<std::mutex> lock(mutex);
    if (running)
        stopping = true;
    if (wait && !isCurrent())
        joinGeneration(lock, generation);
}

void RVWorkerThread::join() {
    if (isCurrent())
        return;
    std::unique_lock<std::mutex> lock(mutex);
    joinGeneration(lock, generation);
}

void RVWorkerThread::joinGeneration(std::unique_lock<std::mutex>& lock, uint64_t mine) {
    for (;;) {
        if (joining) {
            joined.wait(lock);
            continue;
        }
        // Another caller joined this thread and a start made a new one since: not ours to wait for.
        if (generation != mine || !thread.joinable())
            return;
        joinHandle(lock);
    }
}

void RVWorkerThread::joinHandle(std::unique_lock<std::mutex>& lock) {
    joining = true;
    lock.unlock();
    thread.join();
    lock.lock();
    joining = false;
    joined.notify_all();
}

bool RVWorkerThread::joinable() const {
    std::lock_guard<std::mutex> lock(mutex);
    return joining || thread.joinable();
}

bool RVWorkerThread::isCurrent() const { return currentWorker == this; }

}  // namespace rv::threads
