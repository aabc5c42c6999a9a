/*
 * Checks a transfer speed meter against exact figures by giving it a clock that moves only when a
 * test advances it. The fixture hands that clock to the meter as a function, and its helper runs
 * the order of a whole transfer: begin, time passing, addBlock, end. Speeds come out in KiB per
 * second, smoothed so that a new rate counts one quarter. The last test leaves the clock at its
 * default and reads the speed on one thread while another runs transfers, so it checks bounds and
 * the final index, not exact speeds.
 */
#include "webdav/KXTransferMeter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMiB = 1024 * 1024;

// A clock the test moves by hand.
class ManualClock {
public:
    KXTransferMeter::Clock::time_point now() const { return KXTransferMeter::Clock::time_point(elapsed); }
    void advance(std::chrono::nanoseconds by) { elapsed += by; }

private:
    std::chrono::nanoseconds elapsed{1000000};
};

class KXTransferMeterTest : public ::testing::Test {
protected:
    // One transfer of `bytes` in `took`, moved as a single block at its end.
    void transfer(uint64_t bytes, std::chrono::nanoseconds took) {
        meter.begin(&stream);
        clock.advance(took);
        meter.addBlock(bytes);
        meter.end();
    }

    ManualClock clock;
    // The lambda reads clock through this, so clock has to stay declared above meter: members are
    // initialised in declaration order.
    KXTransferMeter meter{[this] { return clock.now(); }};
    rv::RVRef stream;
};

TEST_F(KXTransferMeterTest, SpeedIsZeroBeforeAnyTransfer) { EXPECT_EQ(meter.speed(), 0.0); }

TEST_F(KXTransferMeterTest, EachTransferMovesTheSpeedAQuarterOfTheWay) {
    transfer(512 * 1024, 1s);
    // 512 KiB in 1 s is a rate of 512, of which a quarter counts against a previous speed of 0,
    // giving 128.
    EXPECT_DOUBLE_EQ(meter.speed(), 512.0 / 4);
    transfer(kMiB, 1s);
    EXPECT_DOUBLE_EQ(meter.speed(), (1024.0 + 3 * 128.0) / 4) << "(1024 + 3 x previous) / 4";
    clock.advance(1h);
    EXPECT_DOUBLE_EQ(meter.speed(), 352.0) << "between transfers the speed does not decay";
}

TEST_F(KXTransferMeterTest, QueriesDuringATransferFollowTheRunningRate) {
    meter.begin(&stream);
    EXPECT_EQ(meter.stream(meter.index()), &stream);
    EXPECT_EQ(meter.speed(), 0.0) << "no block moved yet";
    clock.advance(500ms);
    meter.addBlock(512 * 1024);
    // 512 KiB in half a second is 1024 KiB/s: the first query gives 256, the next 448.
    EXPECT_DOUBLE_EQ(meter.speed(), 1024.0 / 4);
    EXPECT_DOUBLE_EQ(meter.speed(), (1024.0 + 3 * 256.0) / 4) << "each query moves it again";
    meter.end();
    EXPECT_EQ(meter.stream(0), nullptr) << "a finished transfer holds no stream";
}

TEST_F(KXTransferMeterTest, TheSlotIndexWrapsAfterTheTenthTransfer) {
    for (int32_t i = 0; i < KXTransferMeter::kSlots; ++i) {
        EXPECT_EQ(meter.index(), i);
        transfer(1024 * (i + 1), 1s);
    }
    EXPECT_EQ(meter.index(), 0);
    EXPECT_EQ(meter.bytes(0), 0u) << "the new current slot is cleared";
    EXPECT_EQ(meter.stream(0), nullptr);
    EXPECT_EQ(meter.bytes(9), 10u * 1024);
}

TEST_F(KXTransferMeterTest, AFailedTransferWithoutBlocksLeavesTheSpeed) {
    transfer(kMiB, 1s);
    const double before = meter.speed();
    meter.begin(&stream);
    meter.end();  // ends at the same instant: no duration
    EXPECT_DOUBLE_EQ(meter.speed(), before);
    EXPECT_EQ(meter.index(), 2);
}

// Run under ASan and UBSan: the speed is asked while another thread moves blocks.
TEST(KXTransferMeterThreadsTest, SpeedMayBeAskedWhileBlocksMove) {
    KXTransferMeter meter;
    rv::RVRef stream;
    std::atomic<bool> done{false};
    std::thread transfers([&] {
        for (int t = 0; t < 25; ++t) {
            meter.begin(&stream);
            for (int block = 0; block < 2000; ++block)
                meter.addBlock(4096);
            meter.end();
        }
        done = true;
    });
    double last = 0;
    int queries = 0;
    // The queries == 0 part forces one check even if the other thread has finished before the loop
    // starts.
    while (!done.load() || queries == 0) {
        last = meter.speed();
        ASSERT_TRUE(std::isfinite(last));
        ASSERT_GE(last, 0.0);
        ++queries;
    }
    transfers.join();
    EXPECT_GT(meter.speed(), 0.0);
    EXPECT_EQ(meter.index(), 25 % KXTransferMeter::kSlots);
}

}  // namespace
