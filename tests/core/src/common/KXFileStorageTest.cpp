/*
 * Tests the SQLite journal of synced files: opening and upgrading its schema, its identity, rows,
 * listings, subtree operations, the list of marked directories, and use from several threads. Most
 * tests act through a KXFileStorage and then look at the same file through a connection of their
 * own, so they see what was really committed and not what the journal holds in memory. Tables of
 * cases cover older schema versions, special characters in folder names and damaged column values.
 * Several tests close the journal or the session in an inner block before the next one opens the
 * file.
 */
#include "core/src/common/KXFileStorage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/src/common/KXSyncStateException.h"
#include "corelib/RVException.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/WaitFor.h"

namespace kx {
namespace {

using rv::db::now;
using rv::db::use;
using rv::db::test::into;
using rv::fs::RVPath;
using std::chrono::microseconds;

auto caseName = [](const auto& info) { return std::string(info.param.name); };

// The order matters: it is the table's column order, in which ALTER TABLE appends. A column added
// by a new schema step belongs at the end.
constexpr char kColumnsAtCurrentVersion[] =
    "pathReverse,path,dir,isDirectory,hash,localState,etag,size,remoteState,modified,storeState,collectionOwner,"
    "collectionId,shareLink,displayName,resourceType,updated";
// Stamps have a fixed width with the largest unit first, so comparing them as text also compares
// them as times. This one is older than anything a test run writes.
constexpr char kOldStamp[] = "2000-01-01 00:00:00";

// Fills the stored members with values that differ from the defaults. Tag and hash contain the
// path, so two records never share them, and the hash has version 0.
KXFile record(const std::string& relative, KXFile::State local = KXFile::ON_LOCAL,
              KXFile::State remote = KXFile::ON_REMOTE) {
    KXFile file{RVPath(relative)};
    file.localState = local;
    file.remoteState = remote;
    file.etag = KXHash("etag-" + relative, 1);
    file.contentHash = KXHash("hash-" + relative, 0);
    file.modified = "2021-03-04 05:06:07";
    file.size = 10;
    return file;
}

// Order and duplicates are lost in the set; tests that care about either look at the vector
// itself.
std::set<std::string> pathsOf(const std::vector<KXFile>& rows) {
    std::set<std::string> paths;
    for (const KXFile& row : rows)
        paths.insert(row.path);
    return paths;
}

class KXFileStorageTest : public rv::db::test::DbTest {
protected:
    rv::RVAutoPtr<KXFileStorage> openJournal() { return rv::RVAutoPtr<KXFileStorage>(new KXFileStorage(RVPath(path))); }

    // One column of every row, by path, read through a connection of the test's own.
    std::map<std::string, std::string> column(const std::string& name) {
        rv::db::RVDBSession session = open();
        std::map<std::string, std::string> values;
        // The column name becomes part of the SQL text, so it must be a real column. Values come
        // back as text, which is why states are compared with strings such as "4", and an SQL null
        // shows as NULL.
        session << "select path, ifnull(" << name << ", 'NULL') from files_journal" << into(values) << now;
        return values;
    }

    // Writes past the journal to give a row a chosen age, which the journal's own update does not
    // offer the tests.
    void setUpdated(const std::string& relative, const std::string& stamp) {
        rv::db::RVDBSession session = open();
        session << "update files_journal set updated = " << use(stamp) << " where path = " << use(relative) << now;
    }

    std::string newestUpdated() {
        rv::db::RVDBSession session = open();
        std::string newest;
        session << "select max(updated) from files_journal" << into(newest) << now;
        return newest;
    }

    int userVersion() {
        rv::db::RVDBSession session = open();
        // Preset to a value that no expectation uses, so a result that was never filled in cannot
        // pass for version 0.
        int version = -1;
        session << "PRAGMA user_version" << into(version) << now;
        return version;
    }

    std::string tableColumns() {
        rv::db::RVDBSession session = open();
        std::string columns;
        session << "select group_concat(name, ',') from pragma_table_info('files_journal')" << into(columns) << now;
        return columns;
    }

    // Reads the identity from the file itself, to compare with what the open journal reports.
    std::string storedUuid() {
        rv::db::RVDBSession session = open();
        std::string value;
        session << "select value from rvmeta where name = 'uuid'" << into(value) << now;
        return value;
    }
};

// --- opening and the schema ---

TEST_F(KXFileStorageTest, NewFileGetsCurrentSchemaAndIdentity) {
    auto journal = openJournal();
    EXPECT_EQ(userVersion(), KXFileStorage::kSchemaVersion);
    EXPECT_EQ(tableColumns(), kColumnsAtCurrentVersion);
    const std::string uuid = journal->metadata().get("uuid", "");
    // A UUID in its usual text form: 32 hex digits and 4 hyphens. The check below wants the digits
    // in lower case.
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid, storedUuid());
    EXPECT_EQ(uuid.find_first_of("ABCDEF"), std::string::npos) << uuid;
}

// A file left at `version` by an older program, with one row written the way that program wrote it.
struct MigrationCase {
    const char* name;
    int version;
};

// The fixture already derives from a gtest test class, so the parameter is added through the
// interface and not through TestWithParam, which would bring in a second test base.
class KXFileStorageMigrationTest : public KXFileStorageTest, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(KXFileStorageMigrationTest, OlderFileReachesCurrentVersionWithItsRows) {
    {
        rv::db::RVDBSession session = open();
        // The table as version 0 had it, without the columns of the later steps. The session ends
        // with this block, so the journal opens a file nobody else holds.
        session << "CREATE TABLE files_journal (pathReverse VARCHAR NOT NULL, path VARCHAR NOT NULL, dir VARCHAR "
                   "NOT NULL, isDirectory INTEGER NOT NULL, hash VARCHAR NOT NULL, localState INTEGER NOT NULL "
                   "DEFAULT 0, etag VARCHAR NOT NULL, size INTEGER NOT NULL DEFAULT 0, remoteState INTEGER NOT NULL "
                   "DEFAULT 0, modified DATETIME, storeState INTEGER NOT NULL, PRIMARY KEY (pathReverse))"
                << now;
        // Indexed by step number, so entry 0 is empty. Step 1 adds three columns in one text,
        // steps 2 to 4 one column each.
        const char* const addedBy[] = {
            nullptr,
            "ALTER TABLE files_journal ADD COLUMN collectionOwner VARCHAR NOT NULL DEFAULT '';"
            "ALTER TABLE files_journal ADD COLUMN collectionId VARCHAR NOT NULL DEFAULT '';"
            "ALTER TABLE files_journal ADD COLUMN shareLink VARCHAR NOT NULL DEFAULT ''",
            "ALTER TABLE files_journal ADD COLUMN displayName VARCHAR NOT NULL DEFAULT ''",
            "ALTER TABLE files_journal ADD COLUMN resourceType VARCHAR NOT NULL DEFAULT ''",
            "ALTER TABLE files_journal ADD COLUMN updated DATETIME DEFAULT NULL"};
        // Runs the steps up to the wanted version: none for 0, steps 1 to 3 for 3, and all four
        // column steps for 5 and 6, whose further changes follow below.
        for (int step = 1; step <= std::min(GetParam().version, 4); ++step)
            session << "" << addedBy[step] << now;
        // Names the columns it fills, so the same insert works at every version and later columns
        // take their defaults. The key is the path read backwards: D/a.txt gives txt.a/D. Tags are
        // stored as value and version, so h:3 is the value h at version 3.
        session << "insert into files_journal (pathReverse, path, dir, isDirectory, hash, localState, etag, size, "
                   "remoteState, modified, storeState) values ('txt.a/D', 'D/a.txt', 'D/', 0, 'h:3', 1, 'e:2', 7, "
                   "2, '2020-01-02 03:04:05', 0)"
                << now;
        // From version 5 on the rows already carry a stamp, which the upgrade must not replace.
        if (GetParam().version >= 5)
            session << "UPDATE files_journal SET updated = '2021-01-01 00:00:00'" << now;
        // A file at version 6 already has the stat cache table and both folder indexes.
        if (GetParam().version >= 6) {
            session << "CREATE TABLE local_stat (path VARCHAR NOT NULL, dir VARCHAR NOT NULL, size INTEGER NOT NULL, "
                       "mtimeNs INTEGER NOT NULL, inode INTEGER NOT NULL, ctimeNs INTEGER NOT NULL, hash VARCHAR NOT "
                       "NULL, hashedNs INTEGER NOT NULL, PRIMARY KEY (path))"
                    << now;
            session << "CREATE INDEX local_stat_dir ON local_stat (dir)" << now;
            session << "CREATE INDEX files_journal_dir ON files_journal (dir)" << now;
        }
        session << "PRAGMA user_version = " << GetParam().version << now;
    }
    auto journal = openJournal();
    EXPECT_EQ(userVersion(), KXFileStorage::kSchemaVersion);
    EXPECT_EQ(tableColumns(), kColumnsAtCurrentVersion);
    KXFile stored;
    // A record with nothing but a path is enough for the lookup, as the key is derived from the
    // path.
    ASSERT_TRUE(journal->tryGetRecord(KXFile{RVPath("D/a.txt")}, stored));
    EXPECT_EQ(stored.size, 7u);
    EXPECT_EQ(stored.etag, KXHash("e", 2));
    EXPECT_EQ(stored.hash(), KXHash("h", 3));
    EXPECT_EQ(stored.localState, KXFile::ON_LOCAL);
    EXPECT_NE(stored.updated, "") << "every old row gets a stamp, so the next pass looks at it";
    if (GetParam().version >= 5) {
        EXPECT_EQ(stored.updated, "2021-01-01 00:00:00") << "a stamped row keeps its stamp";
    }

    // The stat cache comes empty and takes entries.
    EXPECT_TRUE(journal->statCacheOf("D/").empty());
    // The values are chosen to show a loss of sign or width: a negative time, an inode of 40 bits
    // and times in nanoseconds, none of which survive 32 bits unsigned.
    KXLocalStat stat;
    stat.size = 7;
    stat.modifiedNs = -5;
    stat.inode = 0xFFFFFFFFFFull;
    stat.changedNs = 1700000000123456789;
    journal->storeStatCache(KXStatCacheEntry{"D/a.txt", stat, "hhh", 1700000009000000000});
    const std::map<std::string, KXStatCacheEntry> cached = journal->statCacheOf("D/");
    ASSERT_EQ(cached.count("D/a.txt"), 1u);
    EXPECT_EQ(cached.at("D/a.txt").stat, stat);
    EXPECT_EQ(cached.at("D/a.txt").hash, "hhh");
    EXPECT_EQ(cached.at("D/a.txt").hashedNs, 1700000009000000000);
    // The entry belongs to D/ and must not appear for the top folder.
    EXPECT_TRUE(journal->statCacheOf("").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, KXFileStorageMigrationTest,
                         ::testing::Values(MigrationCase{"FromVersion0", 0}, MigrationCase{"FromVersion3", 3},
                                           MigrationCase{"FromVersion5", 5}, MigrationCase{"FromVersion6", 6}),
                         caseName);

// Every transfer commits its row alone: the journal writes through the write-ahead log, a new file
// and one an older program left in the rollback mode alike, keeping the rows it had.
struct JournalModeCase {
    const char* name;
    bool olderFile;
};

class KXFileStorageJournalModeTest : public KXFileStorageTest,
                                     public ::testing::WithParamInterface<JournalModeCase> {
protected:
    // Write-ahead mode is recorded in the database file, so a new connection reports what the
    // journal set.
    std::string journalMode() {
        rv::db::RVDBSession session = open();
        std::string mode;
        session << "PRAGMA journal_mode" << into(mode) << now;
        return mode;
    }
};

TEST_P(KXFileStorageJournalModeTest, JournalWritesThroughTheWriteAheadLog) {
    if (GetParam().olderFile) {
        auto older = openJournal();
        older->add(record("kept.txt"));
        // Closes the journal first: SQLite can leave write-ahead mode only while no other
        // connection uses the file.
        older = nullptr;
        // The temporary session closes at the end of the statement, before the mode is read back.
        open() << "PRAGMA journal_mode = DELETE" << now;
        ASSERT_EQ(journalMode(), "delete");
    }
    auto journal = openJournal();
    EXPECT_EQ(journalMode(), "wal");
    journal->add(record("new.txt"));
    KXFile found;
    EXPECT_TRUE(journal->tryGetRecord(record("new.txt"), found));
    // One check for both cases: the earlier row must be there exactly when the file existed
    // before.
    EXPECT_EQ(journal->tryGetRecord(record("kept.txt"), found), GetParam().olderFile);
    EXPECT_EQ(column("size").count("new.txt"), 1u) << "another connection reads the committed row";
}

INSTANTIATE_TEST_SUITE_P(Table, KXFileStorageJournalModeTest,
                         ::testing::Values(JournalModeCase{"NewFile", false},
                                           JournalModeCase{"FileOfAnOlderProgram", true}),
                         caseName);

// A process killed without closing the journal loses no row whose commit returned, and leaves a
// file the next opening reads whole.
TEST_F(KXFileStorageTest, RowsCommittedBeforeAKillSurviveIt) {
    constexpr int kRows = 50;
    // The rows are written in a child process, so the kill does not take the test with it.
    const int status = brindle::test::inChild([this] {
        auto journal = openJournal();
        for (int i = 0; i < kRows; ++i)
            journal->add(record("row" + std::to_string(i) + ".txt"));
        // SIGKILL cannot be caught, so no destructor runs and the journal is never closed. The
        // return after it only satisfies the lambda's result type.
        raise(SIGKILL);
        return 0;
    });
    EXPECT_EQ(status, -1) << "the child was killed";
    // Opening the file again lets SQLite recover the rows that so far stood only in the
    // write-ahead log.
    auto journal = openJournal();
    KXFile found;
    for (int i = 0; i < kRows; ++i)
        EXPECT_TRUE(journal->tryGetRecord(record("row" + std::to_string(i) + ".txt"), found)) << i;
    std::string integrity;
    // SQLite answers with the single row "ok" when it finds no damage.
    open() << "PRAGMA integrity_check" << into(integrity) << now;
    EXPECT_EQ(integrity, "ok");
}

// The stat cache follows the rows it vouches for: removing a row, a folder or the whole journal
// drops their entries.
TEST_F(KXFileStorageTest, StatCacheEntriesGoWithTheirRows) {
    auto journal = openJournal();
    const auto store = [&](const std::string& path) {
        // Removal goes by path, so a default stat and a dummy hash are enough here.
        journal->storeStatCache(KXStatCacheEntry{path, KXLocalStat{}, "h", 1});
    };
    // DX/ begins with the same letter as D/, so a prefix compared without the slash would take its
    // entry as well.
    for (const char* path : {"a.txt", "D/b.txt", "D/c.txt", "D/E/f.txt", "DX/g.txt"})
        store(path);
    journal->remove(KXFile{RVPath("D/b.txt")});
    EXPECT_EQ(journal->statCacheOf("D/").count("D/b.txt"), 0u);
    EXPECT_EQ(journal->statCacheOf("D/").count("D/c.txt"), 1u);
    KXFile folder{RVPath("D/")};
    folder.isDirectory = true;
    // Takes the entry directly in D/ and the one below it in D/E/.
    journal->removeDirectory(folder);
    EXPECT_TRUE(journal->statCacheOf("D/").empty());
    EXPECT_TRUE(journal->statCacheOf("D/E/").empty());
    EXPECT_EQ(journal->statCacheOf("DX/").size(), 1u) << "a sibling sharing the prefix stays";
    journal->deleteAll();
    // a.txt at the top was not touched by the removals above, so this is the check that deleteAll
    // drops it.
    EXPECT_TRUE(journal->statCacheOf("").empty());
    EXPECT_TRUE(journal->statCacheOf("DX/").empty());
}

TEST_F(KXFileStorageTest, FailedUpgradeStepIsRolledBackAndReported) {
    {
        // A column of step 1 exists already, so its second statement fails after its first worked.
        rv::db::RVDBSession session = open();
        // The table already has collectionId. Step 1 adds collectionOwner first and then fails on
        // the existing name.
        session << "CREATE TABLE files_journal (pathReverse VARCHAR NOT NULL, path VARCHAR NOT NULL, dir VARCHAR "
                   "NOT NULL, isDirectory INTEGER NOT NULL, hash VARCHAR NOT NULL, localState INTEGER NOT NULL "
                   "DEFAULT 0, etag VARCHAR NOT NULL, size INTEGER NOT NULL DEFAULT 0, remoteState INTEGER NOT NULL "
                   "DEFAULT 0, modified DATETIME, storeState INTEGER NOT NULL, collectionId VARCHAR, PRIMARY KEY "
                   "(pathReverse))"
                << now;
    }
    EXPECT_THROW(openJournal(), rv::RVException);
    // SQLite rolls back schema changes with their transaction, so neither the version nor the
    // first new column may remain.
    EXPECT_EQ(userVersion(), 0);
    EXPECT_EQ(tableColumns().find("collectionOwner"), std::string::npos) << "the half-done step stays undone";
    EXPECT_THROW(openJournal(), rv::RVException) << "every opening reports it again";
}

// A newer program's journal may hold columns and rows this program would write wrongly: it is
// refused before anything is written, so that program finds it as it left it.
TEST_F(KXFileStorageTest, NewerSchemaIsRefusedUntouched) {
    {
        // This block closes the journal again, so the changes below and the copy of the bytes meet
        // a file at rest.
        auto journal = openJournal();
        journal->add(record("kept.txt"));
    }
    open() << "PRAGMA user_version = " << KXFileStorage::kSchemaVersion + 1 << now;
    // Leaving write-ahead mode moves the log into the main file and removes it. The bytes read
    // next are then the whole database, and a log file found later can only come from the refused
    // opening.
    open() << "PRAGMA journal_mode = DELETE" << now;
    const std::string bytes = brindle::test::readAll(path);
    // Caught by hand because the reason, the file and the message are checked too.
    try {
        openJournal();
        ADD_FAILURE() << "a newer journal was opened";
    } catch (const KXSyncStateException& e) {
        EXPECT_EQ(e.reason, KXSyncStateException::Reason::NewerVersion);
        EXPECT_EQ(e.file, path);
        EXPECT_NE(std::string(e.what()).find(std::to_string(KXFileStorage::kSchemaVersion + 1)), std::string::npos)
            << e.what();
    }
    // Compared before this test opens a connection of its own again.
    EXPECT_EQ(brindle::test::readAll(path), bytes) << "the file was written";
    EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << "the file was switched to the write-ahead log";
    EXPECT_EQ(userVersion(), KXFileStorage::kSchemaVersion + 1);
}

TEST_F(KXFileStorageTest, UnopenableFileThrows) {
    // SQLite can create a file but not the folder it would lie in, and this folder does not exist.
    EXPECT_THROW(KXFileStorage{RVPath(dir.str() + "missing/filecache.db")}, rv::RVException);
}

// --- the identity ---

TEST_F(KXFileStorageTest, IdentityIsKeptOnReopenAndReplacedByDeleteAll) {
    std::string first;
    {
        // The block closes the journal, so the next opening has to read the identity from the
        // file.
        auto journal = openJournal();
        first = journal->metadata().get("uuid", "");
        journal->add(record("a.txt"));
    }
    auto journal = openJournal();
    EXPECT_EQ(journal->metadata().get("uuid", ""), first);

    // An emptied journal counts as a new one: the rows go and a different identity is stored.
    journal->deleteAll();
    const std::string second = journal->metadata().get("uuid", "");
    EXPECT_NE(second, first);
    EXPECT_EQ(second.size(), 36u);
    EXPECT_EQ(storedUuid(), second);
    EXPECT_TRUE(column("path").empty());
}

TEST_F(KXFileStorageTest, UnreadableIdentityIsNotOverwritten) {
    {
        // Reading "rvmeta" fails while writing it still works: a view whose select overflows, with
        // a trigger that stores into the real table.
        rv::db::RVDBSession session = open();
        session << "CREATE TABLE meta_store (name VARCHAR NOT NULL, value VARCHAR NOT NULL, PRIMARY KEY (name))"
                << now;
        session << "INSERT INTO meta_store VALUES ('uuid', 'the-old-identity')" << now;
        // The expression is the smallest 64-bit integer, which has no positive counterpart, so abs
        // fails in SQLite with an overflow error as soon as a row is read through the view.
        session << "CREATE VIEW rvmeta AS SELECT name, value FROM meta_store WHERE abs(-9223372036854775807 - 1) > 0"
                << now;
        // With this trigger an insert into the view succeeds. Code that took the read error for a
        // missing identity would write a new one, and that would show in meta_store.
        session << "CREATE TRIGGER rvmeta_insert INSTEAD OF INSERT ON rvmeta BEGIN INSERT OR REPLACE INTO "
                   "meta_store VALUES (new.name, new.value); END"
                << now;
    }
    // The failed read has to end the opening with an error and not lead to a fresh identity.
    EXPECT_THROW(openJournal(), rv::RVException);
    rv::db::RVDBSession session = open();
    std::string value;
    session << "select value from meta_store where name = 'uuid'" << into(value) << now;
    EXPECT_EQ(value, "the-old-identity");
}

// --- rows ---

TEST_F(KXFileStorageTest, RecordRoundTripsWithQuotesAndLeavesUnstoredMembers) {
    auto journal = openJournal();
    // Quotes in the path and the owner would break a statement put together from text; the braces
    // in the display name would change if it were taken for a format string.
    KXFile file = record("it's/a'b.txt");
    file.collectionOwner = "o'wner";
    file.displayName = "{0} name";
    // Needs 48 bits, so a size cut to 32 bits would show.
    file.size = 0xFFFFFFFFFFFFull;
    file.storeState = KXFile::STORE_UPLOADING;
    journal->add(file);

    KXFile out;
    // The absolute path has no column, so the lookup must leave the caller's value as it is.
    out.absolutePath = "/kept";
    ASSERT_TRUE(journal->tryGetRecord(file, out));
    EXPECT_EQ(out.path, file.path);
    EXPECT_EQ(out.etag, file.etag);
    EXPECT_EQ(out.contentHash, file.contentHash);
    EXPECT_EQ(out.size, file.size);
    EXPECT_EQ(out.collectionOwner, "o'wner");
    EXPECT_EQ(out.displayName, "{0} name");
    EXPECT_EQ(out.modified, "2021-03-04 05:06:07");
    EXPECT_EQ(out.getState(), KXFile::STORE_UPLOADING);
    EXPECT_EQ(out.absolutePath, "/kept");
    // The folder column is derived from the path: it's/a'b.txt lies in it's/.
    EXPECT_EQ(column("dir").at(file.path), "it's/");

    KXFile untouched;
    untouched.path = "marker";
    // A miss returns false and does not touch the output record, so the marker stays.
    EXPECT_FALSE(journal->tryGetRecord(record("missing.txt"), untouched));
    EXPECT_EQ(untouched.path, "marker");
    EXPECT_THROW(journal->add(file), rv::RVException) << "the key exists";
}

TEST_F(KXFileStorageTest, RemoteIdMatchesExactly) {
    auto journal = openJournal();
    KXFile file = record("x.txt");
    // The tag contains both wildcards of the SQL LIKE operator, and LIKE ignores the case of ASCII
    // letters. The lookups below would find wrong rows if they used it. The version 4 is not part
    // of the lookup.
    file.etag = KXHash("Ab_1%", 4);
    journal->add(file);
    journal->add(record("d/"));
    KXFile out;
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(journal->tryGetRecordByRemoteId("Ab_1%", out));
        EXPECT_EQ(out.path, "x.txt");
        EXPECT_FALSE(journal->tryGetRecordByRemoteId("ab_1%", out)) << "case counts";
        EXPECT_FALSE(journal->tryGetRecordByRemoteId("Ab_", out)) << "a prefix of the tag is another tag";
        EXPECT_FALSE(journal->tryGetRecordByRemoteId("AbX1%", out)) << "\"_\" is no wildcard";
        EXPECT_FALSE(journal->tryGetRecordByRemoteId("%", out)) << "\"%\" is no wildcard";
        // The same answers after a subtree operation ran.
        journal->setDeletedDirectory(record("d/"), true);
    }
}

TEST_F(KXFileStorageTest, DirectoryByCollectionMatchesOwnerAndIdOfAFolder) {
    auto journal = openJournal();
    // Rows come with an owner and an id, and leave the other members at their defaults.
    const auto collection = [](const std::string& path, const std::string& owner, const std::string& id) {
        KXFile row{RVPath(path)};
        row.collectionOwner = owner;
        row.collectionId = id;
        return row;
    };
    journal->add(collection("D/Own/", "alice@example.test", "17"));
    journal->add(collection("D/Other/", "bob@example.test", "18"));
    // A file with a matching owner and id, which must not be found as a folder.
    journal->add(collection("D/f.txt", "alice@example.test", "19"));
    // Both values are empty here, so the lookup with two empty strings has a row it could match,
    // yet must return nothing.
    journal->add(collection("D/Unknown/", "", ""));
    const struct {
        const char* owner;
        const char* id;
        const char* found;  // "" when nothing is
    } cases[] = {{"alice@example.test", "17", "D/Own/"}, {"bob@example.test", "18", "D/Other/"},
                 {"bob@example.test", "17", ""},         {"alice@example.test", "1", ""},
                 {"alice@example.test", "19", ""},       {"", "", ""}};
    for (const auto& c : cases) {
        KXFile out;
        // A non-empty path in the table means that a hit is expected. Among the misses are an
        // owner with another owner's id, and the id 1, which is only the beginning of 17.
        EXPECT_EQ(journal->tryGetDirectoryByCollection(c.owner, c.id, out), *c.found != '\0') << c.owner << " " << c.id;
        // The output record is new for each case, so after a miss its path is still empty, just as
        // the table says.
        EXPECT_EQ(out.path, c.found) << c.owner << " " << c.id;
    }
}

TEST_F(KXFileStorageTest, UpdateKeepsStoredValuesTheModifierDoesNotSet) {
    auto journal = openJournal();
    journal->add(record("a.txt"));
    KXFile changed = record("a.txt");
    changed.size = 999;
    changed.displayName = "ignored";
    // The modifier works on the stored row, not on the record passed in. That record only names
    // the row, so the size stays 10 and not 999, and the display name stays empty.
    const KXFile written = journal->update(changed, KXFile::state(KXFile::STORE_REMOTE, "new"), false);
    EXPECT_EQ(written.size, 10u);
    EXPECT_EQ(written.getState(), KXFile::STORE_REMOTE);
    // record() stored the hash at version 0; the modifier sets the new value with version 1.
    EXPECT_EQ(written.contentHash, KXHash("new", 1));
    KXFile stored;
    ASSERT_TRUE(journal->tryGetRecord(changed, stored));
    EXPECT_EQ(stored.size, 10u);
    EXPECT_EQ(stored.displayName, "");
    EXPECT_EQ(stored.contentHash, KXHash("new", 1));

    // An empty modifier is called all the same, which std::function answers with this exception.
    EXPECT_THROW(journal->update(changed, KXFile::Modifier(), true), std::bad_function_call);
}

// --- the lookup by key and the folder listing, compiled once ---

TEST_F(KXFileStorageTest, LookupAfterAFailedOneFindsTheRow) {
    auto journal = openJournal();
    journal->add(record("a.txt"));
    KXFile found;
    ASSERT_TRUE(journal->tryGetRecord(record("a.txt"), found));
    // Renaming the table through another connection makes the next lookup fail inside the journal
    // while the journal stays open.
    open() << "ALTER TABLE files_journal RENAME TO aside" << now;
    KXFile failed;
    EXPECT_THROW(static_cast<void>(journal->tryGetRecord(record("a.txt"), failed)), rv::RVException);
    open() << "ALTER TABLE aside RENAME TO files_journal" << now;

    // The lookup is compiled once and used again, so a failed run must leave it ready for the
    // next. A new record shows that the values were really read.
    KXFile again;
    ASSERT_TRUE(journal->tryGetRecord(record("a.txt"), again));
    EXPECT_EQ(again.path, "a.txt");
    EXPECT_EQ(again.etag, record("a.txt").etag);
}

TEST_F(KXFileStorageTest, ListingAfterAFailedOneFindsTheRows) {
    auto journal = openJournal();
    journal->add(record("d/a.txt"));
    // The first listing makes sure the statement has already run successfully before it is made to
    // fail.
    ASSERT_EQ(journal->getDirectoryList(RVPath("d/"))->files.size(), 1u);
    open() << "ALTER TABLE files_journal RENAME TO aside" << now;
    EXPECT_THROW(static_cast<void>(journal->getDirectoryList(RVPath("d/"))), rv::RVException);
    open() << "ALTER TABLE aside RENAME TO files_journal" << now;
    // Added after the failure, so the listing must show the present rows and not those of the
    // first run.
    journal->add(record("d/b.txt"));

    const rv::RVAutoPtr<KXIDirectoryList> list = journal->getDirectoryList(RVPath("d/"));
    ASSERT_TRUE(list);
    std::set<std::string> listed;
    for (const auto& [key, row] : list->files)
        listed.insert(row.path);
    EXPECT_EQ(listed, (std::set<std::string>{"d/a.txt", "d/b.txt"}));
}

TEST_F(KXFileStorageTest, ListingsLeaveTheFileFreeForAnotherConnectionsWrite) {
    auto journal = openJournal();
    journal->add(record("d/a.txt"));
    journal->add(record("d/b.txt"));
    ASSERT_EQ(journal->getDirectoryList(RVPath("d/"))->files.size(), 2u);

    // A plain SQLite handle without the library's own settings, so it does not wait for locks.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // No busy wait: a lock the journal still held fails at once.
    const int written = sqlite3_exec(other, "UPDATE files_journal SET size = 11", nullptr, nullptr, nullptr);
    // The error text belongs to the handle, so it is read before the handle is closed.
    EXPECT_EQ(written, SQLITE_OK) << sqlite3_errmsg(other);
    sqlite3_close(other);
    // In write-ahead mode a listing left open would go on reading its old snapshot with the size
    // 10. Reading 11 shows that the earlier listing was ended.
    const rv::RVAutoPtr<KXIDirectoryList> list = journal->getDirectoryList(RVPath("d/"));
    ASSERT_EQ(list->files.size(), 2u);
    for (const auto& [key, row] : list->files)
        EXPECT_EQ(row.size, 11u) << row.path << ": the next listing reads the other connection's write";
}

TEST_F(KXFileStorageTest, LookupsLeaveTheFileFreeForAnotherConnectionsWrite) {
    auto journal = openJournal();
    journal->add(record("a.txt"));
    KXFile found;
    ASSERT_TRUE(journal->tryGetRecord(record("a.txt"), found));
    // A lookup that finds nothing ends differently from one that returns a row, so both run before
    // the other connection writes.
    EXPECT_FALSE(journal->tryGetRecord(record("missing.txt"), found));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // No busy wait: a lock the journal still held fails at once.
    const int written = sqlite3_exec(other, "UPDATE files_journal SET size = 11", nullptr, nullptr, nullptr);
    EXPECT_EQ(written, SQLITE_OK) << sqlite3_errmsg(other);
    sqlite3_close(other);
    ASSERT_TRUE(journal->tryGetRecord(record("a.txt"), found));
    EXPECT_EQ(found.size, 11u) << "the next lookup reads the other connection's write";
}

// --- delta: the same-second rule ---

TEST_F(KXFileStorageTest, DeltaSeesTouchedRowsAndNotUntouchedOnes) {
    auto journal = openJournal();
    journal->add(record("kept.txt"));
    journal->add(record("touched.txt"));
    // Both rows are put back to 2000, before the cursor in 2001. A row comes back only if a later
    // update gives it a new stamp.
    setUpdated("kept.txt", kOldStamp);
    setUpdated("touched.txt", kOldStamp);
    const std::string cursor = "2001-01-01 00:00:00";

    // The last argument decides whether an existing row gets a new stamp. With false kept.txt
    // stays at 2000, with true touched.txt moves past the cursor. The row for new.txt does not
    // exist yet and is stamped although false is passed.
    static_cast<void>(journal->update(record("kept.txt"), KXFile::state(KXFile::STORE_LOCAL), false));
    static_cast<void>(journal->update(record("touched.txt"), KXFile::state(KXFile::STORE_LOCAL), true));
    static_cast<void>(journal->update(record("new.txt"), KXFile::state(KXFile::STORE_LOCAL), false));
    // Starts with a leftover row to show that delta replaces the content of the vector.
    std::vector<KXFile> rows{record("stale")};
    journal->delta(cursor, rows);
    EXPECT_EQ(pathsOf(rows), (std::set<std::string>{"touched.txt", "new.txt"}));
    EXPECT_EQ(column("updated").at("kept.txt"), kOldStamp);

    journal->delta("", rows);
    EXPECT_EQ(rows.size(), 3u) << "an empty cursor gives every stamped row";
}

TEST_F(KXFileStorageTest, RowWrittenAfterThePassInTheSameSecondIsSeen) {
    auto journal = openJournal();
    journal->add(record("a.txt"));
    std::vector<KXFile> rows;
    journal->delta("", rows);
    // The newest stamp in the table is what a caller would keep as the cursor for its next pass.
    const std::string cursor = newestUpdated();
    // Written right after the pass: within the cursor's second or a later one, it must come back.
    static_cast<void>(journal->update(record("b.txt"), KXFile::state(KXFile::STORE_LOCAL), true));
    journal->delta(cursor, rows);
    // Looks for b.txt alone: a.txt carries the cursor's own stamp and may come back too.
    EXPECT_TRUE(pathsOf(rows).count("b.txt"));

    // Makes the tie certain, whatever second the test ran in. A stamp equal to the cursor has to
    // count as new, or a row written later in that second would be missed for good.
    setUpdated("b.txt", cursor);
    journal->delta(cursor, rows);
    EXPECT_TRUE(pathsOf(rows).count("b.txt")) << "a row stamped with the cursor itself";
}

TEST_F(KXFileStorageTest, DeltaIsOrderedByDirectory) {
    auto journal = openJournal();
    // Added out of order, with folders at the top, at one level and at two; sorted by bytes they
    // come as the top, a/, a/b/ and z/.
    for (const char* relative : {"z/1", "a/b/2", "3", "a/4"})
        journal->add(record(relative));
    std::vector<KXFile> rows;
    journal->delta("", rows);
    std::vector<std::string> dirs;
    for (const KXFile& row : rows)
        dirs.push_back(row.getParentDir());
    EXPECT_TRUE(std::is_sorted(dirs.begin(), dirs.end()));
}

// --- subtrees: byte for byte ---

struct SubtreeCase {
    const char* name;
    std::string directory;
    // The rows an operation on the directory must reach, including the directory's own row.
    std::set<std::string> inside;
};

class KXFileStorageSubtreeTest : public KXFileStorageTest, public ::testing::WithParamInterface<SubtreeCase> {
protected:
    // Near misses for each case: ab/ shares a first letter with a/, A/ differs in case alone,
    // 100ab_x/f would match 100%_x/ read as a LIKE pattern, and 100%_xy/ and it'sX/ go on where
    // the folder's name should end in a slash.
    const std::vector<std::string> allPaths = {
        "a/",       "a/b.txt",  "a/c/",      "a/c/d.txt", "ab/x.txt", "A/",       "A/x.txt",  "a.txt",
        "100%_x/",  "100%_x/f", "100ab_x/f", "100%_xy/g", "it's/",    "it's/q'1", "it'sX/r"};

    rv::RVAutoPtr<KXFileStorage> filled() {
        auto journal = openJournal();
        for (const std::string& relative : allPaths)
            journal->add(record(relative));
        return journal;
    }

    // Every path the case does not list. Together with the inside set it accounts for all 15 rows.
    std::set<std::string> expectedOutside() const {
        std::set<std::string> outside;
        for (const std::string& relative : allPaths)
            if (!GetParam().inside.count(relative))
                outside.insert(relative);
        return outside;
    }

    // Returns the paths whose column has the given text, so one comparison shows missing and
    // surplus rows alike.
    std::set<std::string> withState(const std::string& columnName, const std::string& value) {
        std::set<std::string> paths;
        for (const auto& [relative, stored] : column(columnName))
            if (stored == value)
                paths.insert(relative);
        return paths;
    }
};

TEST_P(KXFileStorageSubtreeTest, RemoveDirectory) {
    auto journal = filled();
    journal->removeDirectory(record(GetParam().directory));
    std::set<std::string> left;
    for (const auto& entry : column("path"))
        left.insert(entry.first);
    EXPECT_EQ(left, expectedOutside());
}

TEST_P(KXFileStorageSubtreeTest, SetDeletedDirectory) {
    auto journal = filled();
    // False means the server side: the remote state becomes 4, the stored number of ON_DELETED,
    // and no local state may change.
    journal->setDeletedDirectory(record(GetParam().directory), false);
    EXPECT_EQ(withState("remoteState", "4"), GetParam().inside);
    EXPECT_TRUE(withState("localState", "4").empty());
}

TEST_P(KXFileStorageSubtreeTest, UpdateDirectory) {
    auto journal = filled();
    // The modifier changes the local state only. Inside the folder it becomes 3, ON_MODIFIED,
    // while all rows keep their remote state 2.
    journal->updateDirectory(record(GetParam().directory),
                             [](KXFile& stored) { stored.localState = KXFile::ON_MODIFIED; }, true);
    EXPECT_EQ(withState("localState", "3"), GetParam().inside);
    EXPECT_EQ(withState("remoteState", "2").size(), allPaths.size());
}

// Four folders and three operations make twelve tests. The lower-case and upper-case folders check
// each other: neither operation may reach the other's rows.
INSTANTIATE_TEST_SUITE_P(
    Table, KXFileStorageSubtreeTest,
    ::testing::Values(SubtreeCase{"PlainName", "a/", {"a/", "a/b.txt", "a/c/", "a/c/d.txt"}},
                      SubtreeCase{"PercentAndUnderscore", "100%_x/", {"100%_x/", "100%_x/f"}},
                      SubtreeCase{"Quote", "it's/", {"it's/", "it's/q'1"}},
                      SubtreeCase{"UpperCase", "A/", {"A/", "A/x.txt"}}),
    caseName);

// A row never present on a side is not marked deleted on it: a never-downloaded file would take
// the server's copy with it, a never-uploaded one the local file.
TEST_F(KXFileStorageTest, SetDeletedDirectoryMarksOnlyRowsPresentOnThatSide) {
    struct Row {
        const char* path;
        KXFile::State local, remote;
        const char* wantLocalSide;   // localState after a local delete of d/
        const char* wantRemoteSide;  // remoteState after a remote delete of d/
    };
    // The two columns of strings are the stored state numbers: 0 is unknown, 1 local, 2 remote, 4
    // deleted. A state of 0 on the deleted side stays 0, and the row outside d/ keeps what it had.
    const Row rows[] = {
        {"d/", KXFile::ON_LOCAL, KXFile::ON_REMOTE, "4", "4"},
        {"d/synced.txt", KXFile::ON_LOCAL, KXFile::ON_REMOTE, "4", "4"},
        {"d/changed.txt", KXFile::ON_MODIFIED, KXFile::ON_MODIFIED, "4", "4"},
        {"d/never-downloaded.txt", KXFile::ON_UNKNOWN, KXFile::ON_REMOTE, "0", "4"},
        {"d/never-uploaded.txt", KXFile::ON_LOCAL, KXFile::ON_UNKNOWN, "4", "0"},
        {"d/gone-both.txt", KXFile::ON_DELETED, KXFile::ON_DELETED, "4", "4"},
        {"other.txt", KXFile::ON_LOCAL, KXFile::ON_REMOTE, "1", "2"},
    };
    auto journal = openJournal();
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "local side" : "remote side");
        // The second side starts from fresh rows, since the first has already changed some states.
        journal->deleteAll();
        for (const Row& row : rows)
            journal->add(record(row.path, row.local, row.remote));
        journal->setDeletedDirectory(record("d/"), local);
        const auto states = column(local ? "localState" : "remoteState");
        for (const Row& row : rows)
            EXPECT_EQ(states.at(row.path), local ? row.wantLocalSide : row.wantRemoteSide) << row.path;
    }
}

TEST_F(KXFileStorageTest, UpdateDirectoryWithoutRowChangesNothing) {
    auto journal = openJournal();
    journal->add(record("a/b.txt"));
    // There is no row for a/ itself. Without it the modifier has no stored record to start from,
    // so the child keeps its local state 1.
    journal->updateDirectory(record("a/"), [](KXFile& stored) { stored.localState = KXFile::ON_DELETED; }, true);
    EXPECT_EQ(column("localState").at("a/b.txt"), "1");
}

TEST_F(KXFileStorageTest, DirectoryRecordWithoutPathCoversNoSubtree) {
    auto journal = openJournal();
    journal->add(record("a/b.txt"));
    journal->add(record("c.txt"));
    // An empty path as a prefix would match every row, so both operations must treat such a record
    // as covering nothing.
    KXFile invalid;
    invalid.isDirectory = true;
    journal->removeDirectory(invalid);
    journal->setDeletedDirectory(invalid, true);
    EXPECT_EQ(column("localState"), (std::map<std::string, std::string>{{"a/b.txt", "1"}, {"c.txt", "1"}}));
}

// --- whole-table operations ---

TEST_F(KXFileStorageTest, CleanupResetsOrphansBelowTheTopOnly) {
    auto journal = openJournal();
    // Three situations: a file at the top, which needs no folder row, a file whose folder has a
    // row, and one whose folder row is missing.
    for (const char* relative : {"top.txt", "kept/", "kept/a.txt", "orphan/b.txt"})
        journal->add(record(relative));
    journal->cleanup();
    const auto local = column("localState");
    EXPECT_EQ(local.at("top.txt"), "1");
    EXPECT_EQ(local.at("kept/a.txt"), "1");
    // The orphan's row stays in the table, but both its states go back to 0, unknown.
    EXPECT_EQ(local.at("orphan/b.txt"), "0");
    EXPECT_EQ(column("remoteState").at("orphan/b.txt"), "0");
}

TEST_F(KXFileStorageTest, FilterByStateTakesLocalFirst) {
    auto journal = openJournal();
    // The second row has the same two states the other way round, so mixing up the arguments would
    // return it.
    journal->add(record("wanted", KXFile::ON_DELETED, KXFile::ON_MODIFIED));
    journal->add(record("swapped", KXFile::ON_MODIFIED, KXFile::ON_DELETED));
    std::vector<KXFile> rows{record("stale")};
    // The return value is the number of rows found, and the leftover row is gone from the vector.
    EXPECT_EQ(journal->filterByState(KXFile::ON_DELETED, KXFile::ON_MODIFIED, rows), 1u);
    EXPECT_EQ(pathsOf(rows), std::set<std::string>{"wanted"});
}

TEST_F(KXFileStorageTest, LastUpdatedGivesNewestFilesOnly) {
    auto journal = openJournal();
    for (const char* relative : {"old.txt", "new.txt", "dir/"})
        journal->add(record(relative));
    setUpdated("old.txt", kOldStamp);
    std::vector<KXFile> rows;
    // A limit of 0 gives no rows and not all of them.
    journal->getLastUpdated(0, rows);
    EXPECT_TRUE(rows.empty());
    journal->getLastUpdated(5, rows);
    // The limit of 5 is more than there is. The folder is left out, and the two files come with
    // the newest first.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, "new.txt");
    EXPECT_EQ(rows[1].path, "old.txt");
}

TEST_F(KXFileStorageTest, DirectoryListSplitsOneDirectory) {
    auto journal = openJournal();
    // Of these five rows only the direct children of d/ belong in its listing: not d/ itself, not
    // the file one level further down, and not the file beside it.
    for (const char* relative : {"d/", "d/sub/", "d/f.txt", "d/sub/deeper.txt", "other.txt"})
        journal->add(record(relative));
    const rv::RVAutoPtr<KXIDirectoryList> list = journal->getDirectoryList(RVPath("d/"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->dirs.size(), 1u);
    EXPECT_EQ(list->dirs.begin()->second.path, "d/sub/");
    ASSERT_EQ(list->files.size(), 1u);
    EXPECT_EQ(list->files.begin()->second.path, "d/f.txt");
    EXPECT_EQ(list->getDirectory(), RVPath());
}

// A damaged or planted row must not enter a listing with a place outside the sync folder.
TEST_F(KXFileStorageTest, DirectoryListDropsRowsWithUnsafePathsWithOneLogLineEach) {
    struct Row {
        std::string path;
        bool isDirectory;
    };
    // Absolute paths, paths with . or .. as a whole segment, and a doubled slash. Some would lead
    // out of the folder, others are merely not in plain form.
    const std::vector<Row> unsafe = {
        {"../escape.txt", false}, {"/etc/passwd", false}, {"a/../../b.txt", false}, {"./x.txt", false},
        {"a//b.txt", false},      {"..", false},          {"../", true},           {"/etc/", true},
        {"a/./", true},
    };
    // Dots are refused only as a complete . or .. segment, so ..hidden and three dots are ordinary
    // names and stay.
    const std::vector<Row> kept = {{"kept.txt", false}, {"Kept/", true}, {"..hidden", false}, {"...", false}};
    auto journal = openJournal();
    {
        // Inserted directly, with the empty folder on every row, so the listing of the top folder
        // meets all of them. The running number keeps the primary keys different.
        rv::db::RVDBSession session = open();
        int key = 0;
        for (const std::vector<Row>* rows : {&unsafe, &kept})
            for (const Row& row : *rows)
                session << "insert into files_journal (pathReverse, path, dir, isDirectory, hash, etag, storeState) "
                           "values ("
                        << use("key" + std::to_string(key++)) << ", " << use(row.path) << ", '', "
                        << use(row.isDirectory ? 1 : 0) << ", '', '', 0)" << now;
    }
    brindle::test::StdoutCapture capture;
    const rv::RVAutoPtr<KXIDirectoryList> list = journal->getDirectoryList(RVPath(""));
    const std::string log = capture.finish();
    ASSERT_TRUE(list);
    std::set<std::string> listed;
    for (const auto& [key, row] : list->dirs)
        listed.insert(row.path);
    for (const auto& [key, row] : list->files)
        listed.insert(row.path);
    EXPECT_EQ(listed, (std::set<std::string>{"kept.txt", "Kept/", "..hidden", "..."}));
    for (const Row& row : unsafe)
        EXPECT_NE(log.find("\"" + row.path + "\" skipped"), std::string::npos) << row.path << " in\n" << log;
    // Nine rows are refused, so the log has nine line ends: one message each and nothing about the
    // rows that were kept.
    EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), unsafe.size()) << log;
}

// --- rows read back as records ---

// Every byte outside printable ASCII as \xNN, so that a failing comparison shows what differs.
std::string visible(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        // Plain char may be signed, and a negative value would give a wrong index into the digits.
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a text that really contains \x41 cannot look like an
        // escaped byte.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            shown += c;
        } else {
            shown += "\\x";
            // High half first: for the byte 0xe9 the index 14 gives e and the index 9 gives 9.
            shown += kDigits[byte >> 4];
            shown += kDigits[byte & 0xf];
        }
    }
    return shown;
}

std::string storedMembers(const KXFile& row) {
    std::ostringstream out;
    // One member to a line, so a failed comparison points at the member. The last three have no
    // column in the journal and show whether a listing leaves them at their defaults.
    out << "pathReverse=" << visible(row.pathReverse) << "\npath=" << visible(row.path)
        << "\nisDirectory=" << row.isDirectory << "\nhash=" << visible(row.contentHash.value) << " v"
        << row.contentHash.version << "\nlocalState=" << row.localState << "\netag=" << visible(row.etag.value)
        << " v" << row.etag.version << "\nsize=" << row.size << "\nremoteState=" << row.remoteState
        << "\nmodified=" << visible(row.modified) << "\nstoreState=" << row.storeState
        << "\ncollectionOwner=" << visible(row.collectionOwner) << "\ncollectionId=" << visible(row.collectionId)
        << "\nshareLink=" << visible(row.shareLink) << "\ndisplayName=" << visible(row.displayName)
        << "\nresourceType=" << visible(row.resourceType) << "\nupdated=" << visible(row.updated)
        << "\nabsolutePath=" << visible(row.absolutePath) << "\nisAccountRoot=" << row.isAccountRoot
        << "\nisFileCollection=" << row.isFileCollection << "\n";
    return out.str();
}

// The journal's columns with the types of the current schema but no NOT NULL, as a damaged or
// foreign file may hold them; each case's row starts from kOddRowBase and replaces some values.
constexpr char kLooseJournalSql[] =
    "DROP TABLE files_journal; "
    "CREATE TABLE files_journal (pathReverse VARCHAR, path VARCHAR, dir VARCHAR, isDirectory INTEGER, "
    "hash VARCHAR, localState INTEGER, etag VARCHAR, size INTEGER, remoteState INTEGER, modified DATETIME, "
    "storeState INTEGER, collectionOwner VARCHAR, collectionId VARCHAR, shareLink VARCHAR, displayName VARCHAR, "
    "resourceType VARCHAR, updated DATETIME); "
    "CREATE INDEX files_journal_dir ON files_journal (dir)";

// The values are pieces of SQL, so texts carry their own quotes, and a case can put NULL, a number
// or a blob in their place. The folder and the two path columns are added by the test.
const std::vector<std::pair<std::string, std::string>> kOddRowBase = {
    {"isDirectory", "0"},         {"hash", "'h:1'"},           {"localState", "1"},
    {"etag", "'e:2'"},            {"size", "10"},              {"remoteState", "2"},
    {"modified", "'2021-03-04 05:06:07'"},                      {"storeState", "2"},
    {"collectionOwner", "'owner'"}, {"collectionId", "'id'"},    {"shareLink", "'link'"},
    {"displayName", "'shown'"},   {"resourceType", "'type'"},  {"updated", "'2022-05-06 07:08:09'"},
};

// The same row as kOddRowBase in its decoded form; a change to one needs the same change to the
// other. The key is the path reversed byte by byte.
KXFile oddRowBaseRecord(const std::string& path) {
    KXFile row;
    row.path = path;
    row.pathReverse = std::string(path.rbegin(), path.rend());
    row.contentHash = KXHash("h", 1);
    row.localState = KXFile::ON_LOCAL;
    row.etag = KXHash("e", 2);
    row.size = 10;
    row.remoteState = KXFile::ON_REMOTE;
    row.modified = "2021-03-04 05:06:07";
    row.storeState = KXFile::STORE_REMOTE;
    row.collectionOwner = "owner";
    row.collectionId = "id";
    row.shareLink = "link";
    row.displayName = "shown";
    row.resourceType = "type";
    row.updated = "2022-05-06 07:08:09";
    return row;
}

struct OddRowCase {
    const char* name;
    std::string path;  // bound as it stands, below "D/"
    std::vector<std::pair<std::string, std::string>> values;  // column, SQL literal
    std::function<void(KXFile&)> expect;  // from oddRowBaseRecord(path); empty: the row is not listed
};

class KXFileStorageOddRowTest : public KXFileStorageTest, public ::testing::WithParamInterface<OddRowCase> {};

TEST_P(KXFileStorageOddRowTest, ListedRecordHoldsTheStoredValues) {
    const OddRowCase& c = GetParam();
    // The journal has to be opened first, as that creates the regular table; the loose one then
    // takes its place while the journal is open.
    auto journal = openJournal();
    {
        rv::db::RVDBSession session = open();
        session << kLooseJournalSql << now;
        // The base values go in first and the case's values overwrite them by column name.
        std::map<std::string, std::string> values(kOddRowBase.begin(), kOddRowBase.end());
        for (const auto& [column, literal] : c.values)
            values[column] = literal;
        // The two path columns are bound unless the case gives them.
        const std::map<std::string, std::string> bound = {{"pathReverse", std::string(c.path.rbegin(), c.path.rend())},
                                                          {"path", c.path}};
        // The statement is put together in two rounds, names and then values. Both rounds walk the
        // same sorted maps, so each value stands at its column's place: the folder, then the two
        // path columns, then the rest.
        rv::db::RVDBStatement insert = session << "insert into files_journal (dir";
        for (const auto& [column, text] : bound)
            insert << ", " << column;
        for (const auto& [column, literal] : values)
            if (bound.count(column) == 0)
                insert << ", " << column;
        insert << ") values ('D/'";
        for (const auto& [column, text] : bound) {
            insert << ", ";
            // A path column given by the case goes in as its literal, for instance NULL; otherwise
            // the text is bound, which also lets through bytes that could not stand in an SQL
            // literal.
            if (const auto given = values.find(column); given != values.end())
                insert << given->second;
            else
                insert << use(text);
        }
        for (const auto& [column, literal] : values)
            if (bound.count(column) == 0)
                insert << ", " << literal;
        insert << ")" << now;
    }
    // Another folder's listing before and after: neither may take this folder's rows, nor this one theirs.
    const auto isEmptyListing = [&journal](const char* folder) {
        const rv::RVAutoPtr<KXIDirectoryList> other = journal->getDirectoryList(RVPath(folder));
        return other && other->files.empty() && other->dirs.empty();
    };
    EXPECT_TRUE(isEmptyListing("E/"));
    const rv::RVAutoPtr<KXIDirectoryList> list = journal->getDirectoryList(RVPath("D/"));
    EXPECT_TRUE(isEmptyListing("E/"));
    ASSERT_TRUE(list);
    // A case without an expectation is one whose row must be left out of the listing altogether.
    if (!c.expect) {
        EXPECT_TRUE(list->files.empty() && list->dirs.empty());
        return;
    }
    KXFile expected = oddRowBaseRecord(c.path);
    c.expect(expected);
    // The row must appear on the side its directory flag says, and the total of 1 rules out a
    // second copy on the other side.
    const auto& side = expected.isDirectory ? list->dirs : list->files;
    ASSERT_EQ(list->files.size() + list->dirs.size(), 1u);
    ASSERT_EQ(side.size(), 1u) << (expected.isDirectory ? "a directory" : "a file") << " expected";
    EXPECT_EQ(storedMembers(side.begin()->second), storedMembers(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, KXFileStorageOddRowTest,
    ::testing::Values(
        OddRowCase{"Plain", "D/a.txt", {}, [](KXFile&) {}},
        OddRowCase{"Directory", "D/Sub/", {{"isDirectory", "1"}}, [](KXFile& r) { r.isDirectory = true; }},
        OddRowCase{"DirectoryFlagTwo", "D/Two/", {{"isDirectory", "2"}}, [](KXFile& r) { r.isDirectory = true; }},
        OddRowCase{"NullPath", "D/a.txt", {{"path", "NULL"}}, nullptr},
        OddRowCase{"NullPathReverse", "D/a.txt", {{"pathReverse", "NULL"}},
                   [](KXFile& r) { r.pathReverse.clear(); }},
        OddRowCase{"NullNumbers", "D/a.txt",
                   {{"isDirectory", "NULL"}, {"localState", "NULL"}, {"size", "NULL"}, {"remoteState", "NULL"},
                    {"storeState", "NULL"}},
                   [](KXFile& r) {
                       // An SQL null in a number column reads as 0, which is ON_UNKNOWN for the
                       // states and STORE_LOCAL for the store state. The null directory flag makes
                       // the row a file.
                       r.localState = KXFile::ON_UNKNOWN;
                       r.size = 0;
                       r.remoteState = KXFile::ON_UNKNOWN;
                       r.storeState = KXFile::STORE_LOCAL;
                   }},
        OddRowCase{"NullTexts", "D/a.txt",
                   {{"hash", "NULL"}, {"etag", "NULL"}, {"modified", "NULL"}, {"collectionOwner", "NULL"},
                    {"collectionId", "NULL"}, {"shareLink", "NULL"}, {"displayName", "NULL"},
                    {"resourceType", "NULL"}, {"updated", "NULL"}},
                   [](KXFile& r) {
                       // A null tag must give the same hash a new record starts with.
                       const KXFile none;
                       r.contentHash = none.contentHash;
                       r.etag = none.etag;
                       r.modified = r.collectionOwner = r.collectionId = r.shareLink = r.displayName =
                           r.resourceType = r.updated = "";
                   }},
        OddRowCase{"EmptyTexts", "D/a.txt",
                   {{"hash", "''"}, {"etag", "''"}, {"modified", "''"}, {"collectionOwner", "''"},
                    {"collectionId", "''"}, {"shareLink", "''"}, {"displayName", "''"}, {"resourceType", "''"},
                    {"updated", "''"}},
                   [](KXFile& r) {
                       r.contentHash = KXHash();
                       r.etag = KXHash();
                       r.modified = r.collectionOwner = r.collectionId = r.shareLink = r.displayName =
                           r.resourceType = r.updated = "";
                   }},
        OddRowCase{"ContentHashOfAFile", "D/a.txt",
                   {{"hash", "'" + std::string(64, 'f') + ":0'"}, {"etag", "'\"5e1f-9a\":2147483647'"}},
                   [](KXFile& r) {
                       // A content hash of 64 characters at version 0. The tag keeps its own
                       // quotation marks, and its version is the largest a signed 32-bit number
                       // can hold.
                       r.contentHash = KXHash(std::string(64, 'f'), 0);
                       r.etag = KXHash("\"5e1f-9a\"", 2147483647);
                   }},
        OddRowCase{"HashWithoutVersion", "D/a.txt", {{"hash", "'abc'"}, {"etag", "'abc:'"}},
                   [](KXFile& r) {
                       // Without a number after the separator, or without a separator at all, the
                       // whole hash reads as empty; the value abc is not kept.
                       r.contentHash = KXHash();
                       r.etag = KXHash();
                   }},
        OddRowCase{"HashWithTwoSeparators", "D/a.txt", {{"hash", "'a:b:1'"}},
                   [](KXFile& r) { r.contentHash = KXHash(); }},
        OddRowCase{"HashVersionWithTail", "D/a.txt", {{"hash", "'abc:7x'"}, {"etag", "':5'"}},
                   [](KXFile& r) {
                       // Reading the version stops at the first character that is no digit, so 7x
                       // gives 7. An empty value in front of the separator is accepted.
                       r.contentHash = KXHash("abc", 7);
                       r.etag = KXHash("", 5);
                   }},
        OddRowCase{"HashVersionOutOfRange", "D/a.txt", {{"hash", "'x:-3'"}, {"etag", "'x:99999999999'"}},
                   [](KXFile& r) {
                       // A negative version is taken as it is, but 99999999999 does not fit 32
                       // bits, and then the whole hash is empty.
                       r.contentHash = KXHash("x", -3);
                       r.etag = KXHash();
                   }},
        OddRowCase{"HashAsBlobWithZeroByte", "D/a.txt", {{"hash", "X'6100623a33'"}, {"etag", "X''"}},
                   [](KXFile& r) {
                       // The blob holds the bytes 61 00 62 3a 33: a, a zero byte, b, the separator
                       // and the digit 3. The zero byte must not end the value, hence the explicit
                       // length of 3.
                       r.contentHash = KXHash(std::string("a\0b", 3), 3);
                       r.etag = KXHash();
                   }},
        OddRowCase{"HashAsNumber", "D/a.txt", {{"hash", "7"}, {"etag", "1.5"}},
                   [](KXFile& r) {
                       // Numbers stored in a text column become the texts 7 and 1.5, which have no
                       // separator and so give empty hashes.
                       r.contentHash = KXHash();
                       r.etag = KXHash();
                   }},
        OddRowCase{"StatesZero", "D/a.txt", {{"localState", "0"}, {"remoteState", "0"}, {"storeState", "0"}},
                   [](KXFile& r) {
                       r.localState = KXFile::ON_UNKNOWN;
                       r.remoteState = KXFile::ON_UNKNOWN;
                       r.storeState = KXFile::STORE_LOCAL;
                   }},
        OddRowCase{"StatesModifiedDeletedUploadQueued", "D/a.txt",
                   {{"localState", "3"}, {"remoteState", "4"}, {"storeState", "4"}},
                   [](KXFile& r) {
                       r.localState = KXFile::ON_MODIFIED;
                       r.remoteState = KXFile::ON_DELETED;
                       r.storeState = KXFile::STORE_UPLOAD_QUEUED;
                   }},
        OddRowCase{"StatesSwappedAndUploading", "D/a.txt",
                   {{"localState", "2"}, {"remoteState", "1"}, {"storeState", "5"}},
                   [](KXFile& r) {
                       // The local column may hold the number meant for the remote side and the
                       // reverse; the numbers are read without asking whether they suit the
                       // column.
                       r.localState = KXFile::ON_REMOTE;
                       r.remoteState = KXFile::ON_LOCAL;
                       r.storeState = KXFile::STORE_UPLOADING;
                   }},
        OddRowCase{"StoreDownloadQueued", "D/a.txt", {{"storeState", "7"}},
                   [](KXFile& r) { r.storeState = KXFile::STORE_DOWNLOAD_QUEUED; }},
        OddRowCase{"StoreDownloading", "D/a.txt", {{"storeState", "8"}},
                   [](KXFile& r) { r.storeState = KXFile::STORE_DOWNLOADING; }},
        OddRowCase{"StoreEmpty", "D/a.txt", {{"storeState", "10"}},
                   [](KXFile& r) { r.storeState = KXFile::STORE_EMPTY; }},
        OddRowCase{"StatesOutOfRange", "D/a.txt",
                   {{"localState", "99"}, {"remoteState", "-1"}, {"storeState", "123456"}},
                   [](KXFile& r) {
                       // Numbers without a named state are passed on unchanged and neither refused
                       // nor replaced by a default.
                       r.localState = static_cast<KXFile::State>(99);
                       r.remoteState = static_cast<KXFile::State>(-1);
                       r.storeState = static_cast<KXFile::StoreState>(123456);
                   }},
        OddRowCase{"StateAbove32Bits", "D/a.txt", {{"localState", "4294967299"}, {"storeState", "4294967301"}},
                   [](KXFile& r) {
                       // 4294967299 is 2 to the power 32 plus 3, and 4294967301 is the same plus
                       // 5. Only the low 32 bits are read, which leaves 3, ON_MODIFIED, and 5,
                       // STORE_UPLOADING.
                       r.localState = KXFile::ON_MODIFIED;
                       r.storeState = KXFile::STORE_UPLOADING;
                   }},
        OddRowCase{"TextInNumberColumns", "D/a.txt",
                   {{"isDirectory", "'yes'"}, {"localState", "'x'"}, {"size", "'12abc'"}, {"remoteState", "'2'"}},
                   [](KXFile& r) {
                       // SQLite reads a number from the start of a text: x and yes give 0, 12abc
                       // gives 12. The text 2 becomes the number 2, which the base row has
                       // already, so the remote state needs no change here.
                       r.localState = KXFile::ON_UNKNOWN;
                       r.size = 12;
                   }},
        OddRowCase{"LargestSize", "D/a.txt", {{"size", "9223372036854775807"}},
                   [](KXFile& r) { r.size = 9223372036854775807ull; }},
        OddRowCase{"NegativeSize", "D/a.txt", {{"size", "-1"}}, [](KXFile& r) { r.size = 18446744073709551615ull; }},
        OddRowCase{"RealSizes", "D/a.txt", {{"size", "1e30"}, {"localState", "2.9"}},
                   [](KXFile& r) {
                       // 1e30 is beyond 64 bits, so SQLite gives the largest signed value instead.
                       // The state 2.9 loses its fraction and reads as 2, ON_REMOTE.
                       r.size = 9223372036854775807ull;
                       r.localState = KXFile::ON_REMOTE;
                   }},
        OddRowCase{"NumbersAndBlobsInTextColumns", "D/a.txt",
                   {{"modified", "5"}, {"displayName", "12.5"}, {"updated", "X'00ff'"}, {"shareLink", "X''"}},
                   [](KXFile& r) {
                       // Numbers in text columns read as their usual text form. The blobs keep
                       // their bytes, among them the leading zero, which is why the expected text
                       // is built with a length of 2.
                       r.modified = "5";
                       r.displayName = "12.5";
                       r.updated = std::string("\0\xff", 2);
                       r.shareLink = "";
                   }},
        OddRowCase{"LongName", "D/" + std::string(5000, 'n') + ".txt",
                   {{"displayName", "'" + std::string(3000, 'd') + "'"}},
                   [](KXFile& r) { r.displayName = std::string(3000, 'd'); }},
        OddRowCase{"NonUtf8Name", "D/caf\xe9\xff\xc3.txt", {{"collectionOwner", "X'e9ff'"}},
                   [](KXFile& r) { r.collectionOwner = "\xe9\xff"; }},
        OddRowCase{"ZeroByteInNameIsSkipped", std::string("D/a\0b.txt", 9), {}, nullptr}),
    caseName);

// --- display paths ---

struct DisplayCase {
    const char* name;
    // Folders end in a slash here; a last part without one is a file name.
    std::string path;
    std::string expected;
};

class KXFileStorageDisplayTest : public KXFileStorageTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(KXFileStorageDisplayTest, DirectoriesByTheirDisplayNames) {
    auto journal = openJournal();
    // Holds the awkward rows on purpose: an empty display name, one that would mean the parent
    // folder, and A/M/N/ without any row for A/M/.
    const std::map<std::string, std::string> names = {
        {"A/", "Alpha"}, {"A/B/", "Beta"}, {"A/E/", ""}, {"A/U/", ".."}, {"A/M/N/", "Nu"}};
    for (const auto& [relative, display] : names) {
        KXFile directory = record(relative);
        directory.displayName = display;
        journal->add(directory);
    }
    // Each folder on the way is looked up by its own path. For A/M/N/ that gives Alpha, then M
    // because there is no row, then Nu.
    EXPECT_EQ(journal->getDisplayPath(RVPath(GetParam().path)).toString(), GetParam().expected);
}

// An empty or unusable display name falls back to the folder's real name, as a missing row does. A
// file name is dropped when folders precede it, but a file at the top is returned as it is.
INSTANTIATE_TEST_SUITE_P(Table, KXFileStorageDisplayTest,
                         ::testing::Values(DisplayCase{"FileAtTop", "a.txt", "a.txt"},
                                           DisplayCase{"Directories", "A/B/", "Alpha/Beta/"},
                                           DisplayCase{"FileNameDropped", "A/B/c.txt", "Alpha/Beta/"},
                                           DisplayCase{"MissingRowKeepsItsName", "A/M/N/", "Alpha/M/Nu/"},
                                           DisplayCase{"EmptyDisplayName", "A/E/", "Alpha/E/"},
                                           DisplayCase{"UnsafeDisplayName", "A/U/", "Alpha/U/"},
                                           DisplayCase{"NoRowsAtAll", "x/y/", "x/y/"}),
                         caseName);

// --- the dirty list ---

TEST_F(KXFileStorageTest, DeltaMemdbVisitsNewerEntriesOldestFirst) {
    auto journal = openJournal();
    // Small stamps given by hand make the order and the returned cursor predictable.
    journal->updateMemdb(RVPath("three/"), microseconds(3), "x");
    journal->updateMemdb(RVPath("five/"), microseconds(5), "x");
    journal->updateMemdb(RVPath("nine/"), microseconds(9), "x");
    std::vector<std::string> seen;
    const auto collect = [&seen](const std::string& directory) { seen.push_back(directory); };
    // Entries later than 4 are visited, 5 before 9, and the newest stamp comes back as the next
    // cursor.
    EXPECT_EQ(journal->deltaMemdb(microseconds(4), collect), microseconds(9));
    EXPECT_EQ(seen, (std::vector<std::string>{"five/", "nine/"}));
    seen.clear();
    // The cursor is exclusive: the entry at 9 is not visited again, and with nothing new the given
    // value is returned.
    EXPECT_EQ(journal->deltaMemdb(microseconds(9), collect), microseconds(9));
    EXPECT_TRUE(seen.empty());

    journal->clearMemdb();
    // After clearing there is no stamp to report, so the starting value 0 comes back.
    EXPECT_EQ(journal->deltaMemdb(microseconds(0), collect), microseconds(0));
    EXPECT_TRUE(seen.empty());
}

TEST_F(KXFileStorageTest, MarkAfterAPassIsSeenEvenWithAnOlderStamp) {
    auto journal = openJournal();
    std::vector<std::string> seen;
    const auto collect = [&seen](const std::string& directory) { seen.push_back(directory); };
    journal->updateMemdb(RVPath("a/"), microseconds(100), "x");
    const microseconds cursor = journal->deltaMemdb(microseconds(0), collect);

    // Both clocks were read before the pass, the marks stored after it.
    journal->updateMemdb(RVPath("a/"), microseconds(40), "y");
    // Both marks carry stamps below the cursor of the first pass. Compared as given they would
    // never be visited, so the journal must place them after what was already handed out.
    journal->updateMemdb(RVPath("b/"), microseconds(50), "z");
    seen.clear();
    const microseconds next = journal->deltaMemdb(cursor, collect);
    EXPECT_EQ(seen, (std::vector<std::string>{"a/", "b/"}));
    // The cursor has to move on as well, or the next pass would visit the same two again.
    EXPECT_GT(next, cursor);
}

TEST_F(KXFileStorageTest, VisitorMayMarkDirectories) {
    auto journal = openJournal();
    journal->updateMemdb(RVPath("a/"), "x");
    // The visitor calls back into the journal that is calling it. This would hang if deltaMemdb
    // held a plain mutex during the visit.
    const microseconds cursor = journal->deltaMemdb(
        microseconds(0), [&journal](const std::string& directory) { journal->updateMemdb(RVPath(directory), "again"); });
    int visits = 0;
    // The mark made during the first pass belongs to the next one, where the folder is visited
    // exactly once.
    static_cast<void>(journal->deltaMemdb(cursor, [&visits](const std::string&) { ++visits; }));
    EXPECT_EQ(visits, 1);
}

// A server folder that maps outside the sync folder must not send the diff there.
TEST_F(KXFileStorageTest, OnlyDirectoriesInsideTheSyncFolderAreMarked) {
    auto journal = openJournal();
    // One path climbs out at once, one goes down a level and then up two, and one is absolute.
    for (const char* outside : {"../anna/Docs/", "a/../../b/", "/etc/"})
        journal->updateMemdb(RVPath(outside), microseconds(5), "x");
    // The empty path is the sync folder itself. A .. that stays inside is allowed and resolved, so
    // a/b/../c/ is stored as a/c/.
    for (const char* inside : {"", "anna/Docs/sub/", "a/b/../c/"})
        journal->updateMemdb(RVPath(inside), microseconds(5), "x");
    std::vector<std::string> seen;
    static_cast<void>(journal->deltaMemdb(microseconds(0), [&seen](const std::string& d) { seen.push_back(d); }));
    // All three have the stamp 5 and come back in the order in which they were marked.
    EXPECT_EQ(seen, (std::vector<std::string>{"", "anna/Docs/sub/", "a/c/"}));
}

// --- threads and transactions ---

TEST_F(KXFileStorageTest, WritersAndMarkersOnTwoThreads) {
    constexpr int kRows = 200;
    auto journal = openJournal();
    // Atomic because the writer thread clears it while this thread is running.
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; i < kRows; ++i)
            static_cast<void>(
                journal->update(record("f" + std::to_string(i)), KXFile::state(KXFile::STORE_LOCAL), true));
        writing = false;
    });
    std::set<std::string> marked;
    std::thread marker([&] {
        for (int i = 0; i < kRows; ++i)
            journal->updateMemdb(RVPath("d" + std::to_string(i) + "/"), "x");
    });
    // The diff thread's part: collect marks while they arrive.
    microseconds cursor{0};
    const bool allSeen = brindle::test::waitFor([&] {
        // Carries the cursor from one poll to the next, so each poll asks only for marks newer
        // than the last. A mark lost between two polls would leave the set short and the wait
        // would run out.
        cursor = journal->deltaMemdb(cursor, [&marked](const std::string& directory) { marked.insert(directory); });
        return marked.size() == static_cast<std::size_t>(kRows);
    });
    // Both threads are joined before the results are checked; a thread object still joinable when
    // destroyed would end the program.
    marker.join();
    writer.join();
    EXPECT_TRUE(allSeen);
    EXPECT_FALSE(writing);
    EXPECT_EQ(marked.size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(column("path").size(), static_cast<std::size_t>(kRows));
}

TEST_F(KXFileStorageTest, WritesOfOtherThreadsWaitForATransaction) {
    auto journal = openJournal();
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    // Declared outside the block so that it can be joined after the transaction has ended. Joining
    // inside would wait for a thread that is itself waiting for the transaction.
    std::thread worker;
    {
        KXFileStorage::Transaction transaction(*journal);
        // The thread that holds the transaction can go on writing through the same journal.
        journal->add(record("inside.txt"));
        worker = std::thread([&] {
            started = true;
            static_cast<void>(journal->update(record("worker.txt"), KXFile::state(KXFile::STORE_LOCAL), true));
            done = true;
        });
        // Waits until the worker runs; without this the check below could pass simply because the
        // thread had not begun.
        ASSERT_TRUE(brindle::test::waitFor([&] { return started.load(); }));
        // Here the wait is expected to run out: for 200 milliseconds the worker must not get its
        // write through.
        EXPECT_FALSE(brindle::test::waitFor([&] { return done.load(); }, std::chrono::milliseconds(200)));
        // Read through a second connection, which sees committed rows only.
        EXPECT_TRUE(column("path").empty()) << "nothing is visible before the commit";
        transaction.commit();
    }
    worker.join();
    EXPECT_TRUE(done);
    // One row from the transaction and one from the worker.
    EXPECT_EQ(column("path").size(), 2u);
}

TEST_F(KXFileStorageTest, TransactionCommitsWhenLeftByAnException) {
    auto journal = openJournal();
    try {
        KXFileStorage::Transaction transaction(*journal);
        journal->add(record("written.txt"));
        // Leaves the block without commit() having been called, so it is the destructor that has
        // to finish the transaction. It keeps the row and does not roll it back.
        throw std::runtime_error("comparer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(column("path").size(), 1u);
    // The mutex is free again and the connection outside any transaction.
    journal->startTransaction();
    journal->add(record("second.txt"));
    journal->endTransaction();
    EXPECT_EQ(column("path").size(), 2u);
}

}  // namespace
}  // namespace kx
