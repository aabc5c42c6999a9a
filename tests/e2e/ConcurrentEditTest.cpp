// One file edited on both sides since the last sync: the server's version is placed, the local one
// is kept as its " (Local Copy)" and uploaded.
#include <gtest/gtest.h>

#include "tests/e2e/E2EFixture.h"

namespace brindle::test::e2e {
namespace {

using ConcurrentEditTest = E2ETest;

TEST_F(ConcurrentEditTest, ServerVersionPlacedLocalOneKeptAsItsCopy) {
    serverWrite("Documents/f.txt", "base f");
    ASSERT_NO_FATAL_FAILURE(syncStart());
    sync->shutDown();
    localWrite("Documents/f.txt", "local edit of f");
    serverWrite("Documents/f.txt", "server edit of f, longer");
    ASSERT_NO_FATAL_FAILURE(sync->start());
    checkEnd();

    const TreeSnapshot remote = sync->serverSnapshot();
    EXPECT_EQ(remote.at("Documents/f.txt"), "server edit of f, longer");
    EXPECT_EQ(remote.at("Documents/f (Local Copy).txt"), "local edit of f");
}

}  // namespace
}  // namespace brindle::test::e2e
