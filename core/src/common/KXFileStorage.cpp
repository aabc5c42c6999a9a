#include "core/src/common/KXFileStorage.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "core/src/common/KXFileStorageList.h"
#include "core/src/common/KXFileTypeMetadata.h"
#include "core/src/common/KXSyncStateException.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/RVString.h"
#include "corelib/crypto/RVUUID.h"
#include "corelib/db/RVDBExtraction.h"
#include "corelib/db/RVDBSQLiteConnector.h"

namespace kx {

namespace {

using rv::db::now;
using rv::db::use;
using Lock = std::lock_guard<std::recursive_mutex>;

constexpr char kUuidName[] = "uuid";
constexpr std::chrono::microseconds kMemdbStep{1};  // the least a new mark lies above the last one

constexpr char kCreateJournalSql[] =
    "CREATE TABLE IF NOT EXISTS files_journal (   pathReverse VARCHAR NOT NULL,    path VARCHAR NOT NULL,    dir "
    "VARCHAR NOT NULL,    isDirectory INTEGER NOT NULL,    hash VARCHAR NOT NULL,    localState INTEGER NOT NULL "
    "DEFAULT 0,    etag VARCHAR NOT NULL,    size INTEGER NOT NULL DEFAULT 0,    remoteState INTEGER NOT NULL "
    "DEFAULT 0,    modified DATETIME DEFAULT(STRFTIME('%Y-%m-%d %H:%M:%S', 'NOW')),    storeState INTEGER NOT "
    "NULL,    PRIMARY KEY (pathReverse))";

// Index i brings the schema from version i - 1 to version i.
const char* const kSchemaSteps[KXFileStorage::kSchemaVersion + 1] = {
    nullptr,
    "ALTER TABLE files_journal ADD COLUMN collectionOwner VARCHAR NOT NULL DEFAULT '';\n"
    "           ALTER TABLE files_journal ADD COLUMN collectionId VARCHAR NOT NULL DEFAULT '';\n"
    "           ALTER TABLE files_journal ADD COLUMN shareLink VARCHAR NOT NULL DEFAULT '';\n"
    "        ",
    "ALTER TABLE files_journal ADD COLUMN displayName VARCHAR NOT NULL DEFAULT ''",
    "ALTER TABLE files_journal ADD COLUMN resourceType VARCHAR NOT NULL DEFAULT ''",
    "ALTER TABLE files_journal ADD COLUMN updated DATETIME DEFAULT NULL",
    "UPDATE files_journal SET updated = CURRENT_TIMESTAMP",
    "CREATE TABLE local_stat (    path VARCHAR NOT NULL,    dir VARCHAR NOT NULL,    size INTEGER NOT NULL,    "
    "mtimeNs INTEGER NOT NULL,    inode INTEGER NOT NULL,    ctimeNs INTEGER NOT NULL,    hash VARCHAR NOT NULL,    "
    "hashedNs INTEGER NOT NULL,    PRIMARY KEY (path));\n"
    "CREATE INDEX local_stat_dir ON local_stat (dir);\n"
    // Every listing of the journal reads one folder's rows: without it, each reads the whole table.
    "CREATE INDEX files_journal_dir ON files_journal (dir)",
    // A server folder that moved or went is looked up by its collection id, on the notification
    // thread and under the journal's lock: without it, each reads the whole table.
    "CREATE INDEX files_journal_collection ON files_journal (collectionId)",
};

// The stored time text of a record: its own for a file that has one, the current UTC time otherwise.
constexpr char kModifiedValue[] = "STRFTIME('%Y-%m-%d %H:%M:%S', ";
constexpr char kNowTime[] = "NOW";

std::string modifiedArgument(const KXFile& record) {
    return !record.isDirectory && !record.modified.empty() ? record.modified : std::string(kNowTime);
}

template <class T>
rv::RVSharedPtr<rv::db::RVDBAbstractExtraction> into(T& target) {
    return rv::RVSharedPtr<rv::db::RVDBAbstractExtraction>(new rv::db::RVDBExtraction<T>(target));
}

// States are stored as their numbers.
template <class E>
rv::db::RVDBBinding useNumber(E value) {
    return use(static_cast<int32_t>(value));
}

bool isDirectoryText(const std::string& path) { return !path.empty() && path.back() == '/'; }

// The directory's own row and every row whose dir starts with its path, compared byte for byte as
// blobs: LIKE would take "%" and "_" in a name as wildcards and ignore the case of ASCII letters.
void appendSubtree(rv::db::RVDBStatement& statement, const KXFile& directory) {
    statement << " where (pathReverse = " << use(directory.pathReverse);
    // Without a trailing "/" the prefix would also cover siblings ("a" covers "ab/"), and an empty
    // path would cover the whole journal.
    if (isDirectoryText(directory.path))
        statement << " or substr(CAST(dir AS BLOB), 1, " << use(directory.path.size()) << ") = CAST("
                  << use(directory.path) << " AS BLOB)";
    statement << ")";
}

std::string newUuid() { return rv::crypto::format<rv::crypto::RVAsciiUpperCase>(rv::crypto::uuid); }

}  // namespace

// ---- transactions -----------------------------------------------------------------------------

KXFileStorage::Transaction::Transaction(KXFileStorage& journal) : journal(journal) { journal.startTransaction(); }

KXFileStorage::Transaction::~Transaction() {
    if (!open)
        return;
    try {
        journal.endTransaction();
    } catch (const std::exception& e) {
        // A destructor must not throw; endTransaction has rolled the transaction back.
        RV_LOG_ERROR("Journal transaction rolled back, its commit failed: {0}\n", std::string(e.what()));
    }
}

void KXFileStorage::Transaction::commit() {
    if (!open)
        return;
    open = false;
    journal.endTransaction();
}

void KXFileStorage::startTransaction() {
    databaseMutex.lock();
    try {
        session << "begin transaction" << now;
    } catch (...) {
        databaseMutex.unlock();
        throw;
    }
}

void KXFileStorage::endTransaction() {
    std::lock_guard<std::recursive_mutex> release(databaseMutex, std::adopt_lock);
    try {
        session << "commit transaction" << now;
    } catch (const std::exception&) {
        try {
            session << "rollback transaction" << now;
        } catch (const std::exception& e) {
            // The commit's failure is the one the caller must see; a connection whose rollback
            // failed has no transaction left to end.
            RV_LOG_ERROR("Journal rollback failed: {0}\n", std::string(e.what()));
        }
        throw;
    }
}

// ---- opening ----------------------------------------------------------------------------------

KXFileStorage::KXFileStorage(const rv::fs::RVPath& databasePath)
    : session(rv::db::RVDBSQLiteConnector::NAME, databasePath.toString(), 0) {
    // Before anything is written: a newer program's journal holds rows this one cannot write
    // correctly, and that program must find it as it left it.
    const int version = storedVersion();
    if (version > kSchemaVersion)
        throw KXSyncStateException(
            KXSyncStateException::Reason::NewerVersion, databasePath.toString(),
            rv::RVString::format("schema version {0}, this program knows up to {1}", version, kSchemaVersion));
    useWriteAheadLog(databasePath);
    session << kCreateJournalSql << now;
    // A table that could not be read would look as if it had no identity, and a new one would be
    // written over the one the sync folder's marker carries.
    if (!metadataTable.init(databasePath))
        throw rv::RVException("Cannot read the journal's identity from " + databasePath.toString(), 0);
    static_cast<void>(metadataTable.createIfNotExists(kUuidName, newUuid()));
    migrate();
}

KXFileStorage::~KXFileStorage() = default;

// Every transfer writes its row in a commit of its own. In the rollback journal a commit makes,
// syncs and deletes a journal file beside the database, several syncs a row; in the write-ahead
// log it is one append, synced only at checkpoints with synchronous NORMAL. The log never leaves
// the file damaged; a power cut may only take the last commits back. That loses no file: whatever
// a row records is on disk before the row is written (a placed download's rename and its folder are
// synced first), so a row taken back reads as a file met for the first time, which the next pass
// pairs with the server's by hash. The rollback journal gets no such promise from NORMAL (a power
// cut may damage the file) and keeps the library's default, FULL. The mode stays with the file, so
// every other connection to it (the identity table's) writes through the log too.
void KXFileStorage::useWriteAheadLog(const rv::fs::RVPath& databasePath) {
    std::string mode;
    session << "PRAGMA journal_mode = WAL" << into(mode) << now;
    if (mode != "wal") {
        RV_LOG_ERROR("The journal {0} keeps its {1} mode: its file system has no write-ahead log\n",
                     databasePath.toString(), mode);
        return;
    }
    session << "PRAGMA synchronous = NORMAL" << now;
}

int KXFileStorage::storedVersion() {
    int version = -1;
    session << "PRAGMA user_version" << into(version) << now;
    return version;
}

void KXFileStorage::migrate() {
    const int version = storedVersion();
    for (int step = version + 1; version >= 0 && step <= kSchemaVersion; ++step)
        runSchemaStep(step);
}

void KXFileStorage::runSchemaStep(int version) {
    // A step and its version number go in together: a step that stopped half way would otherwise
    // fail on its own first statement at every later opening.
    session << "BEGIN IMMEDIATE" << now;
    try {
        session << "" << kSchemaSteps[version] << now;
        session << "PRAGMA user_version = " << version << now;
        session << "COMMIT" << now;
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Journal upgrade to version {0} failed: {1}\n", version, std::string(e.what()));
        try {
            session << "ROLLBACK" << now;
        } catch (const std::exception&) {
            // The step's own failure is on its way out; closing the connection discards the rest.
            RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        }
        throw;
    }
}

// ---- single rows ------------------------------------------------------------------------------

void KXFileStorage::prepareKeyLookup(KXFile& out) {
    keyLookupRow = rv::RVSharedPtr<rv::db::RVDBExtraction<KXFile>>(new rv::db::RVDBExtraction<KXFile>(out));
    keyLookup.emplace(session);
    *keyLookup << "select " << kJournalColumns << " from files_journal where pathReverse = " << use(std::string())
               << " limit 1" << keyLookupRow;
}

bool KXFileStorage::tryGetRecord(const KXFile& key, KXFile& out) {
    Lock lock(databaseMutex);
    if (!keyLookup)
        prepareKeyLookup(out);
    keyLookupRow->setTarget(out);
    keyLookup->rebind(0, use(key.pathReverse));
    try {
        return keyLookup->execute() == 1;
    } catch (const std::exception&) {
        // Passed on as it is; the next lookup builds a statement of its own.
        keyLookup.reset();
        throw;
    }
}

bool KXFileStorage::tryGetRecordByRemoteId(const std::string& etag, KXFile& out) {
    const std::string prefix = etag + ":";
    Lock lock(databaseMutex);
    rv::db::RVDBStatement statement = session << "select ";
    statement << kJournalColumns << " from files_journal where substr(CAST(etag AS BLOB), 1, " << use(prefix.size())
              << ") = CAST(" << use(prefix) << " AS BLOB) limit 1" << into(out);
    return statement.execute() == 1;
}

bool KXFileStorage::tryGetDirectoryByCollection(const std::string& collectionOwner, const std::string& collectionId,
                                               KXFile& out) {
    if (collectionId.empty())
        return false;
    Lock lock(databaseMutex);
    rv::db::RVDBStatement statement = session << "select ";
    statement << kJournalColumns << " from files_journal where isDirectory = 1 and collectionOwner = "
              << use(collectionOwner) << " and collectionId = " << use(collectionId) << " limit 1" << into(out);
    return statement.execute() == 1;
}

KXFile KXFileStorage::update(const KXFile& record, const KXFile::Modifier& modifier, bool touch) {
    Lock lock(databaseMutex);
    KXFile result;
    if (!tryGetRecord(record, result)) {
        result = record;
        modifier(result);
        add(result);
        return result;
    }
    modifier(result);
    rv::db::RVDBStatement statement = session << "update or ignore files_journal set ";
    statement << "hash = " << use(result.contentHash.toString()) << ", localState = " << useNumber(result.localState)
              << ", etag = " << use(result.etag.toString()) << ", size = " << use(result.size)
              << ", remoteState = " << useNumber(result.remoteState) << ", modified = " << kModifiedValue
              << use(modifiedArgument(result)) << ")";
    if (touch)
        statement << ", updated = CURRENT_TIMESTAMP";
    statement << ", storeState = " << useNumber(result.storeState) << ", collectionOwner = " << use(result.collectionOwner)
              << ", collectionId = " << use(result.collectionId) << ", shareLink = " << use(result.shareLink)
              << ", displayName = " << use(result.displayName) << ", resourceType = " << use(result.resourceType)
              << " where pathReverse = " << use(record.pathReverse) << now;
    return result;
}

void KXFileStorage::add(const KXFile& record) {
    Lock lock(databaseMutex);
    session << "insert  into files_journal ("
            << "pathReverse, path, dir, isDirectory, hash, localState, etag, size, remoteState, modified, storeState, "
               "collectionOwner, collectionId, shareLink, displayName, resourceType, updated"
            << ") VALUES (" << use(record.pathReverse) << ", " << use(record.path) << ", "
            << use(record.getParentDir()) << ", " << use(record.isDirectory ? 1 : 0) << ", "
            << use(record.contentHash.toString()) << ", " << useNumber(record.localState) << ", "
            << use(record.etag.toString()) << ", " << use(record.size) << ", " << useNumber(record.remoteState) << ", "
            << kModifiedValue << use(modifiedArgument(record)) << "), " << useNumber(record.storeState) << ", "
            << use(record.collectionOwner) << ", " << use(record.collectionId) << ", " << use(record.shareLink)
            << ", " << use(record.displayName) << ", " << use(record.resourceType) << ", CURRENT_TIMESTAMP)" << now;
}

void KXFileStorage::setDeletedFile(const KXFile& file, bool local) {
    Lock lock(databaseMutex);
    rv::db::RVDBStatement statement = session << "update or ignore files_journal set updated = CURRENT_TIMESTAMP, ";
    statement << (local ? "localState" : "remoteState") << " = " << useNumber(KXFile::ON_DELETED)
              << " where pathReverse = " << use(file.pathReverse) << now;
}

void KXFileStorage::remove(const KXFile& record) {
    Lock lock(databaseMutex);
    session << "delete from files_journal where pathReverse = " << use(record.pathReverse) << now;
    session << "delete from local_stat where path = " << use(record.path) << now;
}

// ---- subtrees ---------------------------------------------------------------------------------

void KXFileStorage::updateDirectory(const KXFile& directory, const KXFile::Modifier& modifier, bool touch) {
    Lock lock(databaseMutex);
    KXFile stored;
    if (!tryGetRecord(directory, stored))
        return;
    modifier(stored);
    rv::db::RVDBStatement statement = session << "update or ignore files_journal set ";
    statement << "modified = STRFTIME('%Y-%m-%d %H:%M:%S', 'NOW')";
    if (touch)
        statement << ", updated = CURRENT_TIMESTAMP";
    statement << ", localState = " << useNumber(stored.localState) << ", remoteState = " << useNumber(stored.remoteState);
    appendSubtree(statement, directory);
    statement << now;
}

void KXFileStorage::setDeletedDirectory(const KXFile& directory, bool local) {
    Lock lock(databaseMutex);
    rv::db::RVDBStatement statement = session << "update or ignore files_journal set updated = CURRENT_TIMESTAMP, ";
    statement << (local ? "localState" : "remoteState") << " = " << useNumber(KXFile::ON_DELETED);
    appendSubtree(statement, directory);
    // Only what was there goes: a row never seen on that side (a file never downloaded, a new one
    // never uploaded) would otherwise read as deleted and take its copy on the other side with it.
    if (local)
        statement << " and localState in (" << useNumber(KXFile::ON_LOCAL) << ", " << useNumber(KXFile::ON_MODIFIED)
                  << ")";
    else
        statement << " and remoteState in (" << useNumber(KXFile::ON_REMOTE) << ", "
                  << useNumber(KXFile::ON_MODIFIED) << ")";
    statement << now;
}

void KXFileStorage::removeDirectory(const KXFile& directory) {
    Lock lock(databaseMutex);
    rv::db::RVDBStatement statement = session << "delete from files_journal";
    appendSubtree(statement, directory);
    statement << now;
    if (isDirectoryText(directory.path))
        session << "delete from local_stat where substr(CAST(dir AS BLOB), 1, " << use(directory.path.size())
                << ") = CAST(" << use(directory.path) << " AS BLOB)" << now;
}

void KXFileStorage::cleanup() {
    Lock lock(databaseMutex);
    session << "update or ignore files_journal set "
               "localState = 0, "
               "remoteState = 0, "
               "updated = CURRENT_TIMESTAMP "
               "where dir != '' and dir not in (select path from files_journal where isDirectory == 1)"
            << now;
}

void KXFileStorage::deleteAll() {
    // Made first, so that a failing generator leaves the journal as it was.
    const std::string identity = newUuid();
    Lock lock(databaseMutex);
    session << "delete from files_journal" << now;
    session << "delete from local_stat" << now;
    metadataTable.set(kUuidName, identity);
    metadataTable.commit();
}

// ---- queries ----------------------------------------------------------------------------------

bool KXFileStorage::isEmpty() {
    int rows = 0;
    Lock lock(databaseMutex);
    session << "select count(*) from (select 1 from files_journal limit 1)" << into(rows) << now;
    return rows == 0;
}

void KXFileStorage::delta(const std::string& since, std::vector<KXFile>& out) {
    out.clear();
    Lock lock(databaseMutex);
    rv::db::RVDBStatement statement = session << "select ";
    statement << kJournalColumns << " from files_journal where updated >= " << use(since) << " order by dir asc"
              << into(out) << now;
}

void KXFileStorage::getLastUpdated(int n, std::vector<KXFile>& out) {
    out.clear();
    Lock lock(databaseMutex);
    rv::db::RVDBStatement statement = session << "select ";
    statement << kJournalColumns << " from files_journal where isDirectory = 0 order by updated desc "
              << " limit " << use(n) << into(out) << now;
}

std::size_t KXFileStorage::filterByState(KXFile::State local, KXFile::State remote, std::vector<KXFile>& out) {
    out.clear();
    Lock lock(databaseMutex);
    rv::db::RVDBStatement statement = session << "\n        SELECT ";
    statement << kJournalColumns << "\n        FROM files_journal WHERE remoteState = " << useNumber(remote)
              << " AND localState = " << useNumber(local) << "\n    " << into(out) << now;
    return out.size();
}

void KXFileStorage::prepareFolderRows() {
    folderRows.emplace(session);
    *folderRows << "select " << kJournalColumns << " from files_journal where dir = " << use(std::string())
                << into(folderRowsRead);
}

rv::RVAutoPtr<KXIDirectoryList> KXFileStorage::getDirectoryList(const rv::fs::RVPath& directory) {
    Lock lock(databaseMutex);
    if (!folderRows)
        prepareFolderRows();
    // Also drops what a failed run left.
    folderRowsRead.clear();
    folderRows->rebind(0, use(directory.toString()));
    try {
        folderRows->execute();
    } catch (const std::exception&) {
        // Passed on as it is; the next listing builds a statement of its own.
        folderRows.reset();
        throw;
    }
    return rv::RVAutoPtr<KXIDirectoryList>(new KXFileStorageList(folderRowsRead));
}

rv::fs::RVPath KXFileStorage::getDisplayPath(const rv::fs::RVPath& path) {
    const std::vector<std::string>& names = path.getDirectories();
    if (names.empty())
        return path;

    // The prefixes as stored: "A/", "A/B/", ...
    std::vector<std::string> prefixes;
    rv::fs::RVPath prefix(path);
    prefix.moveToRoot();
    for (const std::string& name : names) {
        prefix.pushDirectory(name);
        prefixes.push_back(prefix.toString(rv::fs::RVPath::STYLE_UNIX));
    }

    std::map<std::string, std::string> displayNames;
    {
        Lock lock(databaseMutex);
        rv::db::RVDBStatement statement = session << "SELECT path, displayName FROM files_journal WHERE path IN (";
        for (std::size_t i = 0; i < prefixes.size(); ++i)
            statement << (i == 0 ? "" : ",") << use(prefixes[i]);
        statement << ")" << into(displayNames) << now;
    }

    rv::fs::RVPath result;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto found = displayNames.find(prefixes[i]);
        // A name that is not a plain component ("..", "a/b") would move the breadcrumb elsewhere.
        const bool usable = found != displayNames.end() && rv::fs::RVPath::isSafeName(found->second);
        result.pushDirectory(usable ? found->second : names[i]);
    }
    return result;
}

// ---- local stat cache -------------------------------------------------------------------------

std::map<std::string, KXStatCacheEntry> KXFileStorage::statCacheOf(const std::string& directory) {
    std::vector<KXStatCacheEntry> rows;
    {
        Lock lock(databaseMutex);
        rv::db::RVDBStatement statement = session << "select ";
        statement << kStatCacheColumns << " from local_stat where dir = " << use(directory) << into(rows) << now;
    }
    std::map<std::string, KXStatCacheEntry> entries;
    for (KXStatCacheEntry& row : rows) {
        std::string path = row.path;
        entries.emplace(std::move(path), std::move(row));
    }
    return entries;
}

void KXFileStorage::storeStatCache(const KXStatCacheEntry& entry) {
    const std::string::size_type slash = entry.path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : entry.path.substr(0, slash + 1);
    Lock lock(databaseMutex);
    session << "insert or replace into local_stat (path, dir, size, mtimeNs, inode, ctimeNs, hash, hashedNs) values ("
            << use(entry.path) << ", " << use(dir) << ", " << use(entry.stat.size) << ", "
            << use(entry.stat.modifiedNs) << ", " << use(entry.stat.inode) << ", " << use(entry.stat.changedNs) << ", "
            << use(entry.hash) << ", " << use(entry.hashedNs) << ")" << now;
}

int64_t KXFileStorage::statCacheNow() const {
    if (statCacheClock)
        return statCacheClock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- dirty directories ------------------------------------------------------------------------

void KXFileStorage::updateMemdb(const rv::fs::RVPath& directory, std::chrono::microseconds stamp,
                                const std::string& name) {
    const std::string text = directory.toString(rv::fs::RVPath::STYLE_UNIX);
    rv::fs::RVPath inside;
    // The diff lists a dirty directory on both sides: one that is absolute or climbs out ("..")
    // would have it list, and decide about, what lies outside the sync folder.
    if (!text.empty() && !rv::fs::RVPath::tryJoinInside(rv::fs::RVPath("/"), text, inside)) {
        RV_LOG_ERROR("Not marked dirty: \"{0}\" is no directory inside the sync folder\n", text);
        return;
    }
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(memdbMutex);
        listener = markListener;
        // Callers read the clock before they take the lock: a stamp older than one already stored could
        // land behind the diff thread's cursor and be skipped for good.
        const std::chrono::microseconds stored = std::max(stamp, memdbHighest + kMemdbStep);
        memdbHighest = stored;
        const auto found =
            std::find_if(memdb.begin(), memdb.end(), [&text](const MemdbEntry& entry) { return entry.first == text; });
        if (found != memdb.end())
            found->second = stored;
        else
            memdb.push_back(MemdbEntry{text, stored, name});
    }
    if (listener)
        listener();
}

void KXFileStorage::setMarkListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(memdbMutex);
    markListener = std::move(listener);
}

std::string KXFileStorage::currentTimestamp() {
    Lock lock(databaseMutex);
    std::string stamp;
    session << "SELECT CURRENT_TIMESTAMP" << into(stamp) << now;
    return stamp;
}

void KXFileStorage::updateMemdb(const rv::fs::RVPath& directory, const std::string& name) {
    updateMemdb(directory,
                std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch()),
                name);
}

void KXFileStorage::clearMemdb() {
    std::lock_guard<std::mutex> lock(memdbMutex);
    memdb.clear();
}

std::chrono::microseconds KXFileStorage::deltaMemdb(std::chrono::microseconds since,
                                                    const std::function<void(const std::string&)>& visit) {
    std::vector<MemdbEntry> newer;
    {
        std::lock_guard<std::mutex> lock(memdbMutex);
        for (const MemdbEntry& entry : memdb)
            if (entry.second > since)
                newer.push_back(entry);
    }
    std::sort(newer.begin(), newer.end(),
              [](const MemdbEntry& a, const MemdbEntry& b) { return a.second < b.second; });
    std::chrono::microseconds newest = since;
    for (const MemdbEntry& entry : newer) {
        newest = std::max(newest, entry.second);
        visit(entry.first);
    }
    return newest;
}

}  // namespace kx
