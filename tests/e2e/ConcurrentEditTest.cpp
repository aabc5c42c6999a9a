// One file edited on both sides since the last sync: the server's version is placed, the local one
// is kept as its " (Local Copy)" and uploaded.
#include <gtest/gtest.h>

#include <string>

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

// A name of 255 bytes leaves no room for " (Local Copy)": the copy's name is cut to fit, and the
// sides meet.
TEST_F(ConcurrentEditTest, NameWithoutRoomForTheCopySuffixIsCutToFit) {
    const std::string name = "Documents/" + std::string(251, 'K') + ".txt";
    serverWrite(name, "base of the long name");
    ASSERT_NO_FATAL_FAILURE(syncStart());
    sync->shutDown();
    localWrite(name, "local edit of the long name");
    serverWrite(name, "server edit of the long name, longer");
    ASSERT_NO_FATAL_FAILURE(sync->start());
    checkEnd();

    const TreeSnapshot remote = sync->serverSnapshot();
    EXPECT_EQ(remote.at(name), "server edit of the long name, longer");
    EXPECT_EQ(remote.at("Documents/" + std::string(238, 'K') + " (Local Copy).txt"), "local edit of the long name");
}

}  // namespace
}  // namespace brindle::test::e2e
