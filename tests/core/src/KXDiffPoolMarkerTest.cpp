// The diff thread with the sync folder's marker check installed: a folder whose marker went away or
// names another user or journal is not compared at all, so an emptied or replaced folder can never
// read as every file deleted locally.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "core/src/KXDiffPool.h"
#include "core/src/KXSyncPath.h"
#include "tests/core/src/DiffPoolFixture.h"
#include "tests/support/Files.h"
#include "tests/support/WaitFor.h"

namespace kx::test {
namespace {

using brindle::test::waitFor;
using rv::fs::RVPath;

constexpr char kUser[] = "ann@example.com";
constexpr std::chrono::milliseconds kBound{200};

struct MarkerChange {
    const char* name;
    // What happens to the marker while the pool runs; nullptr leaves it alone.
    void (*change)(const std::filesystem::path& marker, const std::string& journalUuid);
    bool stops;
};
void PrintTo(const MarkerChange& c, std::ostream* out) { *out << c.name; }

class DiffPoolMarkerTest : public DiffPoolTest, public ::testing::WithParamInterface<MarkerChange> {
protected:
    std::string journalUuid() { return journal().metadata().get("uuid", ""); }
    std::filesystem::path markerPath() const { return dir.path() / "sync" / ".kestrix"; }
    bool quitSeen() const {
        for (const auto& event : listener->events())
            if (event.name == "quit" && event.text == "Error: Sync directory not found, closing program.")
                return true;
        return false;
    }
};

TEST_P(DiffPoolMarkerTest, FolderNoLongerOursIsNotCompared) {
    const MarkerChange& c = GetParam();
    ASSERT_FALSE(journalUuid().empty());
    KXSyncPath marker(RVPath(syncRoot), RVPath(".kestrix.cache/"));
    ASSERT_TRUE(marker.initialize(kUser, journalUuid()));
    ASSERT_EQ(marker.validate(kUser, journalUuid()), KXSyncPath::kValid);

    server().mkdir("Docs/");
    for (const char* path : {"a.txt", "Docs/b.txt"}) {
        writeLocal(path, path);
        server().put(path, path, "", true);
    }
    pool->setMarkerCheck(KXSyncPath::markerCheck(RVPath(syncRoot), kUser, context));
    pool->setWaitBound(kBound);
    pool->start(true);
    ASSERT_TRUE(waitFor([&] { return passCount() >= 1; }));
    ASSERT_EQ(row("a.txt").localState, KXFile::ON_LOCAL);
    ASSERT_EQ(row("a.txt").remoteState, KXFile::ON_REMOTE);

    if (c.change != nullptr) {
        c.change(markerPath(), journalUuid());
        // The next pass, due within the bound, finds the marker changed.
        ASSERT_TRUE(listener->waitForCount("quit", 1));
        EXPECT_TRUE(quitSeen());
        EXPECT_TRUE(pool->isStopping());
    }
    // The folder is emptied (an unmounted disk, a folder replaced by another) and marked dirty.
    const size_t passesBefore = passCount();
    std::filesystem::remove(dir.path() / "sync" / "a.txt");
    std::filesystem::remove_all(dir.path() / "sync" / "Docs");
    journal().updateMemdb(RVPath(""), "a.txt");
    pool->wake();

    if (c.stops) {
        pool->start(false);  // a start after the stop checks again before its first pass
        ASSERT_TRUE(listener->waitForCount("quit", 2));
        pool->stop(true);
        EXPECT_EQ(passCount(), passesBefore) << "no pass ran over the emptied folder";
        EXPECT_EQ(row("a.txt").localState, KXFile::ON_LOCAL) << "nothing was read as deleted";
        EXPECT_EQ(row("Docs/b.txt").localState, KXFile::ON_LOCAL);
    } else {
        // Without a change the same emptying is seen as local deletions: the check is what stops it.
        ASSERT_TRUE(waitFor([&] { return row("a.txt").localState == KXFile::ON_DELETED; }));
        EXPECT_FALSE(quitSeen());
    }
    EXPECT_TRUE(server().exists("a.txt"));
    EXPECT_TRUE(server().exists("Docs/b.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DiffPoolMarkerTest,
    ::testing::Values(
        MarkerChange{"Unchanged", nullptr, false},
        MarkerChange{"Removed", [](const std::filesystem::path& m, const std::string&) { std::filesystem::remove(m); },
                     true},
        MarkerChange{"AnotherUser",
                     [](const std::filesystem::path& m, const std::string& uuid) {
                         brindle::test::writeText(m, R"({"user":"bob@example.com","uuid":")" + uuid + "\"}");
                     },
                     true},
        MarkerChange{"AnotherJournal",
                     [](const std::filesystem::path& m, const std::string&) {
                         brindle::test::writeText(m, R"({"user":"ann@example.com","uuid":"another-journal"})");
                     },
                     true},
        MarkerChange{"EmptyUser",
                     [](const std::filesystem::path& m, const std::string& uuid) {
                         brindle::test::writeText(m, R"({"user":"","uuid":")" + uuid + "\"}");
                     },
                     true},
        MarkerChange{"NoJson", [](const std::filesystem::path& m, const std::string&) { brindle::test::writeText(m, "{"); },
                     true}),
    [](const ::testing::TestParamInfo<MarkerChange>& info) { return std::string(info.param.name); });

class DiffPoolMarkerStartTest : public DiffPoolTest {};

TEST_F(DiffPoolMarkerStartTest, MarkerCheckRunsBeforeTheFirstFullDiff) {
    writeLocal("a.txt", "a");
    int checks = 0;
    pool->setMarkerCheck([&] {
        ++checks;
        return false;
    });
    pool->start(true);
    ASSERT_TRUE(listener->waitForCount("quit", 1));
    pool->stop(true);
    EXPECT_GE(checks, 1);
    EXPECT_TRUE(row("a.txt").path.empty()) << "the full walk did not run";
    EXPECT_EQ(passCount(), 0u);
}

}  // namespace
}  // namespace kx::test
