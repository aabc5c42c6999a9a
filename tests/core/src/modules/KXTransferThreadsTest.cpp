// The kept transfer threads: one thread runs transfers that come one after the other, a transfer
// posted while another is stuck runs at once on a new thread, and of two threads out of work one
// stays. Waits are bounded by a deadline far beyond any load.
#include "core/src/modules/KXTransferThreads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace kx {
namespace {

constexpr std::chrono::seconds kHangDeadline{60};

// Posts a transfer that notes its thread; the future is ready once it ran.
std::future<std::thread::id> postNoting(KXTransferThreads& threads) {
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> done = ran->get_future();
    threads.post([] {}, [ran] { ran->set_value(std::this_thread::get_id()); });
    return done;
}

std::thread::id waitFor(std::future<std::thread::id>& done) {
    EXPECT_EQ(done.wait_for(kHangDeadline), std::future_status::ready) << "the transfer never ran";
    return done.valid() && done.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? done.get()
                                                                                                : std::thread::id();
}

TEST(KXTransferThreadsTest, TransfersOneAfterTheOtherShareOneThread) {
    KXTransferThreads threads;
    std::future<std::thread::id> first = postNoting(threads);
    const std::thread::id kept = waitFor(first);
    for (int i = 0; i < 5; ++i) {
        std::future<std::thread::id> next = postNoting(threads);
        EXPECT_EQ(waitFor(next), kept) << i;
    }
    EXPECT_EQ(threads.startedForTesting(), 1u);
}

TEST(KXTransferThreadsTest, TransferNeverWaitsBehindAStuckOne) {
    KXTransferThreads threads;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::thread::id> stuckStarted;
    std::future<std::thread::id> stuck = stuckStarted.get_future();
    auto stuckEnd = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> stuckEnded = stuckEnd->get_future();
    threads.post(
        [&stuckStarted, released] {
            stuckStarted.set_value(std::this_thread::get_id());
            released.wait();
        },
        [stuckEnd] { stuckEnd->set_value(std::this_thread::get_id()); });
    const std::thread::id stuckThread = waitFor(stuck);

    std::future<std::thread::id> other = postNoting(threads);
    const std::thread::id otherThread = waitFor(other);
    EXPECT_NE(otherThread, stuckThread);
    release.set_value();
    EXPECT_EQ(waitFor(stuckEnded), stuckThread);

    // Both out of work: one stays and takes the next transfers, and no third thread is started.
    for (int i = 0; i < 3; ++i) {
        std::future<std::thread::id> later = postNoting(threads);
        const std::thread::id laterThread = waitFor(later);
        EXPECT_TRUE(laterThread == stuckThread || laterThread == otherThread) << i;
    }
    EXPECT_EQ(threads.startedForTesting(), 2u);
}

// One buffer is kept between streams: a take reuses it when it is large enough, and of two given
// back the larger stays, so a stream whose ring grew does not make every later one allocate.
TEST(KXTransferThreadsTest, KeepsTheLargerOfTheBuffersGivenBack) {
    KXTransferThreads threads;
    size_t capacity = 0;
    std::unique_ptr<unsigned char[]> first = threads.takeBuffer(100, capacity);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(capacity, 100u);
    const unsigned char* small = first.get();
    threads.giveBackBuffer(std::move(first), capacity);
    EXPECT_EQ(threads.keptBufferForTesting(), small);

    std::unique_ptr<unsigned char[]> again = threads.takeBuffer(80, capacity);
    EXPECT_EQ(again.get(), small);
    EXPECT_EQ(capacity, 100u);
    EXPECT_EQ(threads.keptBufferForTesting(), nullptr);
    threads.giveBackBuffer(std::move(again), capacity);

    std::unique_ptr<unsigned char[]> larger = threads.takeBuffer(200, capacity);  // the kept one is too small
    EXPECT_NE(larger.get(), small);
    EXPECT_EQ(capacity, 200u);
    const unsigned char* large = larger.get();
    threads.giveBackBuffer(std::move(larger), capacity);
    EXPECT_EQ(threads.keptBufferForTesting(), large);

    size_t largeCapacity = 0;
    std::unique_ptr<unsigned char[]> reused = threads.takeBuffer(50, largeCapacity);
    EXPECT_EQ(reused.get(), large);
    size_t freshCapacity = 0;
    std::unique_ptr<unsigned char[]> fresh = threads.takeBuffer(50, freshCapacity);  // none kept meanwhile
    EXPECT_EQ(freshCapacity, 50u);
    threads.giveBackBuffer(std::move(reused), largeCapacity);
    threads.giveBackBuffer(std::move(fresh), freshCapacity);
    EXPECT_EQ(threads.keptBufferForTesting(), large);
    threads.giveBackBuffer(nullptr, 0);
    EXPECT_EQ(threads.keptBufferForTesting(), large);
}

}  // namespace
}  // namespace kx
