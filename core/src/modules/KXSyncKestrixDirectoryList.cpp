#include "core/src/modules/KXSyncKestrixDirectoryList.h"

#include <string>
#include <utility>

#include "core/src/common/KXFile.h"

namespace kx {

namespace {

constexpr char kFileCollectionType[] = "filecollection";

bool hasFileCollectionType(const KXWebdavResource& resource) {
    return resource.resourceType.find(kFileCollectionType) != std::string::npos;
}

}  // namespace

KXSyncKestrixDirectoryList::KXSyncKestrixDirectoryList(KXWebdavClient& client, const rv::fs::RVPath& directory,
                                                       const rv::fs::RVPath& root,
                                                       std::shared_ptr<KXBlacklist> blacklist, bool recursive,
                                                       ListFilter filter, bool requireFileCollection)
    : directory(directory), root(root) {
    setBlacklist(std::move(blacklist));
    setPathStyle(rv::fs::RVPath::STYLE_UNIX);
    this->directory.makeDirectory();
    this->root.makeDirectory();
    if ((filter & LIST_ALL) == 0)
        return;
    const std::string rootText = this->root.toString(rv::fs::RVPath::STYLE_UNIX);
    const std::string serverPath =
        rv::fs::RVPath::join(this->root, this->directory).toString(rv::fs::RVPath::STYLE_UNIX);
    const std::vector<KXWebdavResource> resources = listPath(client, serverPath, recursive, filter);
    if (resources.empty())
        return;
    // The sync mode's filter hides a folder of another owner through its own record; the records
    // below it carry no owner that would hide them one by one.
    if (isIgnored(this->directory, resources.front().collectionOwner)) {
        markIgnored();
        return;
    }
    for (auto resource = resources.begin() + 1; resource != resources.end(); ++resource) {
        if (!resource->isValid())
            continue;  // the client keeps no such record; it would name no place in the sync folder
        if (!resource->resourceType.empty()) {
            if ((filter & LIST_DIRECTORIES) == 0 || !resource->shouldDisplayDirectory())
                continue;
            if (requireFileCollection && !containsFileCollection(client, *resource))
                continue;
            addDir(KXFile(*resource, rootText));
        } else if ((filter & LIST_FILES) != 0) {
            addFile(KXFile(*resource, rootText));
        }
    }
}

KXSyncKestrixDirectoryList::~KXSyncKestrixDirectoryList() = default;

std::vector<KXWebdavResource> KXSyncKestrixDirectoryList::listPath(KXWebdavClient& client,
                                                                   const std::string& serverPath, bool recursive,
                                                                   ListFilter filter) const {
    if (!recursive)
        return client.ls(serverPath, false);
    // The collection search finds collections only: a tree that must hold the files too is read
    // with a PROPFIND of depth infinity.
    if ((filter & LIST_FILES) == 0)
        return client.dirTree(serverPath, false);
    return client.tree(serverPath, false);
}

bool KXSyncKestrixDirectoryList::containsFileCollection(KXWebdavClient& client,
                                                        const KXWebdavResource& resource) const {
    if (hasFileCollectionType(resource))
        return true;
    for (const KXWebdavResource& below : listPath(client, resource.path, true, LIST_DIRECTORIES))
        if (hasFileCollectionType(below))
            return true;
    return false;
}

}  // namespace kx
