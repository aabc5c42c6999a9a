#include "corelib/threads/RVWorkerThread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/InChild.h"

namespace rv::threads {
namespace {

// Long enough for every round under sanitizers on a loaded machine; a stop that waits for a thread
// nobody asked to end never returns, and the alarm ends the child instead of the test run.
constexpr unsigned kChildSeconds = 60;
constexpr int kRounds = 100000;

// A start from one thread between another thread's stop request and its join used to make that
// join wait for the new thread, which had not been asked to stop: the stop hung for ever.
TEST(RVWorkerThreadTest, AStopThatWaitsNeverWaitsForAThreadStartedAfterItsRequest) {
    const int status = brindle::test::inChild([] {
        alarm(kChildSeconds);
        RVWorkerThread worker;
        const auto body = [&worker] {
            while (!worker.stopRequested())
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        };
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int index = 0; index < 3; ++index) {
            threads.emplace_back([&, index] {
                ++ready;
                while (ready.load() < 3)
                    std::this_thread::yield();
                for (int round = 0; round < kRounds; ++round) {
                    if (index == 0)
                        worker.start(body);
                    else
                        worker.stop(index == 1);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        worker.stop(true);
        return worker.isRunning() || worker.joinable() ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "-1: a stop hung until the alarm; 1: a thread was left";
}

}  // namespace
}  // namespace rv::threads
