// The runtime stopped and started again, or destroyed as it runs and a new one made, while a
// download and an upload are under way (the server holds both back): the sides meet again with
// nothing lost and nothing twice.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/e2e/E2EFixture.h"
#include "tests/support/WaitFor.h"

namespace brindle::test::e2e {
namespace {

struct InterruptCase {
    const char* name;
    std::function<void(E2ETest&)> interrupt;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class StopStartTest : public E2ETest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(StopStartTest, NothingLostOrTwice) {
    serverWrite("Documents/f.txt", "synced f");
    ASSERT_NO_FATAL_FAILURE(syncStart());
    // Both transfers are held back while the row interrupts the runtime.
    holdBack("GET", "/Documents/down\\.txt$");
    holdBack("PUT", "/Documents/up\\.txt$");
    serverWrite("Documents/down.txt", "new on the server");
    localWrite("Documents/up.txt", "new here");
    localWrite("Documents/f.txt", "edited here");
    ASSERT_TRUE(waitFor([this] { return arrived("GET", "/Documents/down.txt"); }, kConvergeDeadline));
    ASSERT_TRUE(waitFor([this] { return arrived("PUT", "/Documents/up.txt"); }, kConvergeDeadline));

    GetParam().interrupt(*this);
    checkEnd();
    for (const TreeSnapshot& tree : {sync->localSnapshot(), sync->serverSnapshot()})
        EXPECT_EQ(tree, (TreeSnapshot{{"Documents/", ""},
                                      {"Documents/f.txt", "edited here"},
                                      {"Documents/down.txt", "new on the server"},
                                      {"Documents/up.txt", "new here"}}))
            << "each file once";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StopStartTest,
    ::testing::Values(InterruptCase{"StoppedAndStarted",
                                    [](E2ETest& t) {
                                        t.sync->runtime()->stop();
                                        ASSERT_TRUE(t.sync->runtime()->start());
                                    }},
                      InterruptCase{"DestroyedAndMadeAgain",
                                    [](E2ETest& t) {
                                        t.sync->destroyRunning();
                                        ASSERT_NO_FATAL_FAILURE(t.sync->start());
                                    }}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

}  // namespace
}  // namespace brindle::test::e2e
