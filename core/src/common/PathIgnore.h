// The table "path_ignore" of the metadata database: the stored entries of the ignore list, each a
// relative path text (a directory entry ends with "/") with its type. The static operations open a
// short-lived connection of their own; the others go through the schema helper and close it again,
// so no connection stays open between operations. No lock of its own: the owner serialises calls
// on one object. Every database failure throws RVException.
#pragma once

#include <string>
#include <vector>

#include "corelib/db/RVDBSQLiteHelper.h"

namespace kx {

class PathIgnore : public rv::db::RVDBSQLiteHelper {
public:
    enum IgnoreRecordType : int {
        IGNORE_BY_USER = 0,
        IGNORE_BY_SYSTEM = 1,
    };

    static constexpr unsigned long kSchemaVersion = 2;

    PathIgnore(const std::string& databasePath, unsigned long version);
    ~PathIgnore() override;

    static void deleteAll(const std::string& databasePath);
    // Stores the entry with the column's default type (0).
    static void insert(const std::string& databasePath, const std::string& path);
    static void remove(const std::string& databasePath, const std::string& path);

    void deleteWhere(IgnoreRecordType type);
    // Stores or replaces the entry. A directory entry of type 1 first takes the place of the type-1
    // entries inside that directory (exact, case-sensitive, by whole components); a file entry
    // replaces only its own row.
    void insert(const std::string& path, IgnoreRecordType type);

    // The stored path texts, all of them or those of one type.
    std::vector<std::string> selectAll();
    std::vector<std::string> selectWhere(IgnoreRecordType type);

protected:
    void onCreate(rv::db::RVDBSession& session) override;
    void onUpgrade(rv::db::RVDBSession& session, unsigned long from, unsigned long to) override;
};

}  // namespace kx
