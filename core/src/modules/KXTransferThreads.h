// The threads that run the GETs of one owner's download streams. A thread is kept once its
// transfer ends and handed the next, so a run of downloads pays one thread start instead of one a
// file. A transfer never waits behind another: when no kept thread is free (a stream dropped by its
// reader while its GET still waits for buffer space), one more is started for it, and of the
// threads that then run out of work, one stays kept and the others end.
//
// A transfer's end is told through `ended`, run once the thread counts as free again: the next
// transfer, posted as soon as the last one is told ended, finds the kept thread instead of starting
// another.
//
// The owner's streams also hand their ring buffers back here when they go, so a run of downloads
// allocates one ring instead of one a file.
//
// Threads: post from any thread. The destructor lets every posted transfer run to its end (a
// stream stops its own before it goes) and joins every thread, so it must not run on one of them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kx {

class KXTransferThreads {
public:
    KXTransferThreads() = default;
    ~KXTransferThreads();
    KXTransferThreads(const KXTransferThreads&) = delete;
    KXTransferThreads& operator=(const KXTransferThreads&) = delete;

    // Runs `transfer`, then `ended`, on a kept thread that is free, else on a new one. Neither may
    // throw; `ended` runs under this object's lock and must not call into it. Throws when no thread
    // can be started, and then runs neither.
    void post(std::function<void()> transfer, std::function<void()> ended);
    // Threads started so far, kept or ended.
    size_t startedForTesting() const;

    // A buffer of at least `size` bytes, its length in `capacity`: the kept one when it is large
    // enough, else a new one. Its bytes are whatever was last written to it.
    std::unique_ptr<unsigned char[]> takeBuffer(size_t size, size_t& capacity);
    // Keeps `buffer` for the next take; one is kept, the larger of two.
    void giveBackBuffer(std::unique_ptr<unsigned char[]> buffer, size_t capacity);
    const unsigned char* keptBufferForTesting() const;

private:
    void serve();
    void joinEnded();

    mutable std::mutex mutex;
    std::condition_variable wake;
    struct Posted {
        std::function<void()> transfer;
        std::function<void()> ended;
    };

    std::deque<Posted> waiting;                 // guarded by mutex
    size_t idle = 0;                            // threads waiting for work; guarded by mutex
    bool stopping = false;                      // guarded by mutex
    size_t started = 0;                         // guarded by mutex
    std::vector<std::thread> threads;           // guarded by mutex
    std::vector<std::thread::id> ended;         // returned from serve, not yet joined; guarded by mutex
    std::unique_ptr<unsigned char[]> keptBuffer;  // guarded by mutex
    size_t keptCapacity = 0;                      // guarded by mutex
};

}  // namespace kx
