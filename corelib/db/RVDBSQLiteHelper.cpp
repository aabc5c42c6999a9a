#include "corelib/db/RVDBSQLiteHelper.h"

#include "corelib/RVLog.h"
#include "corelib/db/RVDBSQLiteConnector.h"

namespace rv::db {

namespace {

// Takes the write lock at once, so two connections that both found an old version cannot both
// upgrade: the second waits, then reads the version the first one wrote.
constexpr char kMigrationBeginSql[] = "BEGIN IMMEDIATE";
constexpr char kBeginSql[] = "BEGIN TRANSACTION";
constexpr char kCommitSql[] = "COMMIT TRANSACTION";
constexpr char kRollbackSql[] = "ROLLBACK";
constexpr char kVersionSql[] = "PRAGMA user_version";

// Rolls back unless committed, so a hook that throws leaves the file as it was.
class MigrationTransaction {
public:
    explicit MigrationTransaction(RVDBSession& session) : session(session) {
        session << kMigrationBeginSql << now;
    }
    ~MigrationTransaction() {
        if (committed)
            return;
        try {
            session << kRollbackSql << now;
        } catch (const std::exception&) {
            // The migration's own exception is on its way out; the session is dropped with it, and
            // closing the connection discards the transaction anyway.
            RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        }
    }
    MigrationTransaction(const MigrationTransaction&) = delete;
    MigrationTransaction& operator=(const MigrationTransaction&) = delete;

    void commit() {
        session << kCommitSql << now;
        committed = true;
    }

private:
    RVDBSession& session;
    bool committed = false;
};

// Relabelling such a file as older would make the newer program run its upgrades on it again.
void logNewerVersion(const std::string& path, uint32_t stored, unsigned long version) {
    RV_LOG_INFO("Database {0} has schema version {1}, newer than {2}: opened without changes\n", path,
                stored, version);
}

}  // namespace

RVDBSQLiteHelper::RVDBSQLiteHelper(const std::string& path, unsigned long version)
    : version(version), path(path) {}

RVDBSQLiteHelper::~RVDBSQLiteHelper() = default;

RVDBSession& RVDBSQLiteHelper::getDatabase() {
    RVIDBSessionProvider* provider = database.provider();
    if (provider != nullptr && provider->isConnected())
        return database;
    if (provider != nullptr)
        database = RVDBSession();

    RVDBSession session(RVDBSQLiteConnector::NAME, path, 0);
    onConfigure(session);
    // An up-to-date file is opened without a write.
    if (getVersion(session) != version)
        migrate(session);
    onOpen(session);
    database = session;
    return database;
}

void RVDBSQLiteHelper::migrate(RVDBSession& session) {
    uint32_t stored = getVersion(session);
    if (stored > version) {
        logNewerVersion(path, stored, version);
        return;
    }
    MigrationTransaction transaction(session);
    stored = getVersion(session);
    if (stored < version) {
        if (stored == 0) {
            onCreate(session);
            onUpgrade(session, 1, version);
        } else {
            onUpgrade(session, stored, version);
        }
        setVersion(session, version);
    } else if (stored > version) {
        logNewerVersion(path, stored, version);
    }
    transaction.commit();
}

void RVDBSQLiteHelper::close() {
    RVIDBSessionProvider* provider = database.provider();
    if (provider == nullptr || !provider->isConnected())
        return;
    provider->close();
    database = RVDBSession();
}

void RVDBSQLiteHelper::beginTransaction(RVDBSession& session) { session << kBeginSql << now; }

void RVDBSQLiteHelper::commitTransaction(RVDBSession& session) { session << kCommitSql << now; }

void RVDBSQLiteHelper::rollbackTransaction(RVDBSession& session) { session << kRollbackSql << now; }

uint32_t RVDBSQLiteHelper::getVersion(RVDBSession& session) {
    unsigned int stored = 0;
    session << kVersionSql << RVSharedPtr<RVDBAbstractExtraction>(new RVDBExtraction<unsigned int>(stored))
            << now;
    return stored;
}

void RVDBSQLiteHelper::setVersion(RVDBSession& session, unsigned long v) {
    // A pragma takes no bound values; the number is the program's own.
    session << kVersionSql << " = " << v << now;
}

}  // namespace rv::db
