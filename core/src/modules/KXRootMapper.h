// The server module's folder-id mapping: the table "roots_mapping" of "kxmetadata.db", one row per
// (collection id, collection owner) with the folder's path relative to the sync folder. The module
// stores the whole server folder tree at each start (storeTree: the table is replaced in one
// transaction, so a failure leaves the rows of the last good tree); a collection the table lacks is
// looked up on the server once, on the mapping's own client, and stored.
//
// What it promises: every path it stores or returns names a place inside the sync folder (checked
// with KXIDirectoryList::isListable; a folder of another user maps below its owner's folder,
// owner/folder/...), and is in directory form; nothing else is ever stored. A row answers without
// any request, so a folder that went must be forgotten (removeMapping), and one that moved mapped
// again with the folders below it (remapMoved), when the server says so. Statement and server
// failures are logged and answered with ""; construction throws rv::RVException (the database
// path, code 0) when the database cannot be opened.
//
// Threads: storeTree on the runtime's starting thread, the rest on the notification client's
// thread; one mutex serialises the connection, another the client, never both held at once.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "core/src/KXIRootMapper.h"
#include "core/src/common/KXFile.h"
#include "corelib/db/RVDBSession.h"
#include "corelib/fs/RVPath.h"
#include "webdav/KXWebdavClient.h"

namespace kx {

class KXRootMapper : public KXIRootMapper {
public:
    // The server's trash: its changes are no folder of the sync.
    static constexpr char kTrashId[] = "@@trash@@";
    // Every user's collection lies directly in it, named after the user.
    static constexpr char kUsersRoot[] = "/webdav/";

    // `listingClient` is copied (a connection of the mapping's own) and keeps its root path.
    KXRootMapper(const rv::fs::RVPath& databasePath, const KXWebdavClient& listingClient);
    ~KXRootMapper() override;

    std::string resolveIdToPath(const std::string& collectionOwner, const std::string& collectionId) override;
    void storeTree(rv::RVAutoPtr<KXIDirectoryList> listing) override;
    void removeMapping(const std::string& collectionOwner, const std::string& collectionId) override;
    std::string remapMoved(const std::string& collectionOwner, const std::string& collectionId) override;

    // Stores a file collection's record (a later row for the same pair replaces the earlier one);
    // a path that names no folder inside the sync folder is refused with a log line.
    void insertMapping(const KXFile& record);

    // The record of a server collection, its path relative to the sync folder: below the account's
    // root for the account's own folders, below "/webdav/" (owner/folder/...) for another user's.
    // Its path is empty when the collection lies in neither.
    static KXFile mappedRecord(const KXWebdavResource& resource, const rv::fs::RVPath& accountRoot);

    // Answers in place of the server's search for a collection, as its resource (empty: not found).
    using ServerLookup = std::function<KXWebdavResource(const std::string& owner, const std::string& id)>;
    void setServerLookupForTesting(ServerLookup lookup);

private:
    // The stored path of the pair; "" when there is none or the lookup failed (logged).
    std::string storedPath(const std::string& collectionOwner, const std::string& collectionId);
    // Caller holds databaseMutex.
    void insertLocked(const KXFile& record);
    // Forgets every stored folder at or below `folder` (directory form); the caller holds
    // databaseMutex.
    void forgetBelowLocked(const std::string& folder);

    std::mutex databaseMutex;
    rv::db::RVDBSession session;  // guarded by databaseMutex
    std::mutex clientMutex;
    KXWebdavClient client;        // guarded by clientMutex
    ServerLookup serverLookup;    // guarded by clientMutex
};

}  // namespace kx
