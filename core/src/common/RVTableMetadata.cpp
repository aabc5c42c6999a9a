/*
 * Mirrors one SQLite table of name and value pairs in a map. init remembers the database path and
 * fills the map; get and set work on the map alone, and commit writes the whole map back. init has
 * to run first, since the later connections are opened on the path it stores.
 */
#include "core/src/common/RVTableMetadata.h"

#include "corelib/RVLog.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/db/RVDBExtraction.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "corelib/db/RVDBSession.h"

namespace kx {

namespace {

using rv::db::now;
using rv::db::use;

constexpr char kCreateSql[] =
    "CREATE TABLE IF NOT EXISTS rvmeta (name VARCHAR NOT NULL, value VARCHAR NOT NULL, PRIMARY KEY (name))";

rv::db::RVDBSession openSession(const rv::fs::RVPath& databasePath) {
    return rv::db::RVDBSession(rv::db::RVDBSQLiteConnector::NAME, databasePath.toString(), 0);
}

}  // namespace

bool RVTableMetadata::init(const rv::fs::RVPath& path) {
    databasePath = path;
    // Emptied before the load, so that pairs read from an earlier path cannot be written into this
    // database by a later commit.
    values.clear();
    try {
        rv::db::RVDBSession session = openSession(databasePath);
        session << kCreateSql << now;
        session << "SELECT name, value FROM rvmeta"
                << rv::RVSharedPtr<rv::db::RVDBAbstractExtraction>(
                       new rv::db::RVDBExtraction<std::map<std::string, std::string>>(values))
                << now;
        return true;
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot read the metadata table of {0}: {1}\n", databasePath.toString(), std::string(e.what()));
        return false;
    }
}

std::string RVTableMetadata::get(const std::string& name, const std::string& defaultValue) const {
    const auto found = values.find(name);
    return found == values.end() ? defaultValue : found->second;
}

void RVTableMetadata::set(const std::string& name, const std::string& value) { values[name] = value; }

void RVTableMetadata::commit() {
    rv::db::RVDBSession session = openSession(databasePath);
    for (const auto& [name, value] : values)
        session << "INSERT OR REPLACE INTO rvmeta (name, value) VALUES (" << use(name) << ", " << use(value) << ")"
                << now;
}

// With "uuid" loaded as "a", asking for ("uuid", "b") returns "a" and writes nothing. For a
// missing name, the commit also writes pairs set earlier and not yet committed.
std::string RVTableMetadata::createIfNotExists(const std::string& name, const std::string& value) {
    const auto found = values.find(name);
    if (found != values.end())
        return found->second;
    set(name, value);
    commit();
    return value;
}

}  // namespace kx
