// The local module over a real context and sync folder: its contract with the runtime (context
// first, the executor registered once and removed with the module), the check of the sync folder's
// top level, its watcher marking changes, and a watcher that cannot watch.
#include "core/src/modules/KXSyncLocal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/src/DiffPoolFixture.h"
#include "tests/support/FailingSystemCalls.h"
#include "tests/support/Files.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/WaitFor.h"

namespace kx::test {
namespace {

namespace stdfs = std::filesystem;
using rv::fs::RVPath;
using brindle::test::waitFor;

TEST(LocalModuleTest, RootNeedsTheContextFirst) {
    rv::RVAutoPtr<KXSyncLocal> module(new KXSyncLocal);
    brindle::test::TempDir folder;
    try {
        module->setRootDirectory(RVPath(folder.str()));
        ADD_FAILURE() << "accepted a root without a context";
    } catch (const rv::RVInvalidArgumentException& e) {
        EXPECT_EQ(std::string(e.what()), "Context not set, call setContext(...) first.");
    }
    EXPECT_TRUE(module->getRootDirectory().isEmpty());
    EXPECT_EQ(module->getLocalMountPoint(), "");
    EXPECT_THROW(module->setContext(rv::RVAutoPtr<KXContextInstance>()), rv::RVNullPointerException);
    EXPECT_THROW(module->getDirectoryList(RVPath("")), rv::RVNullPointerException);
    EXPECT_TRUE(module->start());
    EXPECT_TRUE(module->stop(true));
}

// The fixture's module is registered in the fixture's context.
class LocalModuleContextTest : public SyncContextTest {};

TEST_F(LocalModuleContextTest, ExecutorIsRegisteredOnceAndLeavesWithTheModule) {
    const rv::RVAutoPtr<cmd::KXILocalCommandVisitor> executor = localModule->getCommandsProcessor();
    const int32_t counted = executor->useCount();
    localModule->setContext(context);
    EXPECT_EQ(executor->useCount(), counted) << "a second setContext keeps the one entry";

    // Another module meanwhile keeps its executor out of the queue, and takes nothing when it goes.
    {
        rv::RVAutoPtr<KXSyncLocal> other(new KXSyncLocal);
        other->setContext(context);
        EXPECT_EQ(other->getCommandsProcessor()->useCount(), 2) << "its own and this reference only";
    }
    EXPECT_EQ(executor->useCount(), counted);

    localModule = nullptr;
    EXPECT_EQ(executor->useCount(), 1) << "the queue's reference went with the module";
    EXPECT_FALSE(context->inputQueue().unregisterVisitor("", executor.get()));
}

struct TopLevelCase {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    bool link;  // a symbolic link to a file at the top
    bool wantValid;
    std::vector<std::string> wantListed;  // relative to the sync folder
};

class RootValidityTest : public SyncContextTest, public ::testing::WithParamInterface<TopLevelCase> {};

TEST_P(RootValidityTest, TopLevelFiles) {
    const TopLevelCase& c = GetParam();
    for (const std::string& folder : c.folders)
        stdfs::create_directories(syncRoot + folder);
    for (const std::string& file : c.files)
        writeLocal(file, "x");
    if (c.link) {
        writeLocal("Docs/target.txt", "t");
        stdfs::create_symlink(syncRoot + "Docs/target.txt", syncRoot + "link.txt");
    }
    std::vector<RVPath> found;
    EXPECT_EQ(localModule->isRootDirectoryValid(found), c.wantValid);
    std::vector<std::string> listed;
    for (const RVPath& path : found)
        listed.push_back(path.toString().substr(syncRoot.size()));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.wantListed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RootValidityTest,
    ::testing::Values(TopLevelCase{"Empty", {}, {}, false, true, {}},
                      TopLevelCase{"FoldersAndIgnoredFilesOnly", {"Docs/", "Photos/"}, {"desktop.ini", ".kestrix"},
                                   false, true, {}},
                      TopLevelCase{"OnePlainFile", {"Docs/"}, {"stray.txt", "Docs/inside.txt"}, false, false,
                                   {"stray.txt"}},
                      TopLevelCase{"TwoPlainFiles", {}, {"a.txt", "b.pdf"}, false, false, {"a.txt", "b.pdf"}},
                      // A link is never synchronised, so it is no stray file to move either.
                      TopLevelCase{"SymbolicLink", {"Docs/"}, {}, true, true, {}}),
    [](const ::testing::TestParamInfo<TopLevelCase>& info) { return std::string(info.param.name); });

TEST_F(LocalModuleContextTest, MissingRootIsValidAndLeavesTheListAlone) {
    stdfs::remove_all(syncRoot);
    std::vector<RVPath> found{RVPath("/earlier")};
    EXPECT_TRUE(localModule->isRootDirectoryValid(found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().toString(), "/earlier");
}

TEST_F(LocalModuleContextTest, ListingAndStreamStayInside) {
    writeLocal("Docs/a.txt", "abc");
    stdfs::create_directories(syncRoot + "Docs/Sub");
    const rv::RVAutoPtr<KXIDirectoryList> top = localModule->getDirectoryList(RVPath(""));
    ASSERT_EQ(top->dirs.count("Docs/"), 1u);
    EXPECT_EQ(top->dirs.at("Docs/").collectionOwner, "__self__");
    const rv::RVAutoPtr<KXIDirectoryList> docs = localModule->getDirectoryList(RVPath("Docs/"));
    EXPECT_EQ(docs->getDirectory().toString(), "Docs/");
    EXPECT_EQ(docs->dirs.size(), 1u);
    EXPECT_EQ(docs->files.size(), 1u);

    rv::RVAutoPtr<KXInputStream> stream(localModule->getInputStream(RVPath("Docs/a.txt")));
    unsigned char buffer[8];
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 3u);
    EXPECT_THROW(localModule->getInputStream(RVPath("../outside.txt")), rv::RVInvalidArgumentException);
}

// The running module's watcher marks what changes; a new root while it runs moves the watching
// there, and the old root's changes mark nothing any more.
TEST_F(LocalModuleContextTest, WatcherMarksChangesAndFollowsANewRoot) {
    ASSERT_TRUE(localModule->start());
    stdfs::create_directories(syncRoot + "Docs");
    ASSERT_TRUE(waitFor([&] {
        writeLocal("Docs/a.txt", "a");
        const std::vector<std::string> marked = dirtyFolders();
        return std::find(marked.begin(), marked.end(), "Docs/") != marked.end();
    }));

    brindle::test::TempDir second;
    stdfs::create_directories(second.path() / "Other");
    localModule->setRootDirectory(RVPath(second.str()));
    EXPECT_EQ(localModule->getRootDirectory().toString(), second.str());
    journal().clearMemdb();
    ASSERT_TRUE(waitFor([&] {
        brindle::test::writeText(second.path() / "Other" / "b.txt", "b");
        const std::vector<std::string> marked = dirtyFolders();
        return std::find(marked.begin(), marked.end(), "Other/") != marked.end();
    }));
    writeLocal("Docs/late.txt", "old root");
    ASSERT_TRUE(waitFor([&] {
        brindle::test::writeText(second.path() / "Other" / "c.txt", "c");
        return dirtyFolders().size() >= 1;
    }));
    for (const std::string& folder : dirtyFolders())
        EXPECT_NE(folder, "Docs/") << "the old root is no longer watched";
    EXPECT_TRUE(localModule->stop(true));
}

// A watcher that cannot watch: the user is warned once, and a full diff is asked for every time
// the watcher says so again, as long as it runs.
struct UnwatchedModuleCase {
    const char* name;
    brindle::test::FailingSystemCalls::Fail failure;
};

class UnwatchedModuleTest : public SyncContextTest, public ::testing::WithParamInterface<UnwatchedModuleCase> {};

TEST_P(UnwatchedModuleTest, WarnsOnceAndAsksForFullDiffs) {
    std::atomic<int> requests{0};
    context->setFullDiffRequester([&] { ++requests; });
    localModule->setUnwatchedReportIntervalForTesting(std::chrono::milliseconds(20));
    localModule->setRootDirectory(RVPath(syncRoot));
    {
        brindle::test::FailingSystemCalls failing(GetParam().failure);
        brindle::test::StdoutCapture capture;
        ASSERT_TRUE(localModule->start());
        EXPECT_TRUE(waitFor([&] { return requests.load() >= 3; }));
        EXPECT_TRUE(localModule->stop(true));
        capture.finish();
    }
    const std::vector<std::string> warnings = notices();
    ASSERT_EQ(warnings.size(), 1u) << "warned once however often the watcher says it";
    EXPECT_EQ(warnings.front().rfind("Changes in " + syncRoot + " cannot all be watched (Cannot watch ", 0), 0u)
        << warnings.front();
    EXPECT_EQ(listener->count("notify"), 1u);
    context->setFullDiffRequester(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, UnwatchedModuleTest,
    ::testing::Values(UnwatchedModuleCase{"NoInotifyInstance", brindle::test::FailingSystemCalls::Fail::InotifyInit},
                      UnwatchedModuleCase{"WatchLimitReached", brindle::test::FailingSystemCalls::Fail::WatchLimit}),
    [](const ::testing::TestParamInfo<UnwatchedModuleCase>& info) { return std::string(info.param.name); });

// The watcher's path and listener change only while it is stopped: new roots set while changes
// pour in, from another thread, never race with the watcher thread (run it under make tsan).
TEST_F(LocalModuleContextTest, NewRootsWhileChangesFlow) {
    brindle::test::TempDir second;
    const std::string roots[2] = {syncRoot, second.str()};
    ASSERT_TRUE(localModule->start());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; !done; ++i) {
            const std::string name = "f" + std::to_string(i % 50);
            for (const std::string& root : roots) {
                brindle::test::writeText(root + name, "x");
                std::error_code ignored;
                stdfs::create_directory(root + "d" + name, ignored);
                stdfs::remove(root + "d" + name, ignored);
            }
        }
    });
    for (int round = 0; round < 20; ++round)
        localModule->setRootDirectory(RVPath(roots[round % 2]));
    done = true;
    writer.join();
    EXPECT_EQ(localModule->getRootDirectory().toString(), roots[1]);
    journal().clearMemdb();
    ASSERT_TRUE(waitFor([&] {
        brindle::test::writeText(roots[1] + "last.txt", "x");
        return !dirtyFolders().empty();
    }));
    EXPECT_TRUE(localModule->stop(true));
}

}  // namespace
}  // namespace kx::test
