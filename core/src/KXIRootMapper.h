// Server folder ids to sync-folder paths: the server's change notifications name a folder by its
// collection (owner's e-mail address and collection id), the sync works with paths. The server
// module hands one out through getRootMapping; the remote change listener asks it on the
// notification client's thread while the module's start may store a fresh tree on another.
// Implementations report their own failures in the log and answer "" rather than throw.
#pragma once

#include <string>

#include "core/src/common/KXIDirectoryList.h"
#include "corelib/RVRef.h"

namespace kx {

class KXIRootMapper {
public:
    KXIRootMapper() = default;
    KXIRootMapper(const KXIRootMapper&) = delete;
    KXIRootMapper& operator=(const KXIRootMapper&) = delete;
    virtual ~KXIRootMapper() = default;

    // The folder's path relative to the sync folder in directory form ("Docs/", "anna/Shared/"), or
    // "" for the trash and for a folder that cannot be placed inside the sync folder.
    virtual std::string resolveIdToPath(const std::string& collectionOwner, const std::string& collectionId) = 0;
    // Replaces what is known by the file collections of a listing of the whole server tree.
    virtual void storeTree(rv::RVAutoPtr<KXIDirectoryList> listing) = 0;
    // Forgets the folder (and the folders known below its path): it moved or went, so its next
    // notification asks the server again.
    virtual void removeMapping(const std::string& collectionOwner, const std::string& collectionId) = 0;
    // The folder moved: it and the folders known below it are mapped to where the server holds it
    // now (forgotten when the server cannot say), so their next move still names where they were.
    // Returns where it was mapped before, "" when it was not.
    virtual std::string remapMoved(const std::string& collectionOwner, const std::string& collectionId) = 0;
};

}  // namespace kx
