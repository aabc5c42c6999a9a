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

}  // namespace
}  // namespace kx
