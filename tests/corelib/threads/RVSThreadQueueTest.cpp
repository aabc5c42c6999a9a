/*
 * Checks a queue whose single worker thread runs pushed jobs in order and returns their results
 * through futures. Where order or dropping matters, a Gate job holds the worker while further jobs
 * are pushed, so the outcome does not hang on timing; Trace then records what ran. Jobs dropped by
 * stop, clear or destruction are recognised by their futures, which end with broken_promise.
 */
#include "corelib/threads/RVSThreadQueue.h"

#include "corelib/RVException.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rv::threads {
namespace {

using brindle::test::waitFor;
using namespace std::chrono_literals;

// Records which jobs ran, in order, from any thread.
class Trace {
public:
    void add(const std::string& step) {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.push_back(step);
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> steps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return steps_;
    }
    // Goes through steps(), which locks; taking mutex_ here as well would lock a non-recursive
    // mutex twice.
    size_t size() const { return steps().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
};

// Holds the worker inside a job until the test opens it, so later pushes are surely pending.
class Gate {
public:
    // A promise gives out its future only once, so it is fetched here and kept. This needs open_
    // to be declared before opened_, since members are initialised in that order.
    Gate() : opened_(open_.get_future().share()) {}
    // A job that reports it has begun, then waits for the gate.
    std::function<void()> job() {
        // Captures this, so the gate must outlive the job. The job can run only once per gate:
        // setting entered_ a second time would throw.
        return [this] {
            entered_.set_value();
            opened_.wait();
        };
    }
    // May be called once per gate, as it takes the future of entered_. A failed ASSERT leaves only
    // this method, and the test itself goes on.
    void waitEntered() { ASSERT_EQ(entered_.get_future().wait_for(10s), std::future_status::ready); }
    void open() { open_.set_value(); }

private:
    std::promise<void> entered_;
    std::promise<void> open_;
    std::shared_future<void> opened_;
};

// A job dropped without running takes its promise with it, which makes the future ready with
// broken_promise. The time limit turns a job that is neither run nor dropped into a failure
// instead of an endless wait.
template <class T>
void expectBrokenPromise(std::future<T>& future) {
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    try {
        future.get();
        ADD_FAILURE() << "the job ran";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

TEST(RVSThreadQueueTest, JobsRunInPushOrderOnOneThreadAndDeliverResults) {
    RVSThreadQueue queue;
    queue.start();
    EXPECT_TRUE(queue.isRunning());

    std::atomic<int> inJob{0};
    std::vector<std::thread::id> threads(3);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 3; ++i) {
        results.push_back(queue.push(
            [&, i](int factor) {
                // fetch_add returns the value before the addition, so anything but 0 means another
                // job is still between the two counter steps. The yield below gives such an
                // overlap a better chance to show.
                EXPECT_EQ(inJob.fetch_add(1), 0) << "jobs overlap";
                threads[i] = std::this_thread::get_id();
                std::this_thread::yield();
                inJob.fetch_sub(1);
                return i * factor;
            },
            10));
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(results[i].get(), i * 10);
    // The ids were written by the worker without a lock. Reading them is sound because each get()
    // above returned only after its job had finished.
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
}

TEST(RVSThreadQueueTest, ArgumentsAreMovedIntoTheJob) {
    RVSThreadQueue queue;
    queue.start();
    auto owned = std::make_unique<std::string>("payload");
    // A unique_ptr cannot be copied, so this compiles only if the argument is moved all the way
    // into the call.
    auto length = queue.push([](std::unique_ptr<std::string> text) { return text->size(); }, std::move(owned));
    EXPECT_EQ(length.get(), 7u);
}

TEST(RVSThreadQueueTest, FuturesRethrowWhatTheJobThrewAndTheWorkerGoesOn) {
    RVSThreadQueue queue;
    queue.start();
    auto failing = queue.push([] { throw RVNetworkException("no route", 7); });
    // May or may not overtake the job above, depending on how far the worker is. Each result is
    // read through its own future, so the order does not matter.
    auto failingFront = queue.push_front([] { throw std::runtime_error("front"); });
    auto next = queue.push([] { return std::string("still running"); });

    EXPECT_THROW(failing.get(), RVNetworkException);
    EXPECT_THROW(failingFront.get(), std::runtime_error);
    EXPECT_EQ(next.get(), "still running");
}

// Both forms of push_front put the job at the head, and both hand back its future.
struct FrontCase {
    const char* name;
    std::function<std::future<int>(RVSThreadQueue&, Trace&)> pushFront;
};

class RVSThreadQueueFrontTest : public ::testing::TestWithParam<FrontCase> {};

TEST_P(RVSThreadQueueFrontTest, OvertakesEveryPendingJob) {
    RVSThreadQueue queue;
    Trace trace;
    Gate gate;
    queue.start();
    queue.push(gate.job());
    gate.waitEntered();
    auto first = queue.push([&] { trace.add("older 1"); });
    auto second = queue.push([&] { trace.add("older 2"); });
    // Pushed last, while the gate still holds the worker, yet expected to run first.
    std::future<int> front = GetParam().pushFront(queue, trace);
    gate.open();

    EXPECT_EQ(front.get(), 42);
    // "older 2" is the last of the three to run, so once it is done the trace is complete.
    second.get();
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"front", "older 1", "older 2"}));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RVSThreadQueueFrontTest,
    ::testing::Values(
        FrontCase{"WithArguments",
                  [](RVSThreadQueue& queue, Trace& trace) {
                      return queue.push_front([&trace](int value) { trace.add("front"); return value; }, 42);
                  }},
        FrontCase{"WithoutArguments",
                  [](RVSThreadQueue& queue, Trace& trace) {
                      return queue.push_front([&trace] { trace.add("front"); return 42; });
                  }}),
    [](const ::testing::TestParamInfo<FrontCase>& info) { return std::string(info.param.name); });

TEST(RVSThreadQueueTest, JobsPushedBeforeTheFirstStartRunOnceItStarts) {
    RVSThreadQueue queue;
    Trace trace;
    auto first = queue.push([&] { trace.add("a"); return 1; });
    auto second = queue.push([&] { trace.add("b"); return 2; });
    // The head position counts before the start as well: "login" was pushed third and runs first.
    auto ahead = queue.push_front([&] { trace.add("login"); return 0; });
    EXPECT_FALSE(queue.isRunning());

    queue.start();
    EXPECT_EQ(ahead.get(), 0);
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(second.get(), 2);
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"login", "a", "b"}));
}

TEST(RVSThreadQueueTest, WaitingStopReturnsAfterTheRunningJobAndDropsThePendingOnes) {
    RVSThreadQueue queue;
    Gate gate;
    std::atomic<bool> jobFinished{false};
    queue.start();
    // The flag is set after the gate lets go, so a stop that returned before the end of the job
    // would find it still false.
    queue.push([&, job = gate.job()] {
        job();
        jobFinished = true;
    });
    gate.waitEntered();
    auto pending1 = queue.push([] { return 1; });
    auto pending2 = queue.push_front([] { return 2; });

    // A waiting stop blocks its caller, and this thread still has to open the gate, so the stop
    // runs on another one.
    auto stopped = std::async(std::launch::async, [&] { queue.stop(true); });
    // Timing out is the expected result. The job cannot end while the gate is shut, so a slow
    // machine cannot make this fail wrongly.
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout) << "stop did not wait for the job";
    gate.open();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(jobFinished);
    EXPECT_FALSE(queue.isRunning());
    expectBrokenPromise(pending1);
    expectBrokenPromise(pending2);
}

// After stop(false) the worker ends on its own; what is pushed before the next start is kept for
// the new worker, whether or not the old one has ended yet when start is called.
struct RestartCase {
    const char* name;
    // True restarts only after isRunning() has turned false; false calls start right after the
    // gate opens, when the old worker may still be on its way out.
    bool waitForOldWorker;
};

class RVSThreadQueueRestartTest : public ::testing::TestWithParam<RestartCase> {};

TEST_P(RVSThreadQueueRestartTest, StopWithoutWaitThenStartRunsOnlyTheNewJobs) {
    RVSThreadQueue queue;
    Gate gate;
    queue.start();
    queue.push(gate.job());
    gate.waitEntered();
    auto dropped = queue.push([] { return 0; });

    queue.stop(false);  // returns while the job is still held
    // The worker is still inside the gate job, and the queue counts as running until that thread
    // ends.
    EXPECT_TRUE(queue.isRunning());
    // Checked with the gate still shut: pending jobs are dropped by the stop call itself, not when
    // the worker leaves.
    expectBrokenPromise(dropped);

    // Pushed between stop and start, so it belongs to the next worker and must survive the second
    // stop.
    auto kept = queue.push([] { return 1; });
    queue.stop(false);  // a second stop changes nothing
    gate.open();
    if (GetParam().waitForOldWorker) {
        EXPECT_TRUE(waitFor([&] { return !queue.isRunning(); }));
        EXPECT_EQ(kept.wait_for(0s), std::future_status::timeout) << "a stopped worker ran a job";
    }

    queue.start();
    EXPECT_TRUE(queue.isRunning());
    ASSERT_EQ(kept.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(kept.get(), 1);
    EXPECT_EQ(queue.push([] { return 2; }).get(), 2);
}

INSTANTIATE_TEST_SUITE_P(Timing, RVSThreadQueueRestartTest,
                         ::testing::Values(RestartCase{"AfterTheOldWorkerEnded", true},
                                           RestartCase{"WhileTheOldWorkerEnds", false}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(RVSThreadQueueTest, ClearDropsPendingJobsButNotTheRunningOne) {
    RVSThreadQueue queue;
    Gate gate;
    queue.start();
    auto running = queue.push([job = gate.job()] {
        job();
        return 1;
    });
    gate.waitEntered();
    auto pending = queue.push([] { return 2; });
    // The gate still holds the worker, so the second job is surely pending when the queue is
    // cleared.
    queue.clear();
    gate.open();

    EXPECT_EQ(running.get(), 1);
    expectBrokenPromise(pending);
    // Clearing removes jobs only; the same worker goes on to take new ones.
    EXPECT_EQ(queue.push([] { return 3; }).get(), 3);
}

TEST(RVSThreadQueueTest, AJobMayPushOntoItsOwnQueue) {
    RVSThreadQueue queue;
    queue.start();
    std::promise<int> followUp;
    // The inner push happens on the worker thread. It would deadlock if the queue held a
    // non-recursive lock while running a job.
    queue.push([&] { queue.push([&] { followUp.set_value(5); }); });
    // Fetching the future after the push is fine: the promise keeps the value even if the inner
    // job has already set it.
    auto result = followUp.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 5);
}

TEST(RVSThreadQueueTest, DestroyingTheQueueBreaksThePromisesOfPendingJobs) {
    // Declared outside the block so that it outlives the queue, which is never started and so has
    // no worker that could run the job.
    std::future<int> pending;
    {
        RVSThreadQueue queue;
        pending = queue.push([] { return 1; });
    }
    expectBrokenPromise(pending);
}

}  // namespace
}  // namespace rv::threads
