/*
 * Exercises a database session against SQLite database files: opening and its failures,
 * registering connectors, copying handles, closing, reconnecting and waiting for a lock. Most
 * tests get a session from the fixture's open(), send SQL text through << and run it with now,
 * then judge the connection by counting the rows of table t. A session is a handle on a provider,
 * and the tests reach through provider() to close, reopen or probe the connection itself. Failures
 * are checked by exact message, since callers see the same exception type for several causes.
 */
#include "corelib/db/RVDBSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "corelib/RVException.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/StdoutCapture.h"

namespace rv::db::test {
namespace {

using RVDBSessionTest = DbTest;

// Table t must exist, otherwise the query throws. The start value -1 is no possible count, so a
// target that was never written cannot pass for an empty table.
int countRows(RVDBSession& session) {
    int rows = -1;
    session << "SELECT count(*) FROM t" << into(rows) << now;
    return rows;
}

TEST_F(RVDBSessionTest, UnknownConnectorNamesItselfAndTheConnectionString) {
    try {
        RVDBSession session("nosuch", path, 0);
        FAIL() << "opened through an unknown connector";
    } catch (const RVException& e) {
        EXPECT_EQ(std::string(e.what()), "Unknown connector nosuch: " + path);
        EXPECT_EQ(e.getCode(), 0);
    }
}

TEST_F(RVDBSessionTest, MissingDirectoryCannotBeOpened) {
    const std::string missing = dir.str() + "no/such/dir/test.db";
    try {
        RVDBSession session = RVDBSession(RVDBSQLiteConnector::NAME, missing, 0);
        FAIL() << "opened a database in a missing directory";
    } catch (const RVException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot connect to SQLite database!");
        EXPECT_EQ(e.getCode(), 0);
    }
    // Checking the topmost missing directory shows that the failed open created no part of the
    // path.
    EXPECT_FALSE(std::filesystem::exists(dir.str() + "no"));
}

TEST_F(RVDBSessionTest, NewPathIsCreated) {
    RVDBSession session = open();
    session << "CREATE TABLE t(v INTEGER)" << now;
    EXPECT_TRUE(std::filesystem::exists(path));
}

// Stands in under the SQLite connector's name. It reports its destruction through a flag owned by
// the test, which must outlive it, and throws if a session is ever requested from it.
class CountedConnector : public RVIDBConnector {
public:
    explicit CountedConnector(bool& destroyed) : destroyed(destroyed) {}
    ~CountedConnector() override { destroyed = true; }
    const std::string& name() const override { return RVDBSQLiteConnector::NAME; }
    RVAutoPtr<RVIDBSessionProvider> createSession(const std::string&, unsigned long) override {
        throw RVException("the second connector was used", 0);
    }

private:
    bool& destroyed;
};

TEST_F(RVDBSessionTest, SecondConnectorOfANameIsDestroyedAndTheFirstStays) {
    bool destroyed = false;
    // The factory takes ownership of the raw pointer. As the name is already taken, it has to
    // delete the newcomer before add returns, which the next line checks.
    RVDBConnectionFactory::instance().add(new CountedConnector(destroyed));
    EXPECT_TRUE(destroyed);
    RVDBSession session = open();
    EXPECT_NE(dynamic_cast<RVDBSessionProviderSQLite*>(session.provider()), nullptr);
}

TEST_F(RVDBSessionTest, CopyKeepsTheConnectionAfterTheFirstHandleGoes) {
    // The copy starts as an empty session and is assigned inside the block. When first is
    // destroyed at the end of the block, the insert below works only if the copy holds the
    // connection open too.
    auto copy = std::make_unique<RVDBSession>();
    {
        RVDBSession first = open();
        first << "CREATE TABLE t(v INTEGER)" << now;
        *copy = first;
    }
    (*copy) << "INSERT INTO t VALUES(1)" << now;
    EXPECT_EQ(countRows(*copy), 1);
}

TEST_F(RVDBSessionTest, StatementsAreRefusedOnEmptyAndClosedSessions) {
    RVDBSession empty;
    // An empty session has no provider, so the first << already throws, without now. A closed
    // session still has one and fails with a different exception, whose message is just the
    // database path.
    EXPECT_THROW(empty << "SELECT 1", RVNullPointerException);

    RVDBSession session = open();
    session.provider()->close();
    try {
        session << "SELECT 1" << now;
        FAIL() << "a closed session ran a statement";
    } catch (const RVException& e) {
        EXPECT_EQ(std::string(e.what()), path);
    }
}

TEST_F(RVDBSessionTest, ReconnectReopensTheSameFile) {
    RVDBSession session = open();
    session << "CREATE TABLE t(v INTEGER); INSERT INTO t VALUES(1)" << now;
    session.provider()->reconnect();
    EXPECT_TRUE(session.provider()->isConnected());
    // Finding the row proves that the same file was reopened: a fresh database would have no table
    // t and the query would throw.
    EXPECT_EQ(countRows(session), 1);
}

TEST_F(RVDBSessionTest, OpeningAnotherFileWhileConnectedKeepsTheConnection) {
    RVDBSession session = open();
    session << "CREATE TABLE t(v INTEGER)" << now;
    try {
        session.provider()->open(dir.str() + "other.db");
        FAIL() << "a connected provider opened another file";
    } catch (const RVException& e) {
        EXPECT_EQ(std::string(e.what()), "SQLite session already exists!");
    }
    // A count of 0 means that the original table is still reachable. Had the connection moved to
    // the other file, the query would throw instead.
    EXPECT_EQ(countRows(session), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.str() + "other.db"));
}

TEST_F(RVDBSessionTest, CloseIsRefusedWhileAStatementLivesAndTheConnectionStays) {
    RVDBSession session = open();
    session << "CREATE TABLE t(v INTEGER); INSERT INTO t VALUES(1)" << now;
    {
        // The block limits the statement's life. While it exists, close must throw and leave the
        // connection usable; once it is destroyed, the same call succeeds, and closing again does
        // nothing.
        RVDBStatement statement(session);
        statement << "SELECT v FROM t";
        EXPECT_EQ(statement.execute(), 1u);
        EXPECT_THROW(session.provider()->close(), RVException);
        EXPECT_TRUE(session.provider()->isConnected());
    }
    EXPECT_EQ(countRows(session), 1);
    session.provider()->close();
    EXPECT_FALSE(session.provider()->isConnected());
    EXPECT_NO_THROW(session.provider()->close());
}

struct EscapeCase {
    const char* name;
    std::string text;
    std::string escaped;
};

// No database fixture is needed, because escape works on text alone.
class RVDBEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(RVDBEscapeTest, DoublesEverySingleQuote) {
    EXPECT_EQ(RVDBSQLiteConnector::escape(GetParam().text), GetParam().escaped);
}

// Quotes are doubled one by one, even when they already stand in pairs, so two become four. Double
// quotes and the LIKE wildcards pass through unchanged.
INSTANTIATE_TEST_SUITE_P(Texts, RVDBEscapeTest,
                         ::testing::Values(EscapeCase{"OneQuote", "it's", "it''s"},
                                           EscapeCase{"AdjacentQuotes", "''", "''''"},
                                           EscapeCase{"Empty", "", ""},
                                           EscapeCase{"NoQuotes", "plain \"text\" %_", "plain \"text\" %_"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RVDBSessionTest, WriteWaitsForALockThatAnotherConnectionReleases) {
    constexpr auto kLockHeld = std::chrono::milliseconds(1500);
    RVDBSession holder = open();
    holder << "CREATE TABLE t(v INTEGER)" << now;
    holder << "BEGIN EXCLUSIVE; INSERT INTO t VALUES(1)" << now;

    // Capturing has to begin before the writer's first attempt and end after the join, or retry
    // messages could be missed.
    brindle::test::StdoutCapture capture;
    // The lock is held for a fixed time on purpose: the retries one second apart are what is tested.
    std::thread releaser([&holder, kLockHeld] {
        std::this_thread::sleep_for(kLockHeld);
        holder << "COMMIT" << now;
    });
    RVDBSession writer = open();
    // With attempts at about 0, 1 and 2 seconds and the commit at 1.5, the first two fail and
    // print retries 0 and 1, and the third succeeds. A failure here is only recorded, so the join
    // is still reached; destroying a joinable thread would end the program.
    EXPECT_NO_THROW(writer << "INSERT INTO t VALUES(2)" << now);
    releaser.join();
    const std::string out = capture.finish();

    EXPECT_NE(out.find("Database locked, retry 0x\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Database locked, retry 1x\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Database locked, retry 3x"), std::string::npos) << out;
    EXPECT_EQ(countRows(writer), 2);
}

}  // namespace
}  // namespace rv::db::test
