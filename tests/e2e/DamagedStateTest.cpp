// A sync-state database damaged while the program was stopped (cut short, or overwritten with other
// bytes) is kept beside itself and the runtime starts as without it: the sides meet again, equal
// files paired and both versions kept of the others. One the runtime must not use (a newer
// program's journal, a journal its user may not write) stops the start with every file as it was;
// once the user has put it right, the sides meet with nothing lost.
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/src/common/KXFileStorage.h"
#include "core/src/common/KXSyncStateException.h"
#include "tests/e2e/E2EFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"

namespace brindle::test::e2e {
namespace {

namespace stdfs = std::filesystem;

constexpr size_t kPageSize = 4096;
// The exit status of a sync child whose runtime refused its sync state (E2EMain).
constexpr int kChildRefused = 4;

// Both sides synced, the runtime stopped, then changed on both sides while it was away: edits on
// each side, a new file on each side, and a file that stays as it was.
void syncThenChangeBothSidesWhileStopped(E2ETest& t) {
    t.serverWrite("Documents/same.txt", "the same on both sides");
    t.serverWrite("Documents/edited here.txt", "edited here, as synced");
    t.serverWrite("Documents/edited there.txt", "edited there, as synced");
    t.localWrite("Documents/Folder/here before.txt", "made here before");
    ASSERT_NO_FATAL_FAILURE(t.syncStart());
    t.sync->shutDown();
    t.localWrite("Documents/edited here.txt", "edited here while stopped");
    t.serverWrite("Documents/edited there.txt", "edited there while stopped");
    t.localWrite("Documents/Folder/new here.txt", "new here while stopped");
    t.serverWrite("Documents/Folder/new there.txt", "new there while stopped");
}

std::string stateFile(E2ETest& t, const char* name) { return (t.sync->appFolder() / name).string(); }

void setJournalVersion(const std::string& path, int version) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(version)).c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// ---- damaged: set aside, and the sides meet as at a first sync ----

struct DamageCase {
    const char* name;
    const char* file;  // in the application folder
    std::function<void(const std::string& path)> damage;
    bool journal;  // the rows are lost: files that differ are kept in both versions
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedStateTest : public E2ETest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedStateTest, IsKeptAsideAndTheSidesMeetWithNothingLost) {
    const DamageCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(syncThenChangeBothSidesWhileStopped(*this));
    const std::string path = stateFile(*this, c.file);
    ASSERT_GT(stdfs::file_size(path), kPageSize);
    c.damage(path);
    const std::string damaged = readAll(path);

    ASSERT_NO_FATAL_FAILURE(sync->start());
    checkEnd();

    const std::vector<kx::KXSetAsideDatabase> setAside = sync->runtime()->context()->setAsideDatabases();
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(setAside[0].database, path);
    EXPECT_EQ(readAll(setAside[0].keptAs), damaged) << "the damaged file is kept as it was";
    const TreeSnapshot remote = sync->serverSnapshot();
    EXPECT_EQ(remote.at("Documents/same.txt"), "the same on both sides");
    EXPECT_EQ(remote.count("Documents/same (Local Copy).txt"), 0u) << "equal files pair";
    if (c.journal) {
        // Without the rows nothing tells which side changed: both versions stay.
        EXPECT_EQ(remote.at("Documents/edited here (Local Copy).txt"), "edited here while stopped");
        EXPECT_EQ(remote.at("Documents/edited there.txt"), "edited there while stopped");
        EXPECT_EQ(remote.at("Documents/edited there (Local Copy).txt"), "edited there, as synced");
    } else {
        EXPECT_EQ(remote.at("Documents/edited here.txt"), "edited here while stopped");
        EXPECT_EQ(remote.at("Documents/edited there.txt"), "edited there while stopped");
    }

    // The next start finds sound files and keeps its rows.
    ASSERT_NO_FATAL_FAILURE(sync->start());
    EXPECT_TRUE(sync->runtime()->context()->setAsideDatabases().empty());
    checkEnd();
}

void cutToOnePage(const std::string& path) { stdfs::resize_file(path, kPageSize); }
void overwriteWithOtherBytes(const std::string& path) {
    writeText(path, std::string(stdfs::file_size(path), 'k'));
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedStateTest,
                         ::testing::Values(DamageCase{"CutJournal", "filecache.db", cutToOnePage, true},
                                           DamageCase{"JournalOfOtherBytes", "filecache.db", overwriteWithOtherBytes,
                                                      true},
                                           DamageCase{"MetadataOfOtherBytes", "kxmetadata.db",
                                                      overwriteWithOtherBytes, false}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// ---- refused: nothing changes until the user puts it right ----

using RefusedStateTest = E2ETest;

TEST_F(RefusedStateTest, NewerJournalStopsTheStartUntouchedThenTheSidesMeet) {
    ASSERT_NO_FATAL_FAILURE(syncThenChangeBothSidesWhileStopped(*this));
    const std::string journal = stateFile(*this, "filecache.db");
    ASSERT_NO_FATAL_FAILURE(setJournalVersion(journal, kx::KXFileStorage::kSchemaVersion + 1));
    const std::string before = readAll(journal);

    rv::RVAutoPtr<RecordingListener> events(new RecordingListener);
    try {
        makeRuntime(sync->appFolder(), events);
        ADD_FAILURE() << "a newer journal was taken";
    } catch (const kx::KXSyncStateException& e) {
        EXPECT_EQ(e.reason, kx::KXSyncStateException::Reason::NewerVersion);
        EXPECT_EQ(e.file, journal);
    }
    EXPECT_EQ(readAll(journal), before);

    // As the newer program would leave it for this one: its rows, at a version this one knows.
    ASSERT_NO_FATAL_FAILURE(setJournalVersion(journal, kx::KXFileStorage::kSchemaVersion));
    ASSERT_NO_FATAL_FAILURE(sync->start());
    checkEnd();
    // The journal's rows were used: each side's edit went across, no copy of either was needed.
    const TreeSnapshot remote = sync->serverSnapshot();
    EXPECT_EQ(remote.at("Documents/edited here.txt"), "edited here while stopped");
    EXPECT_EQ(remote.count("Documents/edited there (Local Copy).txt"), 0u);
}

// Everything the test made, handed to "nobody", so that a runtime running as that user can work.
void giveToNobody(const stdfs::path& root) {
    ASSERT_EQ(::lchown(root.c_str(), kNobody, kNobody), 0) << root;
    for (const auto& entry : stdfs::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
}

// The runtime runs as "nobody", for whom the journal's permissions count.
TEST_F(RefusedStateTest, ReadOnlyJournalStopsTheStartUntouchedThenTheSidesMeet) {
    ASSERT_NO_FATAL_FAILURE(syncThenChangeBothSidesWhileStopped(*this));
    ASSERT_NO_FATAL_FAILURE(giveToNobody(dir.path()));
    const std::string journal = stateFile(*this, "filecache.db");
    ASSERT_EQ(::chown(journal.c_str(), 0, 0), 0);
    stdfs::permissions(journal, stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
                                    stdfs::perms::others_read);
    const std::string before = readAll(journal);
    const TreeSnapshot serverBefore = sync->serverSnapshot();

    ChildProcess child({"/proc/self/exe", "--sync-child", dir.path().string(), "--unprivileged"});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), kChildRefused) << "(2: its login failed; 3: it ran; 99: it could not become nobody)";
    EXPECT_EQ(readAll(journal), before);
    EXPECT_EQ(sync->serverSnapshot(), serverBefore) << "nothing was sent";

    // Writable for its user again.
    ASSERT_EQ(::chown(journal.c_str(), kNobody, kNobody), 0);
    ASSERT_NO_FATAL_FAILURE(sync->start());
    checkEnd();
    const TreeSnapshot remote = sync->serverSnapshot();
    EXPECT_EQ(remote.at("Documents/edited here.txt"), "edited here while stopped");
    EXPECT_EQ(remote.count("Documents/edited there (Local Copy).txt"), 0u);
}

}  // namespace
}  // namespace brindle::test::e2e
