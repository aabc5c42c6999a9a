// One server directory as journal-style records: a WebDAV listing of the directory (one level, or
// its whole tree) turned into the directory and file records of a KXIDirectoryList, with paths
// relative to a root (the account root, or "/webdav/" for the folders other users share, which then
// list under their owner's collection name). The listing is complete when the constructor returns
// and only read afterwards. Records whose path is unsafe or outside the root are left out (the
// client already drops such hrefs), and so is what the ignore list blocks; a one-level listing also
// leaves out what its answer names deeper down. When the ignore list
// blocks the listed directory itself, the listing is empty and marked ignored, never taken for an
// empty folder. The constructor runs its requests on the caller's thread with the client it is
// given and lets the client's exceptions through; a directory missing on the server (404) lists empty.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/src/common/KXBlacklist.h"
#include "core/src/common/KXIDirectoryList.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"
#include "webdav/KXWebdavClient.h"
#include "webdav/KXWebdavResource.h"

namespace kx {

class KXSyncKestrixDirectoryList : public KXIDirectoryList {
public:
    // `directory` is relative to `root` (a server path); both are taken as directories. A recursive
    // listing asks for the whole tree: a collection search when only directories are wanted, else
    // a PROPFIND of depth infinity. With `requireFileCollection`, a shown collection is listed only
    // when it or a collection below it is a file collection. An empty blacklist filters nothing.
    KXSyncKestrixDirectoryList(KXWebdavClient& client, const rv::fs::RVPath& directory, const rv::fs::RVPath& root,
                               std::shared_ptr<KXBlacklist> blacklist, bool recursive, ListFilter filter,
                               bool requireFileCollection);
    ~KXSyncKestrixDirectoryList() override;
    // The listing of an answer read elsewhere (`answer` as listPath gives it, the collection first),
    // made by the same rules but without the file-collection test, which would ask the server.
    static rv::RVAutoPtr<KXSyncKestrixDirectoryList> fromAnswerForTesting(
        const std::vector<KXWebdavResource>& answer, const rv::fs::RVPath& directory, const rv::fs::RVPath& root,
        std::shared_ptr<KXBlacklist> blacklist, bool recursive, ListFilter filter);

    rv::fs::RVPath getDirectory() const override { return directory; }
    rv::fs::RVPath getRoot() const override { return root; }

    // The resources of `serverPath`, the collection itself first (none for a missing collection).
    std::vector<KXWebdavResource> listPath(KXWebdavClient& client, const std::string& serverPath, bool recursive,
                                           ListFilter filter) const;
    // True when the resource is a file collection or holds one somewhere below it.
    bool containsFileCollection(KXWebdavClient& client, const KXWebdavResource& resource) const;

private:
    KXSyncKestrixDirectoryList(const rv::fs::RVPath& directory, const rv::fs::RVPath& root);
    std::string serverPath() const;
    // Adds the records of an answer; with `fileCollectionClient`, a shown collection only when it
    // holds a file collection.
    void take(const std::vector<KXWebdavResource>& answer, KXWebdavClient* fileCollectionClient, bool recursive,
              ListFilter filter);

    rv::fs::RVPath directory;
    rv::fs::RVPath root;
};

}  // namespace kx
