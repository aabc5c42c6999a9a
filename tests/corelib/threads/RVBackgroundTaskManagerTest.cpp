#include "corelib/threads/RVBackgroundTaskManager.h"

#include "corelib/RVException.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// The clocks as this test binary sees them: the real ones, unless a test steps the wall clock or
// freezes the monotonic one. Defined here, the symbol takes the place of the C library's for every
// caller in the process, the standard clocks included; the kernel is asked directly underneath.
namespace {
std::atomic<int64_t> wallClockOffsetNs{0};
std::atomic<int64_t> frozenMonotonicNs{0};  // 0: not frozen
}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* time) {
    if (clock == CLOCK_MONOTONIC && frozenMonotonicNs != 0) {
        time->tv_sec = frozenMonotonicNs / 1'000'000'000;
        time->tv_nsec = frozenMonotonicNs % 1'000'000'000;
        return 0;
    }
    const int result = static_cast<int>(syscall(SYS_clock_gettime, clock, time));
    if (result == 0 && clock == CLOCK_REALTIME && wallClockOffsetNs != 0) {
        int64_t ns = time->tv_sec * 1'000'000'000LL + time->tv_nsec + wallClockOffsetNs;
        time->tv_sec = ns / 1'000'000'000;
        time->tv_nsec = ns % 1'000'000'000;
    }
    return result;
}

namespace rv::threads {
namespace {

using brindle::test::StdoutCapture;
using brindle::test::waitFor;
using namespace std::chrono_literals;
using std::chrono::steady_clock;
using std::chrono::system_clock;

// Restores the real clocks when a test ends, also when it fails half-way.
struct ClockGuard {
    ~ClockGuard() {
        wallClockOffsetNs = 0;
        frozenMonotonicNs = 0;
    }
};

// What a task saw: how often it ran, when (monotonic), and the time it was given.
class TaskLog {
public:
    // A task that records each run and asks for `nextDelayMs`.
    RVBackgroundTaskItem::Function task(int nextDelayMs) {
        return [this, nextDelayMs](system_clock::time_point given) {
            std::lock_guard<std::mutex> lock(mutex_);
            runs_.push_back(steady_clock::now());
            given_.push_back(given);
            return nextDelayMs;
        };
    }
    size_t runs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return runs_.size();
    }
    std::vector<steady_clock::time_point> runTimes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return runs_;
    }
    system_clock::time_point lastGiven() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return given_.back();
    }

private:
    mutable std::mutex mutex_;
    std::vector<steady_clock::time_point> runs_;
    std::vector<system_clock::time_point> given_;
};

// Where the manager's source sits, found from this file's own path in the same tree.
std::string managerSourcePath() {
    const std::string self = __FILE__;
    const std::string tail = "tests/corelib/threads/RVBackgroundTaskManagerTest.cpp";
    return self.substr(0, self.size() - tail.size()) + "corelib/threads/RVBackgroundTaskManager.cpp";
}

// Every pass that finds nothing due sleeps at most a second; the rest is margin for a machine busy
// with other builds, where a second can stretch to several.
constexpr auto kPassDeadline = 30s;

TEST(RVBackgroundTaskManagerTest, TaskWithDelayZeroRunsSoonWithTheWallClockTime) {
    TaskLog log;
    RVBackgroundTaskManager manager;
    manager.start();
    EXPECT_TRUE(manager.isRunning());
    const auto before = system_clock::now();
    manager.addTask("_connection_state_notifier", log.task(60'000), 0);

    ASSERT_TRUE(waitFor([&] { return log.runs() == 1; }, kPassDeadline));
    EXPECT_GE(log.lastGiven(), before);
    EXPECT_LE(log.lastGiven(), system_clock::now());
}

TEST(RVBackgroundTaskManagerTest, ATaskRunsAgainAfterTheDelayItReturns) {
    TaskLog log;
    RVBackgroundTaskManager manager;
    manager.addTask("periodic", log.task(200), 0);
    manager.start();
    ASSERT_TRUE(waitFor([&] { return log.runs() >= 3; }, kPassDeadline));
    // The next due time counts from the clock reading taken before the run, while the log records a
    // moment inside it; a loaded machine can stretch that gap, hence the margin.
    const auto times = log.runTimes();
    EXPECT_GE(times[1] - times[0], 150ms);
    EXPECT_GE(times[2] - times[1], 150ms);
}

// A negative result ends the task, whatever its size.
class RVBackgroundTaskEndTest : public ::testing::TestWithParam<int> {};

TEST_P(RVBackgroundTaskEndTest, NegativeDelayRunsTheTaskOnceAndRemovesIt) {
    TaskLog ending;
    TaskLog witness;
    RVBackgroundTaskManager manager;
    manager.addTask("ending", ending.task(GetParam()), 0);
    manager.start();
    ASSERT_TRUE(waitFor([&] { return ending.runs() == 1; }, kPassDeadline));
    // Had it stayed, it would be overdue and run before the witness ran three times.
    manager.addTask("witness", witness.task(10), 0);
    ASSERT_TRUE(waitFor([&] { return witness.runs() >= 3; }, kPassDeadline));
    EXPECT_EQ(ending.runs(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Delays, RVBackgroundTaskEndTest, ::testing::Values(-1, -1000, INT32_MIN),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Minus" + std::to_string(-static_cast<int64_t>(info.param));
                         });

TEST(RVBackgroundTaskManagerTest, TasksDueAtTheSameTimeRunInTheOrderAdded) {
    ClockGuard clocks;
    std::mutex mutex;
    std::vector<std::string> order;
    RVBackgroundTaskManager manager;
    auto recorder = [&](const std::string& name) {
        return [&, name](system_clock::time_point) {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(name);
            return -1;
        };
    };
    // Both tasks get the very same due time only while the monotonic clock stands still.
    frozenMonotonicNs = steady_clock::now().time_since_epoch().count();
    manager.addTask("first", recorder("first"), 0);
    manager.addTask("second", recorder("second"), 0);
    manager.addTask("third", recorder("third"), 0);
    frozenMonotonicNs = 0;

    manager.start();
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return order.size() == 3;
        },
        kPassDeadline));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(RVBackgroundTaskManagerTest, RemoveTaskRemovesEveryTaskOfExactlyThatName) {
    TaskLog twin1, twin2, similar, keeper;
    RVBackgroundTaskManager manager;
    manager.addTask("twin", twin1.task(10), 0);
    manager.addTask("twin", twin2.task(10), 0);
    manager.addTask("Twin", similar.task(10), 0);
    manager.addTask("keeper", keeper.task(10), 0);
    manager.start();
    ASSERT_TRUE(waitFor([&] { return twin1.runs() >= 1 && twin2.runs() >= 1 && similar.runs() >= 1; },
                        kPassDeadline));

    manager.removeTask("twin");
    manager.removeTask("nobody");
    const size_t twin1Runs = twin1.runs(), twin2Runs = twin2.runs(), similarRuns = similar.runs();
    const size_t keeperRuns = keeper.runs();
    ASSERT_TRUE(waitFor([&] { return keeper.runs() >= keeperRuns + 3 && similar.runs() >= similarRuns + 3; },
                        kPassDeadline));
    EXPECT_EQ(twin1.runs(), twin1Runs);
    EXPECT_EQ(twin2.runs(), twin2Runs);
}

TEST(RVBackgroundTaskManagerTest, ATaskWithoutAFunctionDoesNotHoldOthersBack) {
    TaskLog log;
    RVBackgroundTaskManager manager;
    manager.addTask("empty", RVBackgroundTaskItem::Function(), -5000);
    manager.addTask("real", log.task(10), 0);
    manager.start();
    EXPECT_TRUE(waitFor([&] { return log.runs() >= 3; }, kPassDeadline));
}

TEST(RVBackgroundTaskManagerTest, AThrowingTaskIsLoggedKeptAndRetriedASecondLater) {
    StdoutCapture capture;
    std::atomic<int> attempts{0};
    std::vector<steady_clock::time_point> times(3);
    TaskLog other;
    RVBackgroundTaskManager manager;
    manager.addTask("unreachable",
                    [&](system_clock::time_point) -> int {
                        const int attempt = attempts.load();
                        if (attempt < 3)
                            times[attempt] = steady_clock::now();
                        attempts = attempt + 1;
                        throw RVNetworkException("{host} unreachable", 1);
                    },
                    0);
    manager.addTask("other", other.task(10), 0);
    manager.start();
    ASSERT_TRUE(waitFor([&] { return attempts >= 3; }, 2s + kPassDeadline));
    manager.stop(true);
    // Counted from the scheduler's clock reading before each run; the margin covers the gap to the
    // task's own reading on a loaded machine.
    EXPECT_GE(times[1] - times[0], 900ms);
    EXPECT_GE(times[2] - times[1], 900ms);
    EXPECT_GT(other.runs(), 3u) << "the scheduler stalled behind the failing task";

    const std::string out = capture.finish();
    const std::regex line(R"(\| \[\d+\] \([^)]*\) :> Ignored exception: (\S+):(\d+)\n)");
    size_t lines = 0;
    // A compiler cache may hand each object its source path relative to its own build folder, so
    // the two texts can differ in leading "../" while naming the same file.
    const std::string source = managerSourcePath().substr(managerSourcePath().find("corelib/"));
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it, ++lines) {
        const std::string logged = (*it)[1];
        EXPECT_TRUE(logged.size() >= source.size() &&
                    logged.compare(logged.size() - source.size(), source.size(), source) == 0)
            << logged;
    }
    EXPECT_GE(lines, 3u) << out;
    EXPECT_EQ(out.find("unreachable"), std::string::npos) << "the line carries the exception's message";
}

TEST(RVBackgroundTaskManagerTest, AWallClockStepBackDoesNotHoldTasksBack) {
    ClockGuard clocks;
    TaskLog log;
    RVBackgroundTaskManager manager;
    manager.addTask("_connection_state_notifier", log.task(100), 0);
    manager.start();
    ASSERT_TRUE(waitFor([&] { return log.runs() >= 2; }, kPassDeadline));

    const auto stepBack = std::chrono::hours(1);
    const auto beforeStep = system_clock::now();
    wallClockOffsetNs = -std::chrono::nanoseconds(stepBack).count();
    const auto steppedAt = system_clock::now();
    ASSERT_LT(steppedAt, beforeStep - 30min) << "the wall clock did not step";
    const size_t runs = log.runs();
    ASSERT_TRUE(waitFor([&] { return log.runs() >= runs + 3; }, kPassDeadline));
    // The task is still told the wall-clock time, step included.
    EXPECT_GE(log.lastGiven(), steppedAt);
    EXPECT_LE(log.lastGiven(), system_clock::now());
}

TEST(RVBackgroundTaskManagerTest, ATaskMayStopItsOwnManagerAndWait) {
    StdoutCapture capture;
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> stopThrew{false};
    TaskLog log;
    RVBackgroundTaskManager manager;
    manager.addTask("quit",
                    [&](system_clock::time_point) {
                        try {
                            manager.stop(true);
                        } catch (...) {
                            stopThrew = true;
                        }
                        stopReturned = true;
                        return -1;
                    },
                    0);
    manager.start();
    ASSERT_TRUE(waitFor([&] { return stopReturned.load(); }, kPassDeadline));
    EXPECT_FALSE(stopThrew);
    ASSERT_TRUE(waitFor([&] { return !manager.isRunning(); }, kPassDeadline));
    EXPECT_TRUE(manager.joinable()) << "ended but not joined yet";

    // The next start joins the ended thread and runs again.
    manager.addTask("after", log.task(-1), 0);
    manager.start();
    EXPECT_TRUE(waitFor([&] { return log.runs() == 1; }, kPassDeadline));
    manager.stop(true);
    EXPECT_FALSE(manager.isRunning());
    EXPECT_EQ(capture.finish().find("Ignored exception"), std::string::npos);
}

// Runs `body` on `count` threads at once, each with its own index; returns once all have returned.
template <class Body>
void onThreadsAtOnce(int count, Body body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < count)
                std::this_thread::yield();
            body(i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

constexpr int kRaceRounds = 50;

// Each round: a task stops its own manager while two other threads stop it and wait. The scheduler
// thread is joined once, whoever gets there first, and the manager starts again afterwards.
TEST(RVBackgroundTaskManagerTest, ConcurrentStopsAndATaskStoppingItsManagerJoinOnce) {
    // Outside the rounds and before the manager: a round that fails half-way leaves the task running.
    std::atomic<bool> taskEntered{false};
    std::atomic<int> stoppers{0};
    std::atomic<bool> taskStopped{false};
    RVBackgroundTaskManager manager;
    for (int round = 0; round < kRaceRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        taskEntered = false;
        stoppers = 0;
        taskStopped = false;
        manager.addTask("quit",
                        [&](system_clock::time_point) {
                            taskEntered = true;
                            // Holds the scheduler until both stoppers are on their way in.
                            (void)waitFor([&] { return stoppers.load() == 2; }, kPassDeadline);
                            manager.stop(true);
                            taskStopped = true;
                            return -1;
                        },
                        0);
        manager.start();
        ASSERT_TRUE(waitFor([&] { return taskEntered.load(); }, kPassDeadline));
        onThreadsAtOnce(2, [&](int) {
            ++stoppers;
            manager.stop(true);
        });
        EXPECT_TRUE(taskStopped);
        EXPECT_FALSE(manager.isRunning());
        EXPECT_FALSE(manager.joinable()) << "a stop that waited returned before the join";
    }
}

// Two threads start the manager again and again while two others stop it, one of them waiting: a
// start never replaces the thread object that another start or a stop is joining, and the manager
// ends in a usable state.
TEST(RVBackgroundTaskManagerTest, StartsDuringStopsThatWait) {
    TaskLog log;
    RVBackgroundTaskManager manager;
    manager.addTask("periodic", log.task(1), 0);
    onThreadsAtOnce(4, [&](int index) {
        for (int round = 0; round < kRaceRounds; ++round) {
            if (index < 2)
                manager.start();
            else
                manager.stop(index == 2);
        }
    });
    manager.stop(true);
    EXPECT_FALSE(manager.isRunning());
    EXPECT_FALSE(manager.joinable());

    const size_t runs = log.runs();
    manager.start();
    EXPECT_TRUE(waitFor([&] { return log.runs() > runs; }, kPassDeadline));
    manager.stop(true);
    EXPECT_FALSE(manager.joinable());
}

TEST(RVBackgroundTaskManagerTest, StopWithoutWaitEndsTheThreadAtItsNextPassAndTasksSurvive) {
    TaskLog log;
    RVBackgroundTaskManager manager;
    EXPECT_FALSE(manager.joinable());
    manager.stop(true);  // not running: nothing to do
    manager.start();
    manager.start();  // already running: nothing to do
    ASSERT_TRUE(manager.isRunning());

    manager.stop(false);
    ASSERT_TRUE(waitFor([&] { return !manager.isRunning(); }, kPassDeadline));
    manager.addTask("added while stopped", log.task(-1), 0);
    manager.start();
    EXPECT_TRUE(waitFor([&] { return log.runs() == 1; }, kPassDeadline));
}

TEST(RVBackgroundTaskManagerTest, DestroyingARunningManagerStopsItsThread) {
    TaskLog log;
    {
        RVBackgroundTaskManager manager;
        manager.addTask("periodic", log.task(10), 0);
        manager.start();
        ASSERT_TRUE(waitFor([&] { return log.runs() >= 1; }, kPassDeadline));
    }
    // Reaching here at all is the check: an unjoined thread object would have ended the process.
}

}  // namespace
}  // namespace rv::threads
