#include "core/src/modules/KXTransferThreads.h"

#include <algorithm>
#include <utility>

namespace kx {

KXTransferThreads::~KXTransferThreads() {
    std::vector<std::thread> all;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        all.swap(threads);
    }
    wake.notify_all();
    for (std::thread& thread : all)
        thread.join();
}

void KXTransferThreads::post(std::function<void()> transfer, std::function<void()> ended) {
    joinEnded();
    std::lock_guard<std::mutex> lock(mutex);
    waiting.push_back({std::move(transfer), std::move(ended)});
    if (waiting.size() <= idle) {
        wake.notify_one();
        return;
    }
    try {
        threads.emplace_back([this] { serve(); });
    } catch (...) {
        // No thread took it (the lock is held): the caller learns that it will not run.
        waiting.pop_back();
        throw;
    }
    ++started;
}

size_t KXTransferThreads::startedForTesting() const {
    std::lock_guard<std::mutex> lock(mutex);
    return started;
}

void KXTransferThreads::serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (waiting.empty()) {
            // One thread is enough to keep: a second one out of work ends.
            if (stopping || idle > 0)
                break;
            ++idle;
            wake.wait(lock, [this] { return stopping || !waiting.empty(); });
            --idle;
            continue;
        }
        Posted posted = std::move(waiting.front());
        waiting.pop_front();
        lock.unlock();
        posted.transfer();
        lock.lock();
        // Told under the lock: a post that follows the news finds this thread waiting for work.
        posted.ended();
    }
    ended.push_back(std::this_thread::get_id());
}

void KXTransferThreads::joinEnded() {
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::thread::id id : ended) {
            const auto found = std::find_if(threads.begin(), threads.end(),
                                            [id](const std::thread& thread) { return thread.get_id() == id; });
            if (found == threads.end())
                continue;
            finished.push_back(std::move(*found));
            threads.erase(found);
        }
        ended.clear();
    }
    // Each has left serve, so the joins return at once.
    for (std::thread& thread : finished)
        thread.join();
}

}  // namespace kx
