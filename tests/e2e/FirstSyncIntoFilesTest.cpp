// A first sync into a folder that already holds files, with and without the server's file hash:
// an equal file pairs with the server's; a different one is kept as its " (Local Copy)" beside the
// server's version, and both reach both sides.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/E2EFixture.h"

namespace brindle::test::e2e {
namespace {

class FirstSyncIntoFilesTest : public E2ETest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FirstSyncIntoFilesTest, EqualFilesPairOthersKeepALocalCopy) {
    resetServer(std::string(R"({"filehash": ")") + GetParam() + R"("})");
    serverWrite("Documents/same.txt", "the same on both sides");
    serverWrite("Documents/other.txt", "the server's other");
    localWrite("Documents/same.txt", "the same on both sides");
    localWrite("Documents/other.txt", "the local other, longer");
    localWrite("Documents/only here.txt", "only here");
    ASSERT_NO_FATAL_FAILURE(syncStart());
    checkEnd();

    const TreeSnapshot remote = sync->serverSnapshot();
    EXPECT_EQ(remote.at("Documents/other.txt"), "the server's other");
    EXPECT_EQ(remote.at("Documents/other (Local Copy).txt"), "the local other, longer");
    EXPECT_EQ(remote.at("Documents/same.txt"), "the same on both sides");
    EXPECT_FALSE(std::filesystem::exists(local("Documents/same (Local Copy).txt"))) << "an equal file pairs";
}

INSTANTIATE_TEST_SUITE_P(ServerHash, FirstSyncIntoFilesTest, ::testing::Values("sha256", "none"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "none" ? "WithoutHash" : "WithHash";
                         });

}  // namespace
}  // namespace brindle::test::e2e
