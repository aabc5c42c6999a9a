// The driver's convergence check reads both sides: it holds after a first sync and names what
// differs while one side holds something the other lacks.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brindle::test::e2e
