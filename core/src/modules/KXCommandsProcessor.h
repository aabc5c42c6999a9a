// The server module's command executor. So far it holds the folders that other users share with
// the account, which every command of the executor passes through to find its server path: a
// shared folder lies in the sync folder at the owner's collection name and the folder's name
// (owner/folder/) and on the server at "/webdav/owner/folder/". The first level, the owner folder,
// stands for the user and is no server folder of its own: a path inside it but outside every shared
// folder has no server path (resolveSharePath throws KXSharePathRefusedException), so nothing is
// ever written into or deleted from another user's collection by guess.
//
// Threads: refreshes run on the module's initialising thread, its settings changes and every
// listing thread; readers on the output worker and the diff thread. One mutex guards the lists and
// the user name; a refresh lists without it and installs its lists whole, and only when no refresh
// that started later has installed already, so readers see one refresh's lists, never an older one
// over a newer. A refresh that fails leaves the lists in force and lets the failure through.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/KXISyncModule.h"
#include "core/src/common/KXFile.h"
#include "core/src/modules/KXModuleExceptions.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"
#include "webdav/KXWebdavClient.h"

namespace kx::module {

class KXCommandsProcessor : public rv::RVRef {
public:
    // `client` is the module's upload client (not owned); `rootPath` the account's server root.
    KXCommandsProcessor(KXWebdavClient& client, const rv::fs::RVPath& rootPath);
    ~KXCommandsProcessor() override;
    KXCommandsProcessor(const KXCommandsProcessor&) = delete;
    KXCommandsProcessor& operator=(const KXCommandsProcessor&) = delete;

    // Keeps a plain pointer: the context outlives the queue that runs this executor, and a counted
    // reference released last on a worker thread would have to join that very thread.
    void setContext(const rv::RVAutoPtr<KXContextInstance>& newContext);

    // Lists the folders other users share with the account on `listingClient` (a copy of the
    // module's listing client, used by this call alone) and installs them. The settings' "userName"
    // is the account: its own collection is never a share, whatever the letter case the server
    // spells it in. Throws rv::RVInvalidArgumentException without "userName",
    // rv::RVBadCastException when it is no text, rv::RVNullPointerException without a context, and
    // the client's exceptions.
    void refreshSharedAddr(const KXSettingsSection& settings, KXWebdavClient listingClient);

    // The server path of the shared folder that holds the relative path, or of the owner's first
    // shared folder for a path in an owner folder outside them; empty when it is neither.
    rv::fs::RVPath isPathShared(const rv::fs::RVPath& relativePath) const;
    // The server path for a relative path: inside a shared folder, below that folder; outside every
    // owner folder, below the account root. Throws KXSharePathRefusedException for the owner folder
    // itself and every path in it outside the shared folders, and rv::RVInvalidArgumentException for
    // a path that is not a safe relative path.
    rv::fs::RVPath resolveSharePath(const rv::fs::RVPath& relativePath) const;
    std::vector<rv::fs::RVPath> getSharedAddr() const;
    std::vector<KXFile> getSharedAddrData() const;
    // Every other user's collection that shows at least one folder, each followed by its folders
    // (server paths), listed afresh on `listingClient` without any ignore list; nothing is stored.
    std::vector<rv::fs::RVPath> getAllSharedAddr(KXWebdavClient& listingClient) const;

    // Runs in every refresh after its listings, before it installs them.
    void setBeforeInstallForTesting(std::function<void()> hook);

private:
    // First pass of isPathShared: the shared folder that holds the path. Caller holds mutex.
    rv::fs::RVPath sharedFolderOf(const rv::fs::RVPath& relativePath) const;
    // Second pass: the first shared folder of the owner whose folder holds the path. Caller holds mutex.
    rv::fs::RVPath ownerFolderOf(const rv::fs::RVPath& relativePath) const;

    KXWebdavClient& client;
    const rv::fs::RVPath rootPath;
    KXContextInstance* context = nullptr;  // set before any command or listing runs

    mutable std::mutex mutex;
    std::string userName;                        // guarded by mutex
    std::vector<rv::fs::RVPath> sharedAddr;      // guarded by mutex
    std::vector<KXFile> sharedAddrData;          // guarded by mutex; one record per sharedAddr entry
    uint64_t installedRefresh = 0;               // guarded by mutex; the stamp of the lists in force
    std::function<void()> beforeInstall;         // guarded by mutex
    std::atomic<uint64_t> startedRefreshes{0};  // the last stamp handed to a refresh
};

}  // namespace kx::module
