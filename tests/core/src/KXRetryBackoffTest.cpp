#include "core/src/KXRetryBackoff.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kx {
namespace {

using std::chrono::milliseconds;

TEST(KXRetryBackoffTest, DelayGrowsPerPathUpToTheCap) {
    KXRetryBackoff backoff(milliseconds(100), milliseconds(700));
    const auto now = KXRetryBackoff::Clock::now();
    const milliseconds expected[] = {milliseconds(100), milliseconds(200), milliseconds(400), milliseconds(700),
                                     milliseconds(700)};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(backoff.recordFailure("a.txt", now) - now, expected[i]);
        EXPECT_EQ(backoff.failures("a.txt"), i + 1);
    }
    // Another path has its own count.
    EXPECT_EQ(backoff.recordFailure("b.txt", now) - now, milliseconds(100));
    EXPECT_TRUE(backoff.isDue("never-failed.txt", now));
    EXPECT_FALSE(backoff.isDue("a.txt", now + milliseconds(699)));
    EXPECT_TRUE(backoff.isDue("a.txt", now + milliseconds(700)));

    backoff.recordSuccess("a.txt");
    EXPECT_EQ(backoff.failures("a.txt"), 0);
    EXPECT_FALSE(backoff.dueTime("a.txt"));
    EXPECT_EQ(backoff.recordFailure("a.txt", now) - now, milliseconds(100)) << "a success starts over";
}

TEST(KXRetryBackoffTest, DuePathsAreHandedOutOncePerFailure) {
    KXRetryBackoff backoff(milliseconds(100), milliseconds(1000));
    const auto now = KXRetryBackoff::Clock::now();
    backoff.recordFailure("a.txt", now);
    backoff.recordFailure("b.txt", now);
    backoff.recordFailure("b.txt", now);
    EXPECT_EQ(backoff.nextDue(), now + milliseconds(100));
    EXPECT_TRUE(backoff.takeDue(now + milliseconds(99)).empty());
    EXPECT_EQ(backoff.takeDue(now + milliseconds(150)), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(backoff.takeDue(now + milliseconds(150)).empty());
    EXPECT_EQ(backoff.nextDue(), now + milliseconds(200));
    EXPECT_EQ(backoff.takeDue(now + milliseconds(250)), std::vector<std::string>{"b.txt"});
    // Failing again puts the path back in line.
    backoff.recordFailure("a.txt", now + milliseconds(300));
    EXPECT_EQ(backoff.takeDue(now + milliseconds(500)), std::vector<std::string>{"a.txt"});
    EXPECT_FALSE(backoff.nextDue());
}

}  // namespace
}  // namespace kx
