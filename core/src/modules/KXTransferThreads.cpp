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

std::unique_ptr<unsigned char[]> KXTransferThreads::takeBuffer(size_t size, size_t& capacity) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (keptBuffer && keptCapacity >= size) {
            capacity = keptCapacity;
            keptCapacity = 0;
            return std::move(keptBuffer);
        }
    }
    // Not zero-filled: a ring's bytes are read only after they were written.
    std::unique_ptr<unsigned char[]> fresh(new unsigned char[size]);
    capacity = size;
    return fresh;
}

void KXTransferThreads::giveBackBuffer(std::unique_ptr<unsigned char[]> buffer, size_t capacity) {
    if (!buffer)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (keptBuffer && keptCapacity >= capacity)
        return;  // `buffer` is freed on the way out
    keptBuffer = std::move(buffer);
    keptCapacity = capacity;
}

const unsigned char* KXTransferThreads::keptBufferForTesting() const {
    std::lock_guard<std::mutex> lock(mutex);
    return keptBuffer.get();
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
