// A file the runtime's user cannot read (the runtime runs as "nobody", for whom permissions
// count): the rest syncs, and the file follows once it is readable.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/E2EFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InChild.h"
#include "tests/support/WaitFor.h"

namespace brindle::test::e2e {
namespace {

namespace stdfs = std::filesystem;

// Everything the test made, handed to "nobody" so that a runtime running as that user can work.
void giveToNobody(const stdfs::path& root) {
    ASSERT_EQ(::lchown(root.c_str(), kNobody, kNobody), 0) << root;
    for (const auto& entry : stdfs::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
}

// The child has ended (a zombie until it is waited for).
bool ended(const ChildProcess& child) {
    std::ifstream stat("/proc/" + std::to_string(child.pid()) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return !stat || state == "Z";
}

using UnreadableFileTest = E2ETest;

TEST_F(UnreadableFileTest, TheRestSyncsAndItFollowsOnceReadable) {
    serverWrite("Documents/f.txt", "synced f");
    ASSERT_NO_FATAL_FAILURE(syncStart());
    sync->shutDown();
    localWrite("Documents/closed.txt", "unreadable for now");
    stdfs::permissions(local("Documents/closed.txt"), stdfs::perms::none);
    localWrite("Documents/open.txt", "readable all along");
    localWrite("Documents/f.txt", "edited beside it");
    ASSERT_NO_FATAL_FAILURE(giveToNobody(dir.path()));

    const std::unique_ptr<ChildProcess> running = syncChild({"--unprivileged"});
    ChildProcess& child = *running;
    ASSERT_TRUE(child.started());
    const bool restSynced = waitFor(
        [&] {
            if (ended(child))
                return true;
            TreeSnapshot remote = sync->serverSnapshot();
            return remote["Documents/open.txt"] == "readable all along" && remote["Documents/f.txt"] == "edited beside it";
        },
        kConvergeDeadline);
    ASSERT_FALSE(ended(child)) << "the runtime ended early: " << child.wait()
                               << " (2: its login failed; 99: it could not become nobody)";
    const TreeSnapshot whileClosed = sync->serverSnapshot();
    ASSERT_TRUE(restSynced) << "the rest did not sync: " << VersionOracle::describe(sync->localSnapshot(), whileClosed);
    EXPECT_EQ(whileClosed.count("Documents/closed.txt"), 0u) << "nothing of a file it could not read";

    stdfs::permissions(local("Documents/closed.txt"), stdfs::perms::owner_read | stdfs::perms::owner_write);
    EXPECT_TRUE(waitFor([this] { return sync->serverSnapshot()["Documents/closed.txt"] == "unreadable for now"; },
                        kConvergeDeadline))
        << "it follows once readable: " << VersionOracle::describe(sync->localSnapshot(), sync->serverSnapshot());
    child.stop();

    ASSERT_NO_FATAL_FAILURE(sync->start());
    checkEnd();
}

}  // namespace
}  // namespace brindle::test::e2e
