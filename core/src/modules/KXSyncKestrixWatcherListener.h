// Turns the server's change notifications into dirty directories: the notification client calls
// one operation per notify element on its own thread; the listener maps the folder named in it
// (owner and collection id) to a directory of the sync folder through the server module's root
// mapper, asks the ignore list, and marks the directory, or its parent, dirty in the journal and in
// the change list, so that the diff lists it again. A newly shared folder is announced to the user
// interface first. A folder that went is forgotten by the mapper; one that moved is mapped to its
// new place at once. Where such a folder was is where the mapper held it, or, for a folder this
// client made (the server tells no client of its own changes, so no mapping holds it), where the
// journal holds it.
//
// Marks only name directories inside the sync folder; a folder the mapper cannot place marks
// nothing (a new file, a renamed folder) or the sync root. A missing module, mapper, context or
// change list throws rv::RVNullPointerException to the notification client. The context is held by
// a plain pointer: it outlives the module that owns this listener, and a counted one dropped last
// on the notification thread would have to join threads from there.
#pragma once

#include <memory>
#include <string>

#include "core/src/KXContextInstance.h"
#include "core/src/KXIRootMapper.h"
#include "core/src/KXISyncModule.h"
#include "core/src/common/KXDiffDatabase.h"
#include "core/src/common/KXFile.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"
#include "webdav/KXNotificationClientListener.h"

namespace kx::sync::kestrix {

class KXSyncKestrixWatcherListener : public KXNotificationClientListener {
public:
    // `module` gives the root mapper and outlives the listener.
    KXSyncKestrixWatcherListener(KXISyncModule* module, rv::RVAutoPtr<KXDiffDatabase> changes,
                                 const rv::RVAutoPtr<KXContextInstance>& context);
    ~KXSyncKestrixWatcherListener() override;

    // The journal's record for a path relative to the sync folder.
    KXFile getLocalPath(const rv::fs::RVPath& path) const;

    // Mark the folder's parent.
    void onDirectoryCreated(const std::string& owner, const std::string& folderId) override;
    // Announces the share, then marks the shared folder itself.
    void onSharedDirectoryCreated(const std::string& owner, const std::string& folderId) override;
    // Marks the old parent (where the mapping or the journal holds it), the new parent and its
    // parent; no ignore test.
    void onDirectoryRenamed(const std::string& owner, const std::string& folderId,
                            const std::string& containingFolderId) override;
    // Marks the folder's parent, and the parent of where the journal holds it; also when a share
    // was taken away.
    void onDirectoryDeleted(const std::string& owner, const std::string& folderId) override;
    // Mark the containing folder: nothing when it cannot be placed (created), the sync root
    // otherwise; a modification is not put in the change list.
    void onFileCreated(const std::string& owner, const std::string& item, const std::string& folderId) override;
    void onFileModified(const std::string& owner, const std::string& item, const std::string& folderId) override;
    void onFileDeleted(const std::string& owner, const std::string& item, const std::string& folderId) override;

private:
    KXContextInstance& requireContext() const;
    std::shared_ptr<KXIRootMapper> requireMapper() const;
    // The folder's directory relative to the sync folder; empty when it cannot be placed there.
    rv::fs::RVPath resolve(const std::string& owner, const std::string& folderId) const;
    // Where the journal holds the folder; empty when it holds no row of it.
    rv::fs::RVPath journaledPlace(const std::string& owner, const std::string& folderId) const;
    bool isBlocked(const rv::fs::RVPath& directory, const std::string& owner) const;
    void markDirty(const rv::fs::RVPath& directory);
    void markChanged(const rv::fs::RVPath& directory);
    // Marks the directory's parent dirty and puts it in the change list.
    void markParent(const rv::fs::RVPath& directory);
    // Created and deleted folders: the parent, after the ignore test.
    void markParentOfFolder(const std::string& owner, const std::string& folderId, bool forget);
    void markContainingFolder(const std::string& owner, const std::string& folderId, bool stopWhenUnplaced,
                              bool changeList);

    KXContextInstance* context;  // not counted; see the header comment
    rv::RVAutoPtr<KXDiffDatabase> changes;
    KXISyncModule* module;  // not owned
};

}  // namespace kx::sync::kestrix
