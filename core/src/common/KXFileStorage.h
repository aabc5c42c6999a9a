// The sync journal: one row per synchronised path in "files_journal" (side states, hashes, server
// metadata), the journal's identity in "rvmeta", and an in-memory list of dirty directories that
// tells the reconciliation engine where to look again. Owned by the account's context.
//
// Threads: the diff thread, both queue workers and the user-interface thread share the one
// connection. Every operation that runs SQL holds the recursive databaseMutex for its whole run;
// update and updateDirectory hold it across read, modifier and write. A Transaction (or
// startTransaction .. endTransaction on one thread) holds it from begin to commit, so other threads'
// writes wait for the transaction instead of joining it. The dirty list has its own memdbMutex:
// watcher listeners, executors and the user interface mark directories from any thread with
// updateMemdb; the diff thread alone reads them with deltaMemdb and empties them with clearMemdb.
//
// Failures: SQL failures throw RVException with SQLite's message and code; opening throws when the
// file cannot be opened, its identity cannot be read, or a schema step fails (rolled back), and
// throws KXSyncStateException, before writing anything, for a file of a newer schema version.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/common/KXFile.h"
#include "core/src/common/KXFileTypeMetadata.h"
#include "core/src/common/KXIDirectoryList.h"
#include "core/src/common/KXLocalStatCache.h"
#include "core/src/common/RVTableMetadata.h"
#include "corelib/RVRef.h"
#include "corelib/db/RVDBSession.h"
#include "corelib/fs/RVPath.h"

namespace kx {

template <class A, class B, class C>
struct triple {
    A first;
    B second;
    C third;
};

class KXFileStorage : public rv::RVRef {
public:
    // Directory text (unix style), stamp in microseconds since the epoch, name of the entry whose
    // change made the directory dirty (kept for information only).
    using MemdbEntry = triple<std::string, std::chrono::microseconds, std::string>;

    static constexpr int kSchemaVersion = 7;

    // Holds the journal's database mutex from begin to commit, so the rows written inside stay one
    // unit and other threads wait. Leaving the scope commits, also while an exception is on its way
    // out: what was written stays. A commit that fails is rolled back; commit() throws that failure,
    // the destructor can only log it, so call commit() at the normal end of the scope. Use it on
    // the thread that made it; do not wait inside it for a thread that uses the journal, and do not
    // call deleteAll or metadata().commit() inside it (their own connection would wait for this
    // one's write lock).
    class Transaction {
    public:
        explicit Transaction(KXFileStorage& journal);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        void commit();

    private:
        KXFileStorage& journal;
        bool open = true;
    };

    // Creates the file when missing and brings it to kSchemaVersion, each step in a transaction of
    // its own. A file above kSchemaVersion is refused untouched (KXSyncStateException).
    explicit KXFileStorage(const rv::fs::RVPath& databasePath);
    ~KXFileStorage() override;
    KXFileStorage(const KXFileStorage&) = delete;
    KXFileStorage& operator=(const KXFileStorage&) = delete;

    // Read without a lock: deleteAll, the only writer after opening, runs while the engine is stopped.
    RVTableMetadata& metadata() { return metadataTable; }

    // Records are keyed by their pathReverse. A missing row leaves `out` unchanged; members that
    // are not stored (absolutePath, flags) are never touched.
    [[nodiscard]] bool tryGetRecord(const KXFile& key, KXFile& out);
    // The first row whose entity tag is exactly `etag` followed by ":" and a revision.
    [[nodiscard]] bool tryGetRecordByRemoteId(const std::string& etag, KXFile& out);
    // The first folder row of the server's collection (owner and id as the server names them).
    [[nodiscard]] bool tryGetDirectoryByCollection(const std::string& collectionOwner,
                                                   const std::string& collectionId, KXFile& out);

    // An existing row: the modifier runs on the stored record, and all but path, dir and
    // isDirectory are written back; `updated` moves only when `touch` is set. A missing row: the
    // modifier runs on a copy of `record`, which is inserted with a fresh `updated`. Returns what
    // was written. The modifier must not call the journal.
    KXFile update(const KXFile& record, const KXFile::Modifier& modifier, bool touch);
    // Throws when the key exists.
    void add(const KXFile& record);
    // Copies the side states the modifier gives the stored directory row to its whole subtree;
    // nothing happens when the directory has no row.
    void updateDirectory(const KXFile& directory, const KXFile::Modifier& modifier, bool touch);
    // State 4 on one side of the directory's row and every row below it that is present on that
    // side (local 1 or 3; remote 2 or 3); stamped.
    void setDeletedDirectory(const KXFile& directory, bool local);
    void setDeletedFile(const KXFile& file, bool local);
    void remove(const KXFile& record);
    void removeDirectory(const KXFile& directory);
    // Resets both states of rows below the top level whose parent directory has no row.
    void cleanup();
    // Empties the journal and gives it a new identity. Not inside a Transaction.
    void deleteAll();
    // No row at all: the sync folder has never been paired with this journal.
    bool isEmpty();

    // Rows with `updated` at or after `since` (the layout of CURRENT_TIMESTAMP), ordered by dir.
    // Rows of the cursor's own second come again; a settled row survives being read twice.
    void delta(const std::string& since, std::vector<KXFile>& out);
    // The n most recently updated file rows, newest first.
    void getLastUpdated(int n, std::vector<KXFile>& out);
    std::size_t filterByState(KXFile::State local, KXFile::State remote, std::vector<KXFile>& out);
    // The journal's listing of one directory; the caller owns it.
    rv::RVAutoPtr<KXIDirectoryList> getDirectoryList(const rv::fs::RVPath& directory);
    // The path's directories by their display names; a directory without a row or without a usable
    // display name keeps its own name. The file name is not carried over.
    rv::fs::RVPath getDisplayPath(const rv::fs::RVPath& path);

    // The local stat cache (see KXLocalStatCache.h). The entries of the files directly in
    // `directory` ("" or "A/B/"), by path.
    std::map<std::string, KXStatCacheEntry> statCacheOf(const std::string& directory);
    // Replaces the path's entry.
    void storeStatCache(const KXStatCacheEntry& entry);
    // Wall-clock nanoseconds for KXStatCacheEntry::hashedNs.
    int64_t statCacheNow() const;
    // Only while no diff runs.
    void setStatCacheClockForTesting(std::function<int64_t()> clock) { statCacheClock = std::move(clock); }

    // Same thread, strictly paired; prefer Transaction. endTransaction rolls back and throws when
    // the commit fails, and releases the mutex in every case.
    void startTransaction();
    void endTransaction();

    // A mark is stored with max(stamp, highest stamp stored so far + 1 us), and an entry's stamp
    // never goes down: a mark made after deltaMemdb returned is seen by the next call given that
    // result, even when the caller read the clock before another thread's later mark. A directory
    // that is absolute or climbs out of the sync folder ("..") is refused with a log line.
    void updateMemdb(const rv::fs::RVPath& directory, std::chrono::microseconds stamp, const std::string& name);
    void updateMemdb(const rv::fs::RVPath& directory, const std::string& name);
    void clearMemdb();
    // Called after every mark, outside the dirty-list mutex, on the marking thread (the diff thread
    // wakes from it). It must not mark directories itself. Empty: nobody is told.
    void setMarkListener(std::function<void()> listener);
    // The journal's own clock in the layout of `updated` ("%Y-%m-%d %H:%M:%S", UTC).
    std::string currentTimestamp();
    // Calls `visit` for each entry stamped after `since`, oldest first, without holding the mutex
    // (so it may mark directories itself), and returns the newest stamp seen, or `since`. Pass only
    // values this returned as the next `since`.
    std::chrono::microseconds deltaMemdb(std::chrono::microseconds since,
                                         const std::function<void(const std::string&)>& visit);

private:
    // SQLite's user version of the file; -1 when it could not be read.
    int storedVersion();
    void useWriteAheadLog(const rv::fs::RVPath& databasePath);
    void migrate();
    void runSchemaStep(int version);
    void prepareKeyLookup(KXFile& out);
    void prepareFolderRows();

    RVTableMetadata metadataTable;  // used under databaseMutex after construction
    std::vector<MemdbEntry> memdb;                    // guarded by memdbMutex
    std::chrono::microseconds memdbHighest{0};        // guarded by memdbMutex
    std::function<void()> markListener;               // guarded by memdbMutex
    std::function<int64_t()> statCacheClock;          // empty: the system clock
    std::mutex memdbMutex;
    rv::db::RVDBSession session;  // guarded by databaseMutex
    // tryGetRecord's statement, compiled once: the full diff of a tree looks up every file. Built on
    // first use and dropped after a failure (a statement that failed cannot run again). Declared
    // after the session, so it goes before the connection closes. Guarded by databaseMutex.
    std::optional<rv::db::RVDBStatement> keyLookup;
    // Its result target, pointed at each caller's record before the run (and left at the last one).
    rv::RVSharedPtr<rv::db::RVDBExtraction<KXFile>> keyLookupRow;  // guarded by databaseMutex
    // getDirectoryList's statement, kept as keyLookup is: the diff lists every folder twice a pass.
    std::optional<rv::db::RVDBStatement> folderRows;  // guarded by databaseMutex
    // The rows of the listing being read; kept between listings so that its room is reused.
    std::vector<KXFile> folderRowsRead;  // guarded by databaseMutex
    // Recursive: update calls tryGetRecord and add, and a Transaction's thread runs operations.
    std::recursive_mutex databaseMutex;
};

}  // namespace kx
