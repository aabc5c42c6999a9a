#include "core/src/modules/KXSyncKestrixDirectoryList.h"

#include <string>
#include <utility>

#include "core/src/common/KXFile.h"
#include "corelib/RVLog.h"

namespace kx {

namespace {

constexpr char kFileCollectionType[] = "filecollection";

bool hasFileCollectionType(const KXWebdavResource& resource) {
    return resource.resourceType.find(kFileCollectionType) != std::string::npos;
}

bool isEntryOf(const KXFile& record, const rv::fs::RVPath& directory) {
    return !record.path.empty() && rv::fs::RVPath(record.getParentDir()).getDirectories() == directory.getDirectories();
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
    take(listPath(client, serverPath(), recursive, filter), requireFileCollection ? &client : nullptr, recursive,
         filter);
}

rv::RVAutoPtr<KXSyncKestrixDirectoryList> KXSyncKestrixDirectoryList::fromAnswerForTesting(
    const std::vector<KXWebdavResource>& answer, const rv::fs::RVPath& directory, const rv::fs::RVPath& root,
    std::shared_ptr<KXBlacklist> blacklist, bool recursive, ListFilter filter) {
    rv::RVAutoPtr<KXSyncKestrixDirectoryList> listing(new KXSyncKestrixDirectoryList(directory, root));
    listing->setBlacklist(std::move(blacklist));
    if ((filter & LIST_ALL) != 0)
        listing->take(answer, nullptr, recursive, filter);
    return listing;
}

KXSyncKestrixDirectoryList::KXSyncKestrixDirectoryList(const rv::fs::RVPath& directory, const rv::fs::RVPath& root)
    : directory(directory), root(root) {
    setPathStyle(rv::fs::RVPath::STYLE_UNIX);
    this->directory.makeDirectory();
    this->root.makeDirectory();
}

std::string KXSyncKestrixDirectoryList::serverPath() const {
    return rv::fs::RVPath::join(root, directory).toString(rv::fs::RVPath::STYLE_UNIX);
}

void KXSyncKestrixDirectoryList::take(const std::vector<KXWebdavResource>& resources,
                                      KXWebdavClient* fileCollectionClient, bool recursive, ListFilter filter) {
    if (resources.empty())
        return;
    // The sync mode's filter hides a folder of another owner through its own record; the records
    // below it carry no owner that would hide them one by one.
    if (isIgnored(directory, resources.front().collectionOwner)) {
        markIgnored();
        return;
    }
    // Parsed once from its text, as every record would parse it.
    const rv::fs::RVPath rootPath(root.toString(rv::fs::RVPath::STYLE_UNIX));
    for (auto resource = resources.begin() + 1; resource != resources.end(); ++resource) {
        if (!resource->isValid())
            continue;  // the client keeps no such record; it would name no place in the sync folder
        KXFile record = KXFile::fromResource(*resource, rootPath);
        // One level holds the directory's own entries only: a deeper one in the answer (a server
        // that ignores the depth asked for, or a hostile one) would be taken for an entry of this
        // directory, and a folder of it for one at this level.
        if (!recursive && !isEntryOf(record, directory)) {
            RV_LOG_ERROR("Listing of {0}: {1} is no entry of it and is left out\n", serverPath(), resource->path);
            continue;
        }
        if (!resource->resourceType.empty()) {
            if ((filter & LIST_DIRECTORIES) == 0 || !resource->shouldDisplayDirectory())
                continue;
            if (fileCollectionClient != nullptr && !containsFileCollection(*fileCollectionClient, *resource))
                continue;
            addDir(std::move(record));
        } else if ((filter & LIST_FILES) != 0) {
            addFile(std::move(record));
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
