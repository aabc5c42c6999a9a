// The SQLite connector and the provider that owns one SQLite connection. Register one connector with
// RVDBConnectionFactory at start, then open sessions with the name NAME and the database file's path.
// A provider is constructed open; a locked database is waited for by the busy handler, one second at
// a time, at most ten times, with a log line per wait. Failures throw RVException.
#pragma once

#include <string>

#include <sqlite3.h>

#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSession.h"

namespace rv::db {

class RVDBSQLiteConnector : public RVIDBConnector {
public:
    static const std::string NAME;

    const std::string& name() const override;
    RVAutoPtr<RVIDBSessionProvider> createSession(const std::string& connectionString,
                                                  unsigned long timeout) override;

    // Doubles every single quote, for the few places that must write a text as an SQL literal
    // between single quotes. Values from outside are bound with use() instead.
    static std::string escape(const std::string& text);
};

class RVDBSessionProviderSQLite : public RVIDBSessionProvider {
public:
    // Opens the connection; a failure throws and leaves nothing open.
    RVDBSessionProviderSQLite(const std::string& connectionString, unsigned long timeout);
    ~RVDBSessionProviderSQLite() override;

    RVIDBStatement* createStatement() override;
    void open(const std::string& text) override;
    // Refused by the library while statements of the connection exist: throws, stays open.
    void close() override;
    bool isConnected() const override { return connected; }

    sqlite3* handle() const noexcept { return connection; }

private:
    sqlite3* connection = nullptr;
    bool connected = false;
};

}  // namespace rv::db
