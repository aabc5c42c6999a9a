// The small name/value table "rvmeta" beside the journal, holding the journal's identity ("uuid").
// Values live in memory once loaded; init and commit each open a short-lived connection of their
// own, which SQLite's file locks coordinate with the journal's. No lock: its owner serialises calls.
// init reports failure by its result; commit and createIfNotExists throw RVException.
#pragma once

#include <map>
#include <string>

#include "corelib/fs/RVPath.h"

namespace kx {

class RVTableMetadata {
public:
    // Creates the table when missing and loads every row; false when anything failed, with `values`
    // holding what was read, so the caller must not take a missing name for an absent one.
    [[nodiscard]] bool init(const rv::fs::RVPath& databasePath);

    std::string get(const std::string& name, const std::string& defaultValue) const;
    // In memory only, until commit.
    void set(const std::string& name, const std::string& value);
    // Writes every pair, in name order.
    void commit();
    // The stored value, or the given one after storing it.
    std::string createIfNotExists(const std::string& name, const std::string& value);

private:
    rv::fs::RVPath databasePath;
    std::map<std::string, std::string> values;
};

}  // namespace kx
