#include "corelib/db/RVDBSQLiteConnector.h"

#include <map>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/db/RVDBStatementSQLite.h"

namespace rv::db {

namespace {

// A lock held by another connection is waited for this many times before the statement fails busy.
constexpr int kBusyRetryLimit = 10;
constexpr int kBusyRetryDelayMs = 1000;

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;

int sqliteBusyHandler(void* /*unused*/, int retries) {
    if (retries >= kBusyRetryLimit)
        return 0;
    RV_LOG_INFO("Database locked, retry {0}x\n", retries);
    sqlite3_sleep(kBusyRetryDelayMs);
    return 1;
}

}  // namespace

const std::string RVDBSQLiteConnector::NAME = "sqlite";

const std::string& RVDBSQLiteConnector::name() const {
    static const std::string connectorName = "sqlite";
    return connectorName;
}

RVAutoPtr<RVIDBSessionProvider> RVDBSQLiteConnector::createSession(const std::string& connectionString,
                                                                   unsigned long timeout) {
    return RVAutoPtr<RVIDBSessionProvider>(new RVDBSessionProviderSQLite(connectionString, timeout));
}

std::string RVDBSQLiteConnector::escape(const std::string& text) {
    static const std::map<char, std::string> kQuoteDoubled = {{'\'', "''"}};
    return RVString::escape(text, kQuoteDoubled);
}

RVDBSessionProviderSQLite::RVDBSessionProviderSQLite(const std::string& connectionString,
                                                     unsigned long timeout)
    : RVIDBSessionProvider(connectionString, timeout) {
    open(std::string());
}

RVDBSessionProviderSQLite::~RVDBSessionProviderSQLite() {
    try {
        close();
    } catch (const std::exception&) {
        // The library refuses while statements of this connection live; let it close the
        // connection when the last of them is finalized rather than leak it.
        RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        sqlite3_close_v2(connection);
    }
}

RVIDBStatement* RVDBSessionProviderSQLite::createStatement() { return new RVDBStatementSQLite(*this); }

void RVDBSessionProviderSQLite::open(const std::string& text) {
    if (text != connectionString()) {
        if (connected)
            throw RVException("SQLite session already exists!", 0);
        if (!text.empty())
            setConnectionString(text);
    }
    // Opening the same file again would lose nothing but gain nothing either: keep the connection.
    if (connected)
        return;
    sqlite3* opened = nullptr;
    const int result = sqlite3_open_v2(connectionString().c_str(), &opened, kOpenFlags, nullptr);
    if (result != SQLITE_OK) {
        // The library hands back a connection object even when it fails to open.
        sqlite3_close(opened);
        throw RVException("Cannot connect to SQLite database!", 0);
    }
    connection = opened;
    sqlite3_busy_handler(connection, sqliteBusyHandler, nullptr);
    connected = true;
}

void RVDBSessionProviderSQLite::close() {
    if (connection != nullptr) {
        if (sqlite3_close(connection) != SQLITE_OK)
            throw RVException(sqlite3_errmsg(connection), 0);
        connection = nullptr;
    }
    connected = false;
}

}  // namespace rv::db
