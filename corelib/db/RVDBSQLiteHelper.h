// Base for a class that owns one SQLite file whose schema evolves with the program. getDatabase()
// opens the file on demand and, when its stored version (the SQLite user version) is below the
// version the code expects, runs onCreate/onUpgrade and the version update in one transaction; a
// failed migration is rolled back and its exception propagates. A file written by a newer program
// is opened as it is. No lock of its own: the owner serialises the calls.
#pragma once

#include <cstdint>
#include <string>

#include "corelib/db/RVDBSession.h"

namespace rv::db {

class RVDBSQLiteHelper {
public:
    RVDBSQLiteHelper(const std::string& path, unsigned long version);
    virtual ~RVDBSQLiteHelper();

    RVDBSQLiteHelper(const RVDBSQLiteHelper&) = delete;
    RVDBSQLiteHelper& operator=(const RVDBSQLiteHelper&) = delete;

    // The open session; opens and migrates the file first when it is closed.
    RVDBSession& getDatabase();
    RVDBSession& getWriteableDatabase() { return getDatabase(); }
    // A close refused by the library throws and keeps the session.
    void close();

    void beginTransaction(RVDBSession& session);
    void commitTransaction(RVDBSession& session);
    void rollbackTransaction(RVDBSession& session);
    uint32_t getVersion(RVDBSession& session);
    void setVersion(RVDBSession& session, unsigned long v);

    const std::string& databasePath() const noexcept { return path; }
    unsigned long expectedVersion() const noexcept { return version; }

protected:
    virtual void onOpen(RVDBSession& /*session*/) {}
    virtual void onConfigure(RVDBSession& /*session*/) {}
    // Builds the schema of version 1.
    virtual void onCreate(RVDBSession& session) = 0;
    // Brings the schema from `from` to `to`.
    virtual void onUpgrade(RVDBSession& session, unsigned long from, unsigned long to) = 0;

private:
    void migrate(RVDBSession& session);

    const unsigned long version;
    const std::string path;
    RVDBSession database;
};

}  // namespace rv::db
