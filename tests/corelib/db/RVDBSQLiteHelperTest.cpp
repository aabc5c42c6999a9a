/*
 * Checks how the helper opens a database file: which callbacks run for which stored version, what
 * remains after one of them fails, when a session is reused, and what happens when several threads
 * open one new file. ItemsHelper records its callbacks and makes real schema changes, with
 * switches to fail on demand. The fixture prepares files and inspects results through sessions of
 * its own, so it sees only what was really committed.
 */
#include "corelib/db/RVDBSQLiteHelper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corelib/RVException.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/WaitFor.h"

namespace rv::db::test {
namespace {

constexpr unsigned long kCurrentVersion = 3;

// Version 1: items(name); version 2 adds items.size; version 3 adds the table extra.
class ItemsHelper : public RVDBSQLiteHelper {
public:
    using RVDBSQLiteHelper::RVDBSQLiteHelper;

    std::vector<std::string> calls;
    // Both switches throw after a statement has already run, so there is a change for the rollback
    // to undo.
    bool failUpgrade = false;
    bool failCreate = false;

protected:
    void onConfigure(RVDBSession&) override { calls.push_back("configure"); }
    void onOpen(RVDBSession&) override { calls.push_back("open"); }
    // Builds the schema of version 1 only. A new file therefore goes through onUpgrade() from 1 to
    // 3 as well, and both ways end in the same tables.
    void onCreate(RVDBSession& session) override {
        calls.push_back("create");
        session << "CREATE TABLE items(name VARCHAR)" << now;
        if (failCreate)
            throw RVException("create failed", 0);
    }
    void onUpgrade(RVDBSession& session, unsigned long from, unsigned long to) override {
        calls.push_back("upgrade " + std::to_string(from) + "-" + std::to_string(to));
        // The steps build on each other: from version 1 both run, from version 2 only the second
        // one would.
        if (from < 2)
            session << "ALTER TABLE items ADD COLUMN size INTEGER" << now;
        // Placed between the two steps, so a failing upgrade stops with the new column added and
        // the table still missing.
        if (failUpgrade)
            throw RVException("upgrade failed", 7);
        if (from < 3 && to >= 3)
            session << "CREATE TABLE extra(x INTEGER)" << now;
    }
};

class RVDBSQLiteHelperTest : public DbTest {
protected:
    // A file written by the program at `version`, holding one row.
    void prepare(unsigned long version) {
        RVDBSession session = open();
        if (version >= 1)
            session << "CREATE TABLE items(name VARCHAR); INSERT INTO items(name) VALUES('kept')" << now;
        if (version >= 2)
            session << "ALTER TABLE items ADD COLUMN size INTEGER" << now;
        if (version >= 3)
            session << "CREATE TABLE extra(x INTEGER)" << now;
        session << "PRAGMA user_version = " << version << now;
    }

    unsigned long storedVersion() {
        RVDBSession session = open();
        unsigned long version = 0;
        session << "PRAGMA user_version" << into(version) << now;
        return version;
    }

    // Lists every column as table.column, ordered by table and then by position, so one comparison
    // covers the whole schema. Version 3 gives "extra.x,items.name,items.size"; without tables
    // there are no rows to join, and the text is expected to stay empty.
    std::string schema() {
        RVDBSession session = open();
        std::string text;
        session << "SELECT group_concat(name, ',') FROM "
                   "(SELECT m.name || '.' || p.name AS name FROM sqlite_master m, pragma_table_info(m.name) p "
                   "WHERE m.type = 'table' ORDER BY m.name, p.cid)"
                << into(text) << now;
        return text;
    }
};

std::string joined(const std::vector<std::string>& calls) {
    std::string text;
    for (const auto& call : calls)
        text += (text.empty() ? "" : ",") + call;
    return text;
}

struct VersionCase {
    const char* name;
    unsigned long stored;
    std::string calls;
    unsigned long storedAfter;
    bool writes;  // whether opening needs the write lock
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class RVDBSQLiteHelperVersionTest : public RVDBSQLiteHelperTest,
                                    public ::testing::WithParamInterface<VersionCase> {};

TEST_P(RVDBSQLiteHelperVersionTest, MigratesOnlyFromAnOlderVersion) {
    const VersionCase& c = GetParam();
    // For 0 nothing is prepared, so the helper has to deal with a new file.
    if (c.stored > 0)
        prepare(c.stored);

    // Another connection holds the write lock: an opening that writes would wait for it.
    RVDBSession blocker = open();
    if (!c.writes)
        blocker << "BEGIN IMMEDIATE" << now;

    brindle::test::StdoutCapture capture;
    ItemsHelper helper(path, kCurrentVersion);
    RVDBSession& session = helper.getDatabase();
    const std::string out = capture.finish();
    EXPECT_EQ(joined(helper.calls), c.calls);
    EXPECT_TRUE(session.provider()->isConnected());
    // The helper logs this text when it has to wait for a lock, so its absence shows that the
    // opening never tried to write.
    EXPECT_EQ(out.find("Database locked"), std::string::npos) << out;
    if (c.stored > kCurrentVersion) {
        EXPECT_NE(out.find("has schema version 5, newer than 3"), std::string::npos) << out;
    }

    // The lock is given back before the file is inspected through a further session.
    if (!c.writes)
        blocker << "ROLLBACK" << now;
    helper.close();
    EXPECT_EQ(storedVersion(), c.storedAfter);
    // The same for all cases: the older files were brought up to it, and the newer one was
    // prepared with it and left alone.
    EXPECT_EQ(schema(), "extra.x,items.name,items.size");
}

INSTANTIATE_TEST_SUITE_P(
    Versions, RVDBSQLiteHelperVersionTest,
    ::testing::Values(VersionCase{"NewFile", 0, "configure,create,upgrade 1-3,open", 3, true},
                      VersionCase{"VersionOne", 1, "configure,upgrade 1-3,open", 3, true},
                      VersionCase{"Current", 3, "configure,open", 3, false},
                      VersionCase{"Newer", 5, "configure,open", 5, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RVDBSQLiteHelperTest, FailedUpgradeIsRolledBackAndReported) {
    prepare(1);
    ItemsHelper helper(path, kCurrentVersion);
    helper.failUpgrade = true;
    try {
        helper.getDatabase();
        FAIL() << "a failed upgrade was reported as success";
    } catch (const RVException& e) {
        EXPECT_EQ(std::string(e.what()), "upgrade failed");
        EXPECT_EQ(e.getCode(), 7);
    }
    // The version and the schema must both be the old ones. The new column had been added before
    // the exception, so this shows that schema changes are rolled back too.
    EXPECT_EQ(storedVersion(), 1u);
    EXPECT_EQ(schema(), "items.name");
    std::string kept;
    RVDBSession check = open();
    check << "SELECT name FROM items" << into(kept) << now;
    EXPECT_EQ(kept, "kept");

    // Nothing was handed out, so the next call tries again.
    helper.failUpgrade = false;
    helper.calls.clear();
    EXPECT_TRUE(helper.getDatabase().provider()->isConnected());
    // The recorded "configure" shows that the second call opens a new session, and the upgrade
    // again starts from version 1.
    EXPECT_EQ(joined(helper.calls), "configure,upgrade 1-3,open");
    EXPECT_EQ(storedVersion(), kCurrentVersion);
}

TEST_F(RVDBSQLiteHelperTest, FailedCreateLeavesAnEmptyFile) {
    ItemsHelper helper(path, kCurrentVersion);
    helper.failCreate = true;
    EXPECT_THROW(helper.getDatabase(), RVException);
    // The table had been created when the exception came. With version 0 and no tables, the next
    // opening can treat the file as new again.
    EXPECT_EQ(storedVersion(), 0u);
    EXPECT_EQ(schema(), "");
}

TEST_F(RVDBSQLiteHelperTest, OpenSessionIsReusedUntilClosed) {
    ItemsHelper helper(path, kCurrentVersion);
    RVDBSession& first = helper.getDatabase();
    RVDBSession& second = helper.getWriteableDatabase();
    // Compares addresses: both calls must give the same session object, not two sessions on one
    // file.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(joined(helper.calls), "configure,create,upgrade 1-3,open");

    helper.close();
    EXPECT_NO_THROW(helper.close());
    helper.calls.clear();
    helper.getDatabase();
    // The file is now at version 3, so opening it again needs neither create nor upgrade.
    EXPECT_EQ(joined(helper.calls), "configure,open");
}

// Several openings of one new file at once: only one of them builds the schema.
TEST_F(RVDBSQLiteHelperTest, ConcurrentOpeningsUpgradeOnce) {
    constexpr int kOpeners = 4;
    std::atomic<int> configured{0};
    std::atomic<int> created{0};
    std::atomic<int> failures{0};

    class RacingHelper : public ItemsHelper {
    public:
        RacingHelper(const std::string& path, std::atomic<int>& configured, std::atomic<int>& created)
            : ItemsHelper(path, kCurrentVersion), configured(configured), created(created) {}

    protected:
        // Has to run before an opener waits for the write lock. The one in onCreate() holds the
        // lock until all four have been counted here, and could not see the count reach 4 if the
        // others were held up earlier.
        void onConfigure(RVDBSession&) override { ++configured; }
        void onCreate(RVDBSession& session) override {
            ++created;
            // Hold the migration open until every other opener is about to read the old version.
            static_cast<void>(brindle::test::waitFor([this] { return configured.load() == kOpeners; }));
            ItemsHelper::onCreate(session);
        }

    private:
        std::atomic<int>& configured;
        std::atomic<int>& created;
    };

    brindle::test::StdoutCapture capture;  // the waiting openers log their retries
    std::vector<std::thread> openers;
    for (int i = 0; i < kOpeners; ++i)
        openers.emplace_back([&] {
            // An exception that leaves a thread's function ends the whole process, so failures are
            // counted here and judged after the threads are joined.
            try {
                RacingHelper helper(path, configured, created);
                helper.getDatabase();
            } catch (const RVException&) {
                ++failures;
            }
        });
    for (auto& opener : openers)
        opener.join();
    capture.finish();

    EXPECT_EQ(failures.load(), 0);
    // The other three must look at the version again once they get the lock. Going by the one they
    // read before, they would create the tables a second time.
    EXPECT_EQ(created.load(), 1);
    EXPECT_EQ(storedVersion(), kCurrentVersion);
    EXPECT_EQ(schema(), "extra.x,items.name,items.size");
}

}  // namespace
}  // namespace rv::db::test
