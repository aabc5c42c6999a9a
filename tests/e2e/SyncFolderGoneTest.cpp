// The sync folder emptied, gone (as an unmounted disk leaves it) or replaced by another account's
// folder, while the runtime runs and while it is stopped: the pass stops or the login refuses,
// nothing is deleted on the server, and the merge that follows a refused login deletes nothing
// there either; and the folder swapped away between a pass's decision to delete on the server and
// the DELETE itself.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/src/modules/KXSyncKestrix.h"
#include "tests/e2e/E2EFixture.h"
#include "tests/support/Files.h"
#include "tests/support/RequestLog.h"

namespace brindle::test::e2e {
namespace {

namespace stdfs = std::filesystem;

struct GoneCase {
    const char* name;
    std::function<void(E2ETest&)> takeAway;
    bool running;
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

void emptyFolder(E2ETest& t) {
    for (const auto& entry : stdfs::directory_iterator(t.local("")))
        stdfs::remove_all(entry.path());
}

void removeFolder(E2ETest& t) { stdfs::rename(t.local(""), t.dir.path() / "unmounted"); }

// Another folder, bound to another journal, put in its place.
void replaceFolder(E2ETest& t) {
    nlohmann::json marker = nlohmann::json::parse(readAll(t.local(".kestrix")));
    marker["uuid"] = "FEDCBA9876543210FEDCBA9876543210";
    const stdfs::path other = t.dir.path() / "other";
    stdfs::create_directories(other / "Documents");
    writeText(other / ".kestrix", marker.dump());
    writeText(other / "Documents" / "theirs.txt", "another journal's file");
    t.versions.allow("another journal's file");
    stdfs::rename(t.local(""), t.dir.path() / "replaced");
    stdfs::rename(other, t.local(""));
}

class SyncFolderGoneTest : public E2ETest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(SyncFolderGoneTest, NothingIsDeletedOnTheServer) {
    serverWrite("Documents/D/a.txt", "base a");
    serverWrite("Documents/f.txt", "base f");
    ASSERT_NO_FATAL_FAILURE(syncStart());
    const TreeSnapshot before = sync->serverSnapshot();
    if (!GetParam().running)
        sync->shutDown();
    control("DELETE", "log", "");
    GetParam().takeAway(*this);

    if (GetParam().running) {
        EXPECT_TRUE(sync->events->waitForCount("quit", 1, std::chrono::seconds(90))) << "the pass did not stop";
    } else {
        // Refused, then merged: the folder is paired afresh with what the server holds.
        ASSERT_NO_FATAL_FAILURE(sync->start());
        EXPECT_TRUE(sync->mergedAtStart()) << "the login took a folder that is not the journal's";
        sync->waitConverged();
    }
    const TreeSnapshot after = sync->serverSnapshot();
    for (const auto& [path, content] : before) {
        const auto found = after.find(path);
        EXPECT_TRUE(found != after.end() && found->second == content) << path << " changed on the server";
    }
    if (std::string(GetParam().name) == "Replaced") {
        EXPECT_EQ(readAll(local("Documents/theirs.txt")), "another journal's file") << "the merge keeps it";
    }
    for (const LoggedRequest& request : requestLog(*server))
        EXPECT_NE(request.method, "DELETE") << request.path;
}

INSTANTIATE_TEST_SUITE_P(Running, SyncFolderGoneTest,
                         ::testing::Values(GoneCase{"Emptied", emptyFolder, true},
                                           GoneCase{"Unmounted", removeFolder, true},
                                           GoneCase{"Replaced", replaceFolder, true}),
                         [](const ::testing::TestParamInfo<GoneCase>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Stopped, SyncFolderGoneTest,
                         ::testing::Values(GoneCase{"Emptied", emptyFolder, false},
                                           GoneCase{"Replaced", replaceFolder, false}),
                         [](const ::testing::TestParamInfo<GoneCase>& info) { return info.param.name; });

// The folder swapped away after a pass decided to delete on the server what it found missing, and
// before the executor sends the DELETE (its seam): as an unmount in the same second as a pass. The
// DELETE is not sent, and the pass after it stops.
struct SwapCase {
    const char* name;
    const char* removed;  // deleted locally, below "Documents/"
    std::function<void(E2ETest&)> swap;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

// As an unmounted disk leaves its mount point: empty but for the cache folder.
void unmountFolder(E2ETest& t) {
    removeFolder(t);
    stdfs::create_directories(t.local(".kestrix.cache"));
}

class SyncFolderSwapTest : public E2ETest, public ::testing::WithParamInterface<SwapCase> {
protected:
    kx::module::KXCommandsProcessor& executor() {
        auto* module = dynamic_cast<kx::module::KXSyncKestrix*>(sync->runtime()->getModuleByName("Kestrix").get());
        EXPECT_NE(module, nullptr) << "the runtime's server module is not the real one";
        return *module->executor();
    }
};

TEST_P(SyncFolderSwapTest, NothingIsDeletedOnTheServer) {
    const SwapCase& row = GetParam();
    serverWrite("Documents/D/a.txt", "base a");
    serverWrite("Documents/D/b.txt", "base b");
    serverWrite("Documents/f.txt", "base f");
    ASSERT_NO_FATAL_FAILURE(syncStart());
    const TreeSnapshot before = sync->serverSnapshot();
    control("DELETE", "log", "");
    // Held by the seam too: the output worker may still run it while the test ends.
    const auto deletes = std::make_shared<std::atomic<int>>(0);
    executor().setBeforeDeleteForTesting([this, swap = row.swap, deletes](const kx::KXFile&) {
        if ((*deletes)++ == 0)
            swap(*this);
    });
    localRemove(std::string("Documents/") + row.removed);

    EXPECT_TRUE(sync->events->waitForCount("quit", 1, std::chrono::seconds(90))) << "the pass did not stop";
    EXPECT_GE(deletes->load(), 1) << "no delete reached the executor";
    EXPECT_EQ(sync->serverSnapshot(), before);
    for (const LoggedRequest& request : requestLog(*server))
        EXPECT_NE(request.method, "DELETE") << request.path;
}

INSTANTIATE_TEST_SUITE_P(Swaps, SyncFolderSwapTest,
                         ::testing::Values(SwapCase{"FileOfAnUnmountedFolder", "D/b.txt", unmountFolder},
                                           SwapCase{"FolderOfAnUnmountedFolder", "D/", unmountFolder},
                                           SwapCase{"FileOfAFolderGone", "D/b.txt", removeFolder},
                                           SwapCase{"FolderOfAReplacedFolder", "D/", replaceFolder}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return info.param.name; });

}  // namespace
}  // namespace brindle::test::e2e
