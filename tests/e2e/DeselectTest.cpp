// A folder taken out of the selection while it holds synced files and changes not yet uploaded,
// then selected again: the synced, unchanged files go from the disk, the rest stays with one
// notice, the server keeps everything; selected again, both sides meet with nothing lost.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "core/src/common/KXBlacklist.h"
#include "tests/e2e/E2EFixture.h"
#include "tests/support/Files.h"
#include "tests/support/WaitFor.h"

namespace brindle::test::e2e {
namespace {

namespace stdfs = std::filesystem;

constexpr char kFolder[] = "Documents/Sel/";

using DeselectTest = E2ETest;

TEST_F(DeselectTest, SyncedFilesGoTheRestStaysAndComesBack) {
    serverWrite("Documents/Sel/synced.txt", "synced s");
    serverWrite("Documents/Sel/changed.txt", "synced c");
    serverWrite("Documents/Sel/Deep/deep.txt", "synced deep");
    serverWrite("Documents/kept.txt", "outside the folder");
    ASSERT_NO_FATAL_FAILURE(syncStart());
    const TreeSnapshot serverBefore = sync->serverSnapshot();

    // Changes the server refuses for now, so they are still only here when the folder leaves.
    control("POST", "faults",
            nlohmann::json({{"method", "PUT"}, {"path", "/Documents/Sel/"}, {"action", "status"}, {"status", 503},
                            {"count", 1000000}})
                .dump());
    localWrite("Documents/Sel/changed.txt", "changed here");
    localWrite("Documents/Sel/new.txt", "new here");
    ASSERT_TRUE(waitFor(
        [this] {
            return answered("PUT", "/Documents/Sel/changed.txt", 503) > 0 &&
                   answered("PUT", "/Documents/Sel/new.txt", 503) > 0;
        },
        kConvergeDeadline))
        << "the uploads were tried";

    kx::KXContextInstance* context = sync->runtime()->context();
    context->getBlacklist()->insert(rv::fs::RVPath(kFolder));
    context->requestFullDiff();
    ASSERT_TRUE(waitFor([this] { return !stdfs::exists(local("Documents/Sel/synced.txt")); }, kConvergeDeadline))
        << "the synced file left the disk";
    sync->waitConverged({kFolder});
    EXPECT_FALSE(stdfs::exists(local("Documents/Sel/Deep"))) << "a folder left empty goes";
    EXPECT_EQ(readAll(local("Documents/Sel/changed.txt")), "changed here");
    EXPECT_EQ(readAll(local("Documents/Sel/new.txt")), "new here");
    size_t told = 0;
    for (const std::string& text : notices())
        told += text.find("left the selection") != std::string::npos ? 1 : 0;
    EXPECT_EQ(told, 1u) << "one notice for the kept files: " << ::testing::PrintToString(notices());
    EXPECT_EQ(sync->serverSnapshot(), serverBefore) << "the server is untouched";

    control("DELETE", "faults", "");
    context->getBlacklist()->remove(rv::fs::RVPath(kFolder));
    context->requestFullDiff();
    checkEnd();
    const TreeSnapshot here = sync->localSnapshot();
    EXPECT_EQ(here.at("Documents/Sel/synced.txt"), "synced s");
    EXPECT_EQ(here.at("Documents/Sel/Deep/deep.txt"), "synced deep");
    EXPECT_EQ(here.at("Documents/Sel/changed.txt"), "synced c");
    EXPECT_EQ(here.at("Documents/Sel/changed (Local Copy).txt"), "changed here");
    EXPECT_EQ(here.at("Documents/Sel/new.txt"), "new here");
}

}  // namespace
}  // namespace brindle::test::e2e
