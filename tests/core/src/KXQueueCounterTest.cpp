#include "core/src/KXQueueCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/src/KXQueueDispatcherBase.h"
#include "core/src/common/KXCommandVisitor.h"
#include "tests/support/MemoryInputStream.h"

namespace kx {
namespace {

using Command = rv::RVAutoPtr<cmd::KXICommand>;
using Queue = KXQueueDispatcherBase<Command, cmd::KXICommandVisitor>;
using Counter = KXQueueCounter<Queue>;

Command upload(size_t bytes) {
    return Command(new cmd::KXCCreateFile(KXFile(rv::fs::RVPath("f.bin")),
                                          new brindle::test::MemoryInputStream(std::string(bytes, 'x'))));
}
Command folder() { return Command(new cmd::KXCCreateDir(KXFile(rv::fs::RVPath("d/")))); }

// Schedules, starts and ends a command.
void runToEnd(Counter& counter, Command command) {
    counter.onScheduled(command);
    counter.onStartProcessing(command);
    counter.onEndProcessing(command);
}

struct CounterCase {
    const char* name;
    std::function<void(Counter&)> steps;
    double size;       // KiB
    double totalSize;  // KiB
    double processed;  // KiB
    int32_t scheduled;
};

class KXQueueCounterTest : public testing::TestWithParam<CounterCase> {};

TEST_P(KXQueueCounterTest, Figures) {
    const CounterCase& c = GetParam();
    rv::RVAutoPtr<Counter> counter(new Counter);
    c.steps(*counter);
    EXPECT_DOUBLE_EQ(counter->getSize(), c.size);
    EXPECT_DOUBLE_EQ(counter->getTotalSize(), c.totalSize);
    EXPECT_DOUBLE_EQ(counter->getProcessedSize(), c.processed);
    EXPECT_EQ(counter->getScheduled(), c.scheduled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KXQueueCounterTest,
    testing::Values(
        CounterCase{"Fresh", [](Counter&) {}, 0, 0, 0, 0},
        CounterCase{"FolderCountsHalfAKiBUnderTheEmptyType",
                    [](Counter& c) {
                        Command f = folder();
                        c.onScheduled(f);
                        EXPECT_EQ(c.getActions("").scheduled, 1);
                    },
                    0.5, 0.5, 0, 0},
        CounterCase{"TwoUploadsScheduled",
                    [](Counter& c) {
                        Command a = upload(10240), b = upload(10240);
                        c.onScheduled(a);
                        c.onScheduled(b);
                    },
                    20, 20, 0, 2},
        CounterCase{"FirstOfTwoUploadsEnded",
                    [](Counter& c) {
                        Command b = upload(10240);
                        runToEnd(c, upload(10240));
                        c.onScheduled(b);
                    },
                    10, 20, 10, 1},
        CounterCase{"HalfOfARunningCommand",
                    [](Counter& c) {
                        Command running = upload(2048);
                        Command waiting = upload(1024);
                        c.onScheduled(running);
                        c.onScheduled(waiting);
                        c.onStartProcessing(running);
                        c.onUpdateProcessing(running, 0.5);
                    },
                    2, 3, 1, 2},
        CounterCase{"EndedCommandClearsTheNextSlot",
                    [](Counter& c) {
                        for (int i = 0; i < 5; ++i)
                            runToEnd(c, upload(1024));
                        Command next = upload(1024);
                        c.onScheduled(next);
                        c.resetTotalSize();
                    },
                    1, 1, 0, 1},
        // Five ended commands fill the window; a failure then leaves the next slot's old sample in
        // place, larger than the 512 bytes left: the figure stays at zero instead of wrapping.
        CounterCase{"FailedCommandWithNothingLeft",
                    [](Counter& c) {
                        for (int i = 0; i < 5; ++i)
                            runToEnd(c, upload(1024));
                        Command failing = upload(1024);
                        c.onScheduled(failing);
                        c.onStartProcessing(failing);
                        c.onException(failing);
                        Command small = folder();
                        c.onScheduled(small);
                        EXPECT_EQ(c.getActions("ud").failed, 1);
                    },
                    0, 6.5, 6.5, 0},
        CounterCase{"ResetAfterAFailureKeepsTheSample",
                    [](Counter& c) {
                        for (int i = 0; i < 5; ++i)
                            runToEnd(c, upload(1024));
                        Command failing = upload(1024);
                        c.onScheduled(failing);
                        c.onStartProcessing(failing);
                        c.onException(failing);
                        Command big = upload(4096);
                        c.onScheduled(big);
                        c.resetTotalSize();
                    },
                    3, 4, 1, 1},
        // Commands that leave without running are taken off: the batch ends complete.
        CounterCase{"ReleasedCommandsAreTakenOff",
                    [](Counter& c) {
                        Command done = upload(2048);
                        runToEnd(c, done);
                        Command dropped = upload(4096);
                        Command dir = folder();
                        c.onScheduled(dropped);
                        c.onScheduled(dir);
                        c.onReleased(dropped, false);
                        c.onStartProcessing(dir);
                        c.onReleased(dir, true);
                        EXPECT_EQ(c.getActions("").scheduled, 0);
                        EXPECT_EQ(c.getActions("").processing, 0);
                    },
                    0, 2, 2, 0}),
    [](const testing::TestParamInfo<CounterCase>& info) { return std::string(info.param.name); });

TEST(KXQueueCounterWindowTest, RemainTimeFromTheWindow) {
    rv::RVAutoPtr<Counter> counter(new Counter);
    EXPECT_EQ(counter->getRemainTime(), 0u) << "an empty window";
    Command a = upload(1000);
    counter->onScheduled(a);
    counter->onStartProcessing(a);
    counter->onUpdateProcessing(a, 0.0);
    EXPECT_EQ(counter->getRemainTime(), 0u) << "nothing done yet";
    counter->onEndProcessing(a);
    EXPECT_EQ(counter->getRemainTime(), 0u) << "nothing left";
}

}  // namespace
}  // namespace kx
