// The ignore list: decides which entries of the sync folder stay out of synchronisation. Three
// sources: entries stored in "path_ignore" (type 0 chosen by the user, type 1 set by the system),
// fixed patterns added in memory, and an optional filter function. Stored entries block their own
// path (a file) or their subtree (a directory); a fixed pattern with a file name blocks that name
// at any depth. Any thread may call every operation: one lock guards the lists and the filter and
// is never held during database work. After every change the lists hold what a fresh load of the
// table would give. The constructor lets database failures propagate; later database failures are
// logged and the lists change as if storing had worked. match() with an absolute path throws
// RVInvalidArgumentException, and so does isBlocked for such a path.
#pragma once

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/src/common/PathIgnore.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/fs/RVPath.h"

namespace kx {

class KXBlacklist {
public:
    using IgnoreRecordType = PathIgnore::IgnoreRecordType;
    // (relative path, owner text) -> true to block; asked before any pattern.
    using Filter = std::function<bool(const rv::fs::RVPath&, const std::string&)>;

    explicit KXBlacklist(const rv::fs::RVPath& databasePath);
    ~KXBlacklist();
    KXBlacklist(const KXBlacklist&) = delete;
    KXBlacklist& operator=(const KXBlacklist&) = delete;

    // A fixed pattern, kept in memory only.
    void add(const rv::fs::RVPath& pattern);
    // An empty function removes the filter.
    void setFilter(Filter newFilter);

    // Copies, so that a caller never reads a list while another thread changes it.
    std::vector<rv::fs::RVPath> patterns() const;
    // Type 1: the system's entries; any other type: all stored entries.
    std::vector<rv::fs::RVPath> patterns(IgnoreRecordType type) const;

    // The fixed-pattern rule: the pattern's directories are a prefix of the path's (byte-exact); a
    // pattern without a file name then matches, one with a file name matches that name at any depth.
    bool match(const rv::fs::RVPath& pattern, const rv::fs::RVPath& path) const;
    bool isBlocked(const rv::fs::RVPath& path, const std::string& owner) const;
    bool isBlockedBySystem(const rv::fs::RVPath& path) const;
    // The entries of patterns(type) that lie directly in `directory` (its file name is ignored).
    std::vector<rv::fs::RVPath> getDirectoryList(const rv::fs::RVPath& directory, IgnoreRecordType type) const;

    // An entry that is empty, absolute or holds ".." is refused with a log line. Storing an entry
    // twice keeps one; a failed store still blocks until the program ends.
    void insert(const rv::fs::RVPath& path, IgnoreRecordType type);
    void insert(const rv::fs::RVPath& path);
    // Afterwards the path is in no list, whether or not the database part succeeded.
    void remove(const rv::fs::RVPath& path);
    // all: every stored entry goes; otherwise only the user's (type 0). The fixed patterns and the
    // filter stay. When the database part fails the lists stay as they were.
    void clear(bool all);

private:
    static bool matchStored(const rv::fs::RVPath& entry, const rv::fs::RVPath& path);
    static bool directoriesStartWith(const rv::fs::RVPath& path, const rv::fs::RVPath& prefix);

    mutable std::shared_mutex mutex;
    std::vector<rv::fs::RVPath> systemEntries;  // guarded by mutex
    std::vector<rv::fs::RVPath> addedPatterns;  // guarded by mutex
    std::vector<rv::fs::RVPath> entries;        // guarded by mutex
    Filter filter;                              // guarded by mutex

    // Held across a whole change (the table, then the lists), so that both see changes in one order;
    // taken before mutex, never after it.
    std::mutex tableMutex;
    rv::RVSharedPtr<PathIgnore> table;  // guarded by tableMutex
    const rv::fs::RVPath databasePath;
};

}  // namespace kx
