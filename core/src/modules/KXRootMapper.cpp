/*
 * Answers which folder of the sync folder a server collection is, from a SQLite table first and
 * from the server when the table has no row. A server answer is turned into a record, checked,
 * stored and returned, so the next question for the same pair needs no request. A full listing
 * replaces all rows at once, while removing or remapping a collection also changes the rows whose
 * paths lie below it. A lookup releases the database mutex before it asks the server, so a slow
 * request does not hold up other statements.
 */
#include "core/src/modules/KXRootMapper.h"

#include <exception>
#include <utility>
#include <vector>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/RVString.h"
#include "corelib/db/RVDBExtraction.h"
#include "corelib/db/RVDBSQLiteConnector.h"

namespace kx {

namespace {

using rv::db::now;
using rv::db::use;

// The key over both columns is what makes "insert or replace" overwrite a pair's earlier row,
// since the same id may occur under two owners.
constexpr char kCreateMappingSql[] =
    "CREATE TABLE IF NOT EXISTS roots_mapping (   collectionId VARCHAR NOT NULL,    collectionOwner VARCHAR NOT "
    "NULL,    path VARCHAR NOT NULL,    PRIMARY KEY (collectionId, collectionOwner))";
constexpr char kDirmapUserAgent[] = "KestrixBrindle-{1}-dirmap{0}";

// Reading into a vector lets a query without a match simply leave it empty, which callers take as
// no mapping.
rv::RVSharedPtr<rv::db::RVDBAbstractExtraction> intoPaths(std::vector<std::string>& target) {
    return rv::RVSharedPtr<rv::db::RVDBAbstractExtraction>(
        new rv::db::RVDBExtraction<std::vector<std::string>>(target));
}

// A connector error and a session that reports no connection both end at the last throw, so the
// constructor cannot finish with an unusable session.
rv::db::RVDBSession openMappingSession(const rv::fs::RVPath& databasePath) {
    try {
        rv::db::RVDBSession session(rv::db::RVDBSQLiteConnector::NAME, databasePath.toString(), 0);
        if (session.provider() != nullptr && session.provider()->isConnected())
            return session;
    } catch (const rv::RVException& e) {
        RV_LOG_ERROR("Cannot open the folder-id mapping: {0}\n", e.message());
    }
    throw rv::RVException(databasePath.toString(), 0);
}

void logIgnoredFailure(const char* file, int line, const std::exception& e) {
    RV_LOG_INFO("Ignored exception: {0}:{1}\n", file, line);
    RV_LOG_INFO("{0}\n", e.what());
}

// The name of the account's own collection when the root is "/webdav/<name>/"; "" otherwise.
std::string ownCollectionOf(const rv::fs::RVPath& accountRoot) {
    // "/webdav/anna/" has two directories and gives "anna"; "/webdav/anna/sub/" has three and
    // gives "", which switches off the letter-case comparison in mappedRecord.
    const std::vector<std::string>& parts = accountRoot.getDirectories();
    return parts.size() == 2 && parts.front() == "webdav" ? parts.back() : std::string();
}

}  // namespace

// The table exists once this returns, so the other methods need not check for it. The agent is set
// on the mapping's own copy and leaves the caller's client as it was.
KXRootMapper::KXRootMapper(const rv::fs::RVPath& databasePath, const KXWebdavClient& listingClient)
    : session(openMappingSession(databasePath)), client(listingClient) {
    client.setUserAgent(kDirmapUserAgent);
    session << kCreateMappingSql << now;
}

KXRootMapper::~KXRootMapper() = default;

// Tries the account's root first, then the folder of all users. With the root "/webdav/anna/",
// "/webdav/anna/Docs/" gives "Docs/" and "/webdav/ben/Docs/" gives "ben/Docs/".
KXFile KXRootMapper::mappedRecord(const KXWebdavResource& resource, const rv::fs::RVPath& accountRoot) {
    rv::fs::RVPath root(accountRoot);
    root.makeDirectory();
    KXFile own(resource, root.toString(rv::fs::RVPath::STYLE_UNIX));
    if (!own.path.empty())
        return own;
    // Another user's collection: the sync folder holds it below the owner's folder. The account's
    // own collection may come back in another letter case than its root was given in.
    KXFile record(resource, kUsersRoot);
    const std::string ownName = ownCollectionOf(root);
    const rv::fs::RVPath relative(record.path);
    if (!record.path.empty() && !ownName.empty() && relative.depth() > 0 &&
        rv::RVString::toUpper(relative.at(0)) == rv::RVString::toUpper(ownName)) {
        // A collection at "/webdav/Anna/Docs/" arrives here as "Anna/Docs/"; dropping the first
        // directory gives "Docs/", the same place as under the root's own spelling.
        rv::fs::RVPath inside(relative);
        inside.removeDir();
        record.path = inside.isEmpty() ? std::string() : inside.toString(rv::fs::RVPath::STYLE_UNIX);
        // The lookup key is derived from the path, so it has to be built again after the path
        // changed.
        record.pathReverse = record.path.empty() ? std::string() : KXFile::generateLookupKey(record);
    }
    return record;
}

// A refused record is skipped without an exception, so one unusable folder does not undo a whole
// tree. A failing statement does throw, which storeTree needs for its rollback.
void KXRootMapper::insertLocked(const KXFile& record) {
    if (!record.isDirectory || !KXIDirectoryList::isListable(record)) {
        RV_LOG_INFO("Folder {0} of {1} not mapped: \"{2}\" names no folder inside the sync folder\n",
                    record.collectionId, record.collectionOwner, record.path);
        return;
    }
    session << "insert or replace into roots_mapping (collectionId, collectionOwner, path) values ("
            << use(record.collectionId) << ", " << use(record.collectionOwner) << ", " << use(record.path) << ")"
            << now;
}

// A failed insert is only logged: resolveIdToPath still returns the path, and the next lookup asks
// the server again.
void KXRootMapper::insertMapping(const KXFile& record) {
    try {
        std::lock_guard<std::mutex> lock(databaseMutex);
        insertLocked(record);
    } catch (const std::exception& e) {
        logIgnoredFailure(__FILE__, __LINE__, e);
    }
}

void KXRootMapper::storeTree(rv::RVAutoPtr<KXIDirectoryList> listing) {
    if (!listing) {
        RV_LOG_ERROR("No folder tree to map\n");
        return;
    }
    // Held from begin to commit, because a statement of another thread on the same connection
    // would otherwise become part of this transaction.
    std::lock_guard<std::mutex> lock(databaseMutex);
    try {
        // Has its own try block: when no transaction was begun, there is nothing to roll back and
        // no row may be deleted.
        session << "begin transaction" << now;
    } catch (const std::exception& e) {
        RV_LOG_ERROR("The folder tree is not mapped: {0}\n", e.what());
        return;
    }
    try {
        // Emptied first so that folders missing from the new listing lose their rows; the rollback
        // brings them back if a later insert fails.
        session << "delete from roots_mapping" << now;
        for (const auto& entry : listing->dirs)
            if (entry.second.isFileCollection)
                insertLocked(entry.second);
        session << "commit transaction" << now;
    } catch (const std::exception& e) {
        RV_LOG_ERROR("The folder tree is not mapped, the last one stays: {0}\n", e.what());
        try {
            session << "rollback transaction" << now;
        } catch (const std::exception& rollback) {
            // SQLite rolls back by itself when the failing statement ended the transaction.
            logIgnoredFailure(__FILE__, __LINE__, rollback);
        }
    }
}

void KXRootMapper::setServerLookupForTesting(ServerLookup lookup) {
    std::lock_guard<std::mutex> lock(clientMutex);
    serverLookup = std::move(lookup);
}

// A failed query looks the same as a missing row, so resolveIdToPath then turns to the server.
std::string KXRootMapper::storedPath(const std::string& collectionOwner, const std::string& collectionId) {
    std::vector<std::string> paths;
    try {
        std::lock_guard<std::mutex> lock(databaseMutex);
        session << "select path from roots_mapping where collectionOwner = " << use(collectionOwner)
                << " and collectionId = " << use(collectionId) << " limit 1" << intoPaths(paths) << now;
    } catch (const std::exception& e) {
        logIgnoredFailure(__FILE__, __LINE__, e);
        return std::string();
    }
    return paths.empty() ? std::string() : paths.front();
}

std::string KXRootMapper::resolveIdToPath(const std::string& collectionOwner, const std::string& collectionId) {
    // Answered before the table or the server is asked.
    if (collectionId == kTrashId)
        return std::string();
    const std::string stored = storedPath(collectionOwner, collectionId);
    if (!stored.empty())
        return stored;

    KXFile record;
    try {
        // Covers the mapping to a record as well, since that reads the root path from the same
        // client.
        std::lock_guard<std::mutex> lock(clientMutex);
        const KXWebdavResource resource =
            serverLookup ? serverLookup(collectionOwner, collectionId)
                         : client.getResourcePathFromServerIdObsolete(collectionOwner, collectionId, std::string());
        if (resource.host.empty() || resource.path.empty() || resource.resourceType.empty()) {
            RV_LOG_INFO("Folder {0} of {1} not found on the server\n", collectionId, collectionOwner);
            return std::string();
        }
        record = mappedRecord(resource, rv::fs::RVPath(client.getRootPath()));
    } catch (const rv::RVException& e) {
        RV_LOG_ERROR("IdToPathException: {0}\n", e.message());
        return std::string();
    }
    // Checked here although insertLocked checks the path too: that one only declines to store, and
    // the path would still be returned.
    if (!record.isFileCollection || !KXIDirectoryList::isListable(record)) {
        RV_LOG_INFO("Folder {0} of {1} not mapped: no synchronised folder (\"{2}\")\n", collectionId,
                    collectionOwner, record.path);
        return std::string();
    }
    insertMapping(record);
    return record.path;
}

// The trailing slash bounds the match: "Docs/" covers "Docs/" and "Docs/A/" but not "Docs2/".
void KXRootMapper::forgetBelowLocked(const std::string& folder) {
    // Compared byte for byte: LIKE would fold case and read "%" and "_" in folder names.
    session << "delete from roots_mapping where substr(path, 1, length(" << use(folder) << ")) = " << use(folder)
            << now;
}

void KXRootMapper::removeMapping(const std::string& collectionOwner, const std::string& collectionId) {
    try {
        std::lock_guard<std::mutex> lock(databaseMutex);
        std::vector<std::string> paths;
        // Read before the delete, because the row is the only source of the path that finds the
        // folders below.
        session << "select path from roots_mapping where collectionOwner = " << use(collectionOwner)
                << " and collectionId = " << use(collectionId) << intoPaths(paths) << now;
        session << "delete from roots_mapping where collectionOwner = " << use(collectionOwner)
                << " and collectionId = " << use(collectionId) << now;
        // An empty path must be skipped: a prefix of length 0 equals the start of every path and
        // would empty the table.
        for (const std::string& path : paths)
            if (!path.empty())
                forgetBelowLocked(path);
    } catch (const std::exception& e) {
        logIgnoredFailure(__FILE__, __LINE__, e);
    }
}

std::string KXRootMapper::remapMoved(const std::string& collectionOwner, const std::string& collectionId) {
    // Must be read before the row goes, as it is both the prefix for the rows below and the value
    // returned.
    const std::string from = storedPath(collectionOwner, collectionId);
    try {
        std::lock_guard<std::mutex> lock(databaseMutex);
        // With the row still there, resolveIdToPath would answer with the old path and not ask the
        // server.
        session << "delete from roots_mapping where collectionOwner = " << use(collectionOwner)
                << " and collectionId = " << use(collectionId) << now;
    } catch (const std::exception& e) {
        logIgnoredFailure(__FILE__, __LINE__, e);
    }
    // Asks the server, and stores the folder's new place.
    const std::string to = resolveIdToPath(collectionOwner, collectionId);
    // Without an old path there is no prefix to look for, and with an unchanged one the rows below
    // are still right.
    if (from.empty() || to == from)
        return from;
    // When "A/" moved to "B/A/", the row "A/x/" keeps its text from character 3, "x/", and becomes
    // "B/A/x/". When the new place is unknown, the rows below are dropped and looked up again on
    // demand.
    try {
        std::lock_guard<std::mutex> lock(databaseMutex);
        if (to.empty())
            forgetBelowLocked(from);
        else  // compared byte for byte, as in forgetBelowLocked; the folder's own new row is final
            session << "update roots_mapping set path = " << use(to) << " || substr(path, length("
                    << use(from) << ") + 1) where substr(path, 1, length(" << use(from) << ")) = " << use(from)
                    << " and not (collectionOwner = " << use(collectionOwner) << " and collectionId = "
                    << use(collectionId) << ")" << now;
    } catch (const std::exception& e) {
        logIgnoredFailure(__FILE__, __LINE__, e);
    }
    return from;
}

}  // namespace kx
