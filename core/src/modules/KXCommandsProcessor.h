// The server module's command executor: carries out the output queue's commands on the server
// (folder creation and deletion, uploads, file deletes) through the module's upload client, records
// each outcome in the journal and tells the context's notification listener. It also holds the
// folders that other users share with the account, which every command passes through to find its
// server path: a shared folder lies in the sync folder at the owner's collection name and the
// folder's name (owner/folder/) and on the server at "/webdav/owner/folder/". The first level, the
// owner folder, stands for the user and is no server folder of its own: a path inside it but outside
// every shared folder has no server path (resolveSharePath throws KXSharePathRefusedException), so
// nothing is ever written into or deleted from another user's collection by guess.
//
// What it promises the server's files: a write carries the condition of its journal row
// (kx::uploadPrecondition, kx::deletePrecondition), and a server copy that no longer meets it (412)
// is left alone: the row and the local file stay and the folder is listed again. A whole folder is
// deleted only when a listing made just before holds nothing the journal does not know as synced.
// Owner folders, shared folders and the account's default folders are never created or deleted
// here; a folder inside a share is created only when the share grants bind-collection to the
// account as the upload client names it (KXWebdavClient::getAccountName, the server's spelling of
// the login, which access lists use whatever letter case the user typed). A refusal by
// access list throws KXACLException (the root check then moves the entry into the default folder);
// any other failure throws too, so that the queue backs the path off; nothing failed is recorded as
// done. An upload records the SHA-256 of the bytes it sent, so a file written meanwhile reads as
// changed at the next diff.
//
// Threads: the process calls and uploadFile run on the output queue's worker, one at a time; the
// shared-folder refreshes run on the module's initialising thread, its settings changes and every
// listing thread; readers on the output worker and the diff thread. One mutex guards the lists, the
// user name and the default folders; a refresh lists without it and installs its lists whole, and
// only when no refresh that started later has installed already, so readers see one refresh's
// lists, never an older one over a newer. A refresh that fails leaves the lists in force and lets
// the failure through. The context is held by a plain pointer: it owns the queue that runs this
// executor, and dropping its last reference on the worker thread would end the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/KXISyncModule.h"
#include "core/src/common/KXCommandVisitor.h"
#include "core/src/common/KXFile.h"
#include "core/src/common/KXIDirectoryList.h"
#include "core/src/modules/KXModuleExceptions.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"
#include "webdav/KXWebdavClient.h"

namespace kx::module {

class KXCommandsProcessor : public cmd::KXICommandVisitor {
public:
    static constexpr double kProgressCap = 0.999;   // until the server's metadata is recorded
    static constexpr double kProgressStep = 0.005;  // a progress event needs a change above it
    // Fractions of equal blocks differ by rounding: a change of exactly kProgressStep is none.
    static constexpr double kProgressRounding = 1e-9;

    using Progress = std::function<void(double)>;

    // `client` is the module's upload client (not owned); `rootPath` the account's server root.
    KXCommandsProcessor(KXWebdavClient& client, const rv::fs::RVPath& rootPath);
    ~KXCommandsProcessor() override;
    KXCommandsProcessor(const KXCommandsProcessor&) = delete;
    KXCommandsProcessor& operator=(const KXCommandsProcessor&) = delete;

    // Keeps a plain pointer: the context outlives the queue that runs this executor, and a counted
    // reference released last on a worker thread would have to join that very thread.
    void setContext(const rv::RVAutoPtr<KXContextInstance>& newContext);
    // The server paths of the account's default folders, never deleted here; compared as folders,
    // so "/webdav/a/Documents" and "/webdav/a/Documents/" protect the same folder.
    void setSystemPaths(const std::unordered_set<std::string>& paths);

    void process(const cmd::KXCCreateDir& command) override;
    void process(const cmd::KXCDeleteDir& command) override;
    void process(const cmd::KXCCreateFile& command, cmd::KXCancellationToken token) override;
    void process(const cmd::KXCUpdateFile& command, cmd::KXCancellationToken token) override;
    void process(const cmd::KXCDeleteFile& command) override;
    void process(const cmd::KXCDeletePath& command) override;
    // Moves are not carried out on the server.
    void process(const cmd::KXCMovePath& command) override;

    // PUTs the stream at the record's server path under the row's condition, then records the
    // server's metadata with the hash of the bytes sent (local 1, remote 2). An unusable stream
    // sends nothing and marks the record's folder dirty. A 412 keeps row and file and marks the
    // folder; for a new file whose folder on the server lists no entry of its name, it throws
    // instead, after the warning of refuseTakenName. Throws rv::RVOperationCanceledException when
    // the PUT failed under a cancelled token, KXAuthenticationException and KXACLException as the
    // server gave them (also for a path with no server path), and any other failure after the
    // warning "Server reject file {0}".
    void uploadFile(const KXFile& record, KXInputStream* stream, cmd::KXCancellationToken token,
                    const Progress& progress);

    // Lists the folders other users share with the account on `listingClient` (a copy of the
    // module's listing client, used by this call alone) and installs them. The settings' "userName"
    // is the account: its own collection is never a share, whatever the letter case the server
    // spells it in. An owner named like an entry at the top of the account's own folder shares
    // nothing here: the sync folder would keep the shares in a folder of that name, which is the
    // user's own. Throws rv::RVInvalidArgumentException without "userName",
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

    // Installs what a refresh would of these listings: the account root's top level (relative to
    // it) and one level of each owner's collection (relative to "/webdav/").
    void installSharesForTesting(const std::string& user, const KXIDirectoryList& own,
                                 const std::vector<const KXIDirectoryList*>& owners);
    // Runs in every refresh after its listings, before it installs them.
    void setBeforeInstallForTesting(std::function<void()> hook);
    // Runs before every server delete, just before the sync folder is checked.
    void setBeforeDeleteForTesting(std::function<void(const KXFile&)> hook);

private:
    KXContextInstance& requireContext() const;
    rv::RVAutoPtr<KXIContextNotificationListener> listener() const;
    // The record's server path; nothing for a path in an owner folder outside its shares.
    std::optional<rv::fs::RVPath> serverPathOf(const KXFile& record) const;
    // The same, or KXACLException (nothing sent) for a path that has none: a create or an upload.
    rv::fs::RVPath writablePathOf(const KXFile& record) const;
    // The shared folder itself (owner/folder/), not something inside it.
    bool isSharedFolder(const rv::fs::RVPath& relativeFolder) const;
    bool isSystemPath(const rv::fs::RVPath& remoteFolder) const;
    // Throws KXACLException unless the share's access list lets the account create folders in it.
    void requireBindCollection(const rv::fs::RVPath& sharedFolder, const KXFile& record);
    // Lists the folder on the server and throws KXException when it holds anything the journal does
    // not know as synced with the same entity tag.
    void requireSyncedContent(const KXFile& record, const rv::fs::RVPath& relativeFolder,
                              const std::string& remoteFolder);
    // A folder (or a file in an owner folder) this client never deletes on the server: its rows go,
    // its parent is listed again; `shown` names it in the warning.
    void keepOnServer(const KXFile& record, const std::string& shown);
    void deleteEntry(const KXFile& record, const char* kind);
    // A server delete is decided from the entry's absence in the sync folder: false (logged, nothing
    // sent or written) when the folder on disk is no longer the journal's.
    bool mayDeleteFor(const KXFile& record);
    // Whether the server's listing of the file's folder holds an entry of exactly its name; true
    // when the folder cannot be listed.
    bool serverListsName(const std::string& remoteFile);
    // A new file the server refused (412) while its folder lists no entry of that name: the server
    // takes the name for one it holds, so the next listing would send it again, to the same refusal.
    // Warns at the path's first failure and throws KXException, so the queue backs the path off.
    [[noreturn]] void refuseTakenName(const KXFile& record, const std::string& remoteFile);
    void markParentOf(const KXFile& record);

    // Installs a refresh's lists unless a refresh that started later (a higher stamp) installed first.
    void install(uint64_t stamp, const std::string& user, std::vector<rv::fs::RVPath> folders,
                 std::vector<KXFile> records);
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
    std::function<void(const KXFile&)> beforeDelete;  // guarded by mutex
    std::unordered_set<std::string> systemPaths;  // guarded by mutex; folder form, ending in "/"
    std::atomic<uint64_t> startedRefreshes{0};  // the last stamp handed to a refresh
};

}  // namespace kx::module
