/*
 * Checks that an application object registers itself as the single instance while it lives and
 * clears that on destruction, using a stub whose run() returns a preset code.
 */
#include "corelib/platform/RVApplication.h"

#include <gtest/gtest.h>

namespace {

class TestApplication : public rv::RVApplication {
public:
    explicit TestApplication(int answer) : answer(answer) {}
    int run(int, char**) override { return answer; }
    int answer;
};

// The process entry's loop: a fresh object for every restart, and none left afterwards.
TEST(RVApplicationTest, RestartLoopSeesOneObjectAtATime) {
    // Two restarts and then 7 make three runs.
    const int answers[] = {rv::RVApplication::kRestartCode, rv::RVApplication::kRestartCode, 7};
    int runs = 0;
    int result = 0;
    do {
        // Lives for one pass of the loop body, so it is destroyed before the next one is built.
        TestApplication application(answers[runs]);
        ASSERT_EQ(rv::RVApplication::getInstance(), &application);
        result = rv::RVApplication::getInstance()->run(0, nullptr);
        ++runs;
    } while (result == rv::RVApplication::kRestartCode);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(rv::RVApplication::getInstance(), nullptr);
}

}  // namespace
