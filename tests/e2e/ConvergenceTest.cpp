// The driver's convergence check reads both sides: it holds after a first sync and names what
// differs while one side holds something the other lacks.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/E2EFixture.h"

namespace brindle::test::e2e {
namespace {

using ConvergenceTest = E2ETest;

TEST_F(ConvergenceTest, HoldsOnlyWhileBothSidesAreAlike) {
    serverWrite("Documents/kept.txt", "kept");
    ASSERT_NO_FATAL_FAILURE(syncStart());

    // Nothing tells the runtime of it.
    serverWriteUnnotified("Documents/unseen.txt", "unseen");
    std::string why;
    EXPECT_FALSE(sync->converged({}, &why));
    EXPECT_NE(why.find("Documents/unseen.txt only on the server"), std::string::npos) << why;
    EXPECT_TRUE(sync->converged({"Documents/unseen.txt"}, &why)) << why;

    // A new start walks both trees.
    ASSERT_NO_FATAL_FAILURE(sync->start());
    checkEnd();
}

// The runtime removes folders while the check walks the sync folder: a folder gone between its
// parent's listing and its own is no failure of the walk, and a walk ends with a whole tree.
TEST_F(ConvergenceTest, AWalkOutlivesFoldersRemovedDuringIt) {
    ASSERT_NO_FATAL_FAILURE(syncStart());
    sync->shutDown();
    std::atomic<bool> stop{false};
    std::thread churn([this, &stop] {
        for (int round = 0; !stop; ++round) {
            const std::filesystem::path top = local("Documents/churn" + std::to_string(round % 4));
            std::error_code ignored;
            std::filesystem::create_directories(top / "a" / "b" / "c", ignored);
            std::filesystem::remove_all(top, ignored);
        }
    });
    for (int walk = 0; walk < 300 && !HasFailure(); ++walk) {
        const TreeSnapshot tree = sync->localSnapshot();
        EXPECT_EQ(tree.count("Documents/"), 1u);
    }
    stop = true;
    churn.join();
}

}  // namespace
}  // namespace brindle::test::e2e
