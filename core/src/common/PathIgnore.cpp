/*
 * Keeps a table of ignored paths, each with a type number, in an SQLite database. The functions
 * that take a database path open a session of their own for one statement and need the table to
 * exist already. The others work on the helper's connection and close it on the way out through
 * CloseOnExit. Only the typed insert runs several statements, so it alone wraps them in a
 * Transaction.
 */
#include "core/src/common/PathIgnore.h"

#include "corelib/RVLog.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/RVString.h"
#include "corelib/db/RVDBExtraction.h"
#include "corelib/db/RVDBSQLiteConnector.h"

namespace kx {

namespace {

using rv::db::now;
using rv::db::use;

// The layout of version 1, without the type column: statements that name type work only after the
// step from version 1 has run. Adding the column here as well would make that step fail on a
// duplicate column.
constexpr char kCreateSql[] = "CREATE TABLE IF NOT EXISTS path_ignore (path VARCHAR NOT NULL, PRIMARY KEY (path))";
// The default gives type 0 to rows that were there before the upgrade and to rows inserted later
// without a type.
constexpr char kUpgradeFrom1Sql[] = "ALTER TABLE path_ignore ADD COLUMN type INTEGER DEFAULT 0";

rv::db::RVDBSession openOwnSession(const std::string& databasePath) {
    return rv::db::RVDBSession(rv::db::RVDBSQLiteConnector::NAME, databasePath, 0);
}

rv::RVSharedPtr<rv::db::RVDBAbstractExtraction> into(std::vector<std::string>& target) {
    return rv::RVSharedPtr<rv::db::RVDBAbstractExtraction>(new rv::db::RVDBExtraction<std::vector<std::string>>(target));
}

// Closes the helper's connection when an operation ends, whether it succeeded or threw.
class CloseOnExit {
public:
    explicit CloseOnExit(rv::db::RVDBSQLiteHelper& helper) : helper(helper) {}
    ~CloseOnExit() {
        // An exception leaving a destructor would end the program, above all while another one is
        // already unwinding.
        try {
            helper.close();
        } catch (const std::exception&) {
            // The connection stays open and is reused by the next operation; nothing is lost.
            RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        }
    }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

private:
    rv::db::RVDBSQLiteHelper& helper;
};

// Rolls back unless committed, so a failed insert leaves the table as it was.
class Transaction {
public:
    // When the begin throws, the object was never constructed, so its destructor does not run and
    // no rollback is tried without a transaction.
    Transaction(rv::db::RVDBSQLiteHelper& helper, rv::db::RVDBSession& session) : helper(helper), session(session) {
        helper.beginTransaction(session);
    }
    ~Transaction() {
        if (committed)
            return;
        try {
            helper.rollbackTransaction(session);
        } catch (const std::exception&) {
            // The statement's own failure is on its way out; closing the connection discards the
            // transaction anyway.
            RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit() {
        helper.commitTransaction(session);
        // Set only after the commit returned, so a commit that throws is still followed by a
        // rollback.
        committed = true;
    }

private:
    rv::db::RVDBSQLiteHelper& helper;
    rv::db::RVDBSession& session;
    bool committed = false;
};

// The trailing slash alone decides: "Docs/" is a directory, "Docs" is not. The empty test comes
// first because back() on an empty string is undefined.
bool isDirectoryEntry(const std::string& path) { return !path.empty() && path.back() == '/'; }

}  // namespace

PathIgnore::PathIgnore(const std::string& databasePath, unsigned long version)
    : RVDBSQLiteHelper(databasePath, version) {}

PathIgnore::~PathIgnore() = default;

void PathIgnore::onCreate(rv::db::RVDBSession& session) { session << kCreateSql << now; }

void PathIgnore::onUpgrade(rv::db::RVDBSession& session, unsigned long from, unsigned long to) {
    // One step per version being left; there is nothing to leave version 0 for.
    for (unsigned long left = from; left < to; ++left)
        if (left == 1)
            session << kUpgradeFrom1Sql << now;
}

void PathIgnore::deleteAll(const std::string& databasePath) {
    rv::db::RVDBSession session = openOwnSession(databasePath);
    session << "delete from path_ignore" << now;
}

// A plain insert: a path that is already stored violates the primary key and fails, whereas the
// typed insert replaces the row.
void PathIgnore::insert(const std::string& databasePath, const std::string& path) {
    rv::db::RVDBSession session = openOwnSession(databasePath);
    session << "insert into path_ignore (path) VALUES (" << use(path) << ")" << now;
}

void PathIgnore::remove(const std::string& databasePath, const std::string& path) {
    rv::db::RVDBSession session = openOwnSession(databasePath);
    session << "delete from path_ignore where path = " << use(path) << now;
}

void PathIgnore::deleteWhere(IgnoreRecordType type) {
    CloseOnExit closer(*this);
    rv::db::RVDBSession& session = getWriteableDatabase();
    session << "delete from path_ignore where type = " << use(static_cast<int>(type)) << now;
}

void PathIgnore::insert(const std::string& path, IgnoreRecordType type) {
    CloseOnExit closer(*this);
    rv::db::RVDBSession& session = getWriteableDatabase();
    // Declared after the closer, so it is destroyed first: the rollback still has its open
    // connection.
    Transaction transaction(*this, session);
    if (type == IGNORE_BY_SYSTEM && isDirectoryEntry(path)) {
        // Selected and compared here rather than with LIKE, which ignores case and treats "%" and
        // "_" as wildcards: "Photos/" must not take the place of "photos/x/".
        std::vector<std::string> stored;
        // Read in full before the first delete, so the table does not change under a running
        // select. Rows of other types below the folder are not selected and stay.
        session << "select path from path_ignore where type = " << use(static_cast<int>(IGNORE_BY_SYSTEM))
                << into(stored) << now;
        // With "photos/x/", "photos/a.jpg" and "photosets/" stored, inserting "photos/" removes
        // the first two; the slash in the prefix protects the third.
        for (const std::string& entry : stored)
            if (rv::RVString::startsWith(entry, path))
                session << "delete from path_ignore where path = " << use(entry) << now;
    }
    // The path alone is the key, so storing a known path under another type changes that row's
    // type instead of adding a second row.
    session << "insert or replace into path_ignore (path, type) VALUES (" << use(path) << ", "
            << use(static_cast<int>(type)) << ")" << now;
    transaction.commit();
}

std::vector<std::string> PathIgnore::selectAll() {
    CloseOnExit closer(*this);
    std::vector<std::string> stored;
    // No order is requested, so callers must not rely on the sequence of the paths.
    getWriteableDatabase() << "select path from path_ignore" << into(stored) << now;
    return stored;
}

std::vector<std::string> PathIgnore::selectWhere(IgnoreRecordType type) {
    CloseOnExit closer(*this);
    std::vector<std::string> stored;
    getWriteableDatabase() << "select path from path_ignore where type = " << use(static_cast<int>(type))
                           << into(stored) << now;
    return stored;
}

}  // namespace kx
