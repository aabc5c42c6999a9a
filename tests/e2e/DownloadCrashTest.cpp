// The process killed at each step of a download (the local executor's crash points), then a new
// runtime over the same folders: it converges, the file holds the old or the new version whole,
// and the cache folder empties.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/e2e/E2EFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"

namespace brindle::test::e2e {
namespace {

// More than one read of the download (1 MiB), below the test server's limit for bodies it lists.
constexpr size_t kVersionBytes = 3 * 1024 * 1024 + 17;

std::string version(const std::string& name) {
    std::string text;
    while (text.size() < kVersionBytes)
        text += name + " " + std::to_string(text.size()) + "\n";
    return text;
}

class DownloadCrashTest : public E2ETest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DownloadCrashTest, RestartConvergesWithAWholeVersion) {
    serverWrite("Documents/big.bin", version("old"));
    ASSERT_NO_FATAL_FAILURE(syncStart());
    sync->shutDown();
    serverWrite("Documents/big.bin", version("new"));
    {
        ScopedEnv crash;
        crash.set("BRINDLE_CRASH_AT", GetParam());
        const std::unique_ptr<ChildProcess> child = syncChild();
        ASSERT_TRUE(child->started());
        // Any other end (an abort, an exit) means it never reached the step.
        EXPECT_EQ(child->waitSignal(), SIGKILL) << "the runtime was not killed at " << GetParam();
    }
    ASSERT_NO_FATAL_FAILURE(sync->start());
    checkEnd();
    TreeSnapshot here = sync->localSnapshot();
    EXPECT_TRUE(here["Documents/big.bin"] == version("new")) << "the new version whole";
    EXPECT_EQ(here.size(), 2u) << "no copy of it: " << VersionOracle::describe(here, {});
}

// One suite per step, so that ctest runs them side by side and each stays within its time.
INSTANTIATE_TEST_SUITE_P(GetBegun, DownloadCrashTest, ::testing::Values("download-get-begun"));
INSTANTIATE_TEST_SUITE_P(MidBody, DownloadCrashTest, ::testing::Values("download-mid-body"));
INSTANTIATE_TEST_SUITE_P(CacheComplete, DownloadCrashTest, ::testing::Values("download-cache-complete"));
INSTANTIATE_TEST_SUITE_P(PlacedBeforeItsRow, DownloadCrashTest, ::testing::Values("download-placed"));
INSTANTIATE_TEST_SUITE_P(RowBeforeTheEnd, DownloadCrashTest, ::testing::Values("download-row-written"));

}  // namespace
}  // namespace brindle::test::e2e
