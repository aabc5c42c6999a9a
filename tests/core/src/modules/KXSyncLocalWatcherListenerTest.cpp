// The local watcher listener on a real inotify tree: one table of changes made in the sync folder
// and the folders they leave marked dirty in the journal; lost events ask for a full diff.
#include "core/src/modules/KXSyncLocalWatcherListener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "corelib/fs/RVDirectoryWatcher.h"
#include "tests/core/src/DiffPoolFixture.h"
#include "tests/support/Files.h"
#include "tests/support/WaitFor.h"

namespace kx::test {
namespace {

namespace stdfs = std::filesystem;
using rv::fs::RVPath;
using brindle::test::waitFor;

struct ListenerCase {
    const char* name;
    std::vector<std::string> folders;  // made before the watcher starts ("A/B/")
    std::vector<std::string> files;    // written before the watcher starts
    std::function<void(const std::string& root, const std::string& outside)> change;
    std::set<std::string> marks;  // every folder marked by the change, nothing else
};

class WatcherListenerTest : public SyncContextTest, public ::testing::WithParamInterface<ListenerCase> {
protected:
    void TearDown() override {
        watcher.stop(true);
        SyncContextTest::TearDown();
    }

    void startWatching() {
        watcher.setPath(RVPath(syncRoot));
        watcher.setListener(rv::RVAutoPtr<rv::fs::RVDirectoryWatcherListener>(
            new sync::local::KXSyncLocalWatcherListener(RVPath(syncRoot), context.get())));
        watcher.start();
        // The watches exist once a change in the probe folder is marked.
        ASSERT_TRUE(waitFor([&] {
            brindle::test::writeText(syncRoot + kProbe + "ready", "x");
            return marked().count(kProbe) > 0;
        }));
        journal().clearMemdb();
    }

    // Every event before this call has been handled once the probe's own mark arrives (inotify
    // keeps the order of one instance's events).
    [[nodiscard]] bool drained() {
        journal().clearMemdb();
        brindle::test::writeText(syncRoot + kProbe + "sentinel", std::to_string(++sentinels));
        return waitFor([&] { return marked().count(kProbe) > 0; });
    }

    std::set<std::string> marked() {
        std::set<std::string> folders;
        static_cast<void>(journal().deltaMemdb(std::chrono::microseconds(0),
                                               [&folders](const std::string& folder) { folders.insert(folder); }));
        return folders;
    }

    static constexpr char kProbe[] = "probe/";
    brindle::test::TempDir outside;
    rv::fs::RVDirectoryWatcher watcher;
    int sentinels = 0;
};

TEST_P(WatcherListenerTest, ChangeMarksItsFolders) {
    const ListenerCase& c = GetParam();
    stdfs::create_directories(syncRoot + kProbe);
    for (const std::string& folder : c.folders)
        stdfs::create_directories(syncRoot + folder);
    for (const std::string& file : c.files)
        writeLocal(file, "content of " + file);
    context->getBlacklist()->insert(RVPath("Private/"));
    startWatching();

    c.change(syncRoot, outside.str());
    std::set<std::string> all;
    ASSERT_TRUE(waitFor([&] {
        for (const std::string& folder : marked())
            all.insert(folder);
        return std::includes(all.begin(), all.end(), c.marks.begin(), c.marks.end());
    })) << "marked so far: " << ::testing::PrintToString(all);
    for (const std::string& folder : marked())
        all.insert(folder);
    ASSERT_TRUE(drained());
    for (const std::string& folder : marked())
        all.insert(folder);
    all.erase(kProbe);
    // None may come for a folder the change did not touch.
    for (const std::string& folder : all)
        EXPECT_EQ(c.marks.count(folder), 1u) << "unexpected mark of '" << folder << "'";
}

void write(const std::string& path, const std::string& text) { brindle::test::writeText(path, text); }

const ListenerCase kListenerCases[] = {
    {"FileCreatedInAFolder", {"Docs/"}, {}, [](const std::string& r, const std::string&) { write(r + "Docs/a.txt", "a"); },
     {"Docs/"}},
    {"FileCreatedAtTheTop", {}, {}, [](const std::string& r, const std::string&) { write(r + "a.txt", "a"); }, {""}},
    {"FolderCreated", {"Docs/"}, {},
     [](const std::string& r, const std::string&) { stdfs::create_directory(r + "Docs/New"); },
     {"Docs/", "Docs/New/"}},
    {"FileDeleted", {}, {"Docs/a.txt"}, [](const std::string& r, const std::string&) { stdfs::remove(r + "Docs/a.txt"); },
     {"Docs/"}},
    {"FolderDeleted", {"Docs/Old/"}, {},
     [](const std::string& r, const std::string&) { stdfs::remove(r + "Docs/Old"); },
     {"Docs/"}},
    {"FileModified", {}, {"Docs/a.txt"},
     [](const std::string& r, const std::string&) { std::ofstream(r + "Docs/a.txt", std::ios::app) << "more"; },
     {"Docs/"}},
    {"FileRenamedWithinItsFolder", {}, {"Docs/a.txt"},
     [](const std::string& r, const std::string&) { stdfs::rename(r + "Docs/a.txt", r + "Docs/b.txt"); },
     {"Docs/"}},
    {"FileMovedToAnotherFolder", {"Other/"}, {"Docs/a.txt"},
     [](const std::string& r, const std::string&) { stdfs::rename(r + "Docs/a.txt", r + "Other/a.txt"); },
     {"Docs/", "Other/"}},
    // A folder renamed (here only its case) arrives whole: every folder inside it is listed again,
    // or its files would reach the server only at the next full diff.
    {"FolderCaseRenamedWithFilesInTwoLevels", {"Docs/Sub/Deep/"}, {"Docs/a.txt", "Docs/Sub/b.txt", "Docs/Sub/Deep/c.txt"},
     [](const std::string& r, const std::string&) { stdfs::rename(r + "Docs", r + "docs"); },
     {"", "docs/", "docs/Sub/", "docs/Sub/Deep/"}},
    {"TreeMovedInFromOutside", {}, {},
     [](const std::string& r, const std::string& o) {
         stdfs::create_directories(o + "In/Sub");
         write(o + "In/Sub/x.txt", "x");
         stdfs::rename(o + "In", r + "In");
     },
     {"", "In/", "In/Sub/"}},
    {"FileTheIgnoreListBlocks", {"Docs/"}, {},
     [](const std::string& r, const std::string&) { write(r + "Docs/desktop.ini", "x"); }, {}},
    {"FileInTheDownloadCache", {".kestrix.cache/"}, {},
     [](const std::string& r, const std::string&) { write(r + ".kestrix.cache/ABCDEF", "x"); }, {}},
    {"FolderTheUserLeftOut", {"Private/"}, {},
     [](const std::string& r, const std::string&) { write(r + "Private/a.txt", "x"); }, {}},
    {"SymbolicLinkCreated", {"Docs/"}, {},
     [](const std::string& r, const std::string& o) {
         stdfs::create_directory(o + "target");
         stdfs::create_directory_symlink(o + "target", r + "Docs/link");
     },
     {}},
};

INSTANTIATE_TEST_SUITE_P(Table, WatcherListenerTest, ::testing::ValuesIn(kListenerCases),
                         [](const ::testing::TestParamInfo<ListenerCase>& info) { return info.param.name; });

// Lost events (the kernel queue overflowed) ask the diff thread for a full diff; an event outside
// the sync folder marks nothing.
TEST_F(SyncContextTest, ListenerAsksForAFullDiffWhenEventsWereLost) {
    std::atomic<int> requests{0};
    context->setFullDiffRequester([&] { ++requests; });
    rv::RVAutoPtr<sync::local::KXSyncLocalWatcherListener> listener(
        new sync::local::KXSyncLocalWatcherListener(RVPath(syncRoot), context.get()));
    listener->onDirectoryWatcherError();
    EXPECT_EQ(requests.load(), 1);
    listener->onEntryCreated(dir.str() + "elsewhere.txt", true);
    listener->onEntryDeleted(syncRoot);
    EXPECT_TRUE(dirtyFolders().empty());
    EXPECT_EQ(listener->getRelativePath(syncRoot + "Docs/a.txt").path, "Docs/a.txt");
    EXPECT_TRUE(listener->getRelativePath(dir.str() + "elsewhere.txt").path.empty());
    context->setFullDiffRequester(nullptr);
}

}  // namespace
}  // namespace kx::test
