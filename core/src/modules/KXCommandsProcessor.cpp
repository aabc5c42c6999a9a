/*
 * Turns queued sync commands into WebDAV requests and brings the journal and the notification
 * listener in line with the outcome. A command's relative path is first mapped to a server path;
 * without one, a create or an upload is refused, while a delete only drops the journal's rows.
 * Uploads and single deletes carry a condition taken from the journal row, and a folder delete
 * compares the server's listing with the journal instead. Where the server's copy turns out to
 * differ, the parent folder is marked so that a later pass lists it again. setContext must come
 * before any command, as the journal and the listener are reached through the context.
 */
#include "core/src/modules/KXCommandsProcessor.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <utility>
#include <vector>

#include "core/src/KXWritePrecondition.h"
#include "core/src/common/KXDiffDatabase.h"
#include "core/src/modules/internal/KXDigestInputStream.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVInputProgressStream.h"
#include "webdav/KXServerExceptions.h"

namespace kx::module {

namespace {

using rv::fs::RVPath;

constexpr char kSharesRoot[] = "/webdav/";  // shared folders list relative to it
constexpr char kSystemFolderWarning[] = "Cannot delete system folder {0}";
constexpr char kRejectedWarning[] = "Server reject file {0}";
constexpr char kNameTakenWarning[] =
    "Not uploaded, as the server does not tell it from a name it already holds: {0}";

std::string unixText(const RVPath& path) { return path.toString(RVPath::STYLE_UNIX); }

// Gives "a/b" and "a/b/" the same folder form, so that paths can be compared as text or by their
// components.
RVPath asFolder(const std::string& relative) {
    RVPath folder(relative);
    folder.makeDirectory();
    return folder;
}

// The server's answer after a write, in the fields the journal keeps of it.
void takeServerFields(KXFile& row, const KXWebdavResource& resource) {
    row.remoteState = KXFile::ON_REMOTE;
    row.etag = KXHash(resource.etag);
    std::tm when{};
    // Without a date from the server the row keeps the modification time it had.
    if (resource.getLastModified(&when))
        row.setModified(&when);
    row.size = resource.size;
    row.collectionOwner = resource.collectionOwner;
    row.collectionId = resource.collectionId;
    row.shareLink = resource.publicUrl;
}

// The exception carries the access list and the account name along with the text, so its handler
// can see what was refused to whom. The list is empty when the path had no server folder to ask
// about.
[[noreturn]] void refuse(const std::string& message, const KXWebDavACL& acl, const std::string& user) {
    KXACLException refused(message, 0);
    refused.setAcl(acl, user);
    throw refused;
}

[[noreturn]] void throwCanceled() { throw rv::RVOperationCanceledException("Operation canceled", 0); }

}  // namespace

KXCommandsProcessor::KXCommandsProcessor(KXWebdavClient& client, const rv::fs::RVPath& rootPath)
    : client(client), rootPath(rootPath) {}

KXCommandsProcessor::~KXCommandsProcessor() = default;

void KXCommandsProcessor::setContext(const rv::RVAutoPtr<KXContextInstance>& newContext) {
    context = newContext.get();
}

// The new set is built before the lock is taken and swapped in whole, so isSystemPath sees either
// the old folders or the new ones, never a mixture.
void KXCommandsProcessor::setSystemPaths(const std::unordered_set<std::string>& paths) {
    std::unordered_set<std::string> folders;
    for (const std::string& path : paths)
        if (!path.empty())
            folders.insert(unixText(asFolder(path)));
    std::lock_guard<std::mutex> lock(mutex);
    systemPaths.swap(folders);
}

KXContextInstance& KXCommandsProcessor::requireContext() const {
    if (context == nullptr)
        throw rv::RVNullPointerException("The server executor has no context", 0);
    return *context;
}

rv::RVAutoPtr<KXIContextNotificationListener> KXCommandsProcessor::listener() const {
    rv::RVAutoPtr<KXIContextNotificationListener> events = requireContext().notification();
    if (!events)
        throw rv::RVNullPointerException("The context has no notification listener", 0);
    return events;
}

// Only the refusal for a path outside the shares becomes an empty result. The exception for a path
// that is not a safe relative one passes through and fails the command.
std::optional<RVPath> KXCommandsProcessor::serverPathOf(const KXFile& record) const {
    try {
        return resolveSharePath(RVPath(record.path));
    } catch (const KXSharePathRefusedException& e) {
        RV_LOG_INFO("{0}\n", e.message());
        return std::nullopt;
    }
}

RVPath KXCommandsProcessor::writablePathOf(const KXFile& record) const {
    std::optional<RVPath> remote = serverPathOf(record);
    if (!remote)
        refuse(rv::RVString::format("{0} has no folder on the server this account may write to", record.path),
               KXWebDavACL(), client.getAccountName());
    return *remote;
}

// A non-empty answer from isPathShared is not enough, because it also names the owner's first
// share for paths outside every share. With "/webdav/owner/docs/" shared, "owner/docs/" matches
// once "webdav" is dropped; "owner/docs/x/" has one component too many and "owner/other/" has a
// different one, so both give false.
bool KXCommandsProcessor::isSharedFolder(const RVPath& relativeFolder) const {
    const RVPath shared = isPathShared(relativeFolder);
    if (shared.isEmpty())
        return false;
    RVPath local(shared);
    local.removeDir();  // "webdav"
    return local.getDirectories() == relativeFolder.getDirectories() && relativeFolder.getFileName().empty();
}

bool KXCommandsProcessor::isSystemPath(const RVPath& remoteFolder) const {
    RVPath folder(remoteFolder);
    folder.makeDirectory();
    std::lock_guard<std::mutex> lock(mutex);
    return systemPaths.count(unixText(folder)) != 0;
}

// Refused and failed writes end here: the touched parent gets its folder listed again, and that
// listing decides what becomes of the entry.
void KXCommandsProcessor::markParentOf(const KXFile& record) {
    RVPath parent(record.path);
    parent.makeParentInside();
    requireContext().files()->updateMemdb(parent, KXDiffDatabase::now(), std::string());
}

void KXCommandsProcessor::setBeforeDeleteForTesting(std::function<void(const KXFile&)> hook) {
    std::lock_guard<std::mutex> lock(mutex);
    beforeDelete = std::move(hook);
}

bool KXCommandsProcessor::mayDeleteFor(const KXFile& record) {
    // The hook is copied under the lock and run outside it, so it may call methods that take the
    // mutex. It runs before the check of the sync folder, so a change the hook makes there is
    // seen.
    std::function<void(const KXFile&)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex);
        hook = beforeDelete;
    }
    if (hook)
        hook(record);
    if (requireContext().syncFolderHolds())
        return true;
    // Dropped as the pass would have been: the journal keeps the row, and the next pass over the
    // real sync folder decides again.
    RV_LOG_ERROR("Not deleted on the server: {0}: the sync folder is no longer the one its journal knows\n",
                 record.path);
    return false;
}

// ---- Folders ---------------------------------------------------------------------------------

void KXCommandsProcessor::requireBindCollection(const RVPath& sharedFolder, const KXFile& record) {
    // The list names the account in the server's spelling, which the client holds, not the typed one.
    const std::string user = client.getAccountName();
    const KXWebDavACL acl = client.getACL(unixText(sharedFolder));
    // Only this one bit counts. An account with other rights in the share but without it is
    // refused before any MKCOL is sent.
    if ((acl.getUserMask(user) & KXWebDavACL::kBindCollection) == 0)
        refuse(rv::RVString::format("Creating dir {0}: the shared folder {1} lets {2} create no folder", record.path,
                                    unixText(sharedFolder), user),
               acl, user);
}

// Success is judged by the metadata request after the MKCOL, not by the MKCOL's own answer: a
// folder that already exists makes mkdir fail and is still recorded as created. The root of a
// share skips mkdir and goes straight to that check.
void KXCommandsProcessor::process(const cmd::KXCCreateDir& command) {
    const KXFile& record = command.file;
    KXContextInstance& ctx = requireContext();
    // Fetched before any request, so that a missing listener throws while the server is still
    // unchanged.
    auto events = listener();
    const RVPath relative = asFolder(record.path);
    RVPath remote = writablePathOf(record);
    remote.makeDirectory();
    const std::string remoteText = unixText(remote);

    const RVPath shared = isPathShared(relative);
    bool sent = false;
    std::string refusal = "the server made no folder";
    if (!shared.isEmpty() && isSharedFolder(relative)) {
        RV_LOG_INFO("{0} is a shared path. Remote dir creation skipped.\n", record.path);
    } else {
        if (!shared.isEmpty())
            requireBindCollection(shared, record);
        RV_LOG_INFO("Creating dir {0}\n", remoteText);
        sent = true;
        try {
            static_cast<void>(client.mkdir(remoteText));
        } catch (const KXAuthenticationException&) {
            // This handler and the next must stay ahead of the RVException one, so that login and
            // access refusals reach the caller with their own type instead of ending up as refusal
            // text.
            throw;
        } catch (const KXACLException&) {
            throw;
        } catch (const rv::RVException& e) {
            // Most often the folder is there already; the metadata below tells.
            RV_LOG_INFO("Creating dir exception {0}\n", e.message());
            refusal = e.message();
        }
    }

    KXWebdavResource resource;
    if (!client.metadata(remoteText, resource)) {
        RV_LOG_INFO("Creating dir {0}: the server has no folder there\n", remoteText);
        // A MKCOL that made nothing (a busy server, a parent not made yet) failed: thrown, the
        // folder is tried again after its back-off, instead of passing for done and staying local
        // until the next full diff.
        if (sent)
            throw KXException(rv::RVString::format("Creating dir {0} failed: {1}", remoteText, refusal), 0);
        // Reached only for the root of a share, where no MKCOL was sent: nothing has failed, so
        // the command ends without a journal change or an event.
        return;
    }
    const KXFile written = ctx.files()->update(
        record, [resource](KXFile& row) { takeServerFields(row, resource); }, true);
    // The listener gets the row as stored, with the server's etag and size, not the copy the
    // command was queued with.
    events->directoryCreated(written);
}

void KXCommandsProcessor::keepOnServer(const KXFile& record, const std::string& shown) {
    KXContextInstance& ctx = requireContext();
    RV_LOG_INFO("Not deleted on the server: {0}\n", shown);
    // Either the flag or the form of the path makes a record a folder, so a row with just one of
    // them still goes through removeDirectory and brings the warning. A plain file is only logged.
    if (record.isDirectory || RVPath(record.path).isDirectoryPath())
        ctx.files()->removeDirectory(record);
    else
        ctx.files()->remove(record);
    markParentOf(record);
    if (record.isDirectory || RVPath(record.path).isDirectoryPath())
        listener()->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                           rv::RVString::format(kSystemFolderWarning, shown));
}

// Walks the server's tree below the folder and looks up the journal row of each entry. One entry
// that fails the test stops the whole delete: a file listed with etag "b" whose row holds "a"
// throws before anything is removed.
void KXCommandsProcessor::requireSyncedContent(const KXFile& record, const RVPath& relativeFolder,
                                               const std::string& remoteFolder) {
    if (!client.exist(remoteFolder))
        return;  // gone already: the DELETE finds nothing to take
    // The root is what gets cut off to reach the journal's relative form. Inside a share,
    // "/webdav/owner/docs/x" must become "owner/docs/x", so the owner's name has to stay;
    // elsewhere the account root is cut off.
    const std::string root = isPathShared(relativeFolder).isEmpty() ? unixText(rootPath) : kSharesRoot;
    KXFileStorage& journal = *requireContext().files();
    for (const KXWebdavResource& resource : client.tree(remoteFolder, true)) {
        const KXFile entry(resource, root);
        KXFile row;
        // The order matters: tryGetRecord fills the row that the later terms read. Folders need
        // only a row marked as on the server, while files must also match by etag. An entry that
        // is not listable counts as unknown and so blocks the delete.
        const bool known = KXIDirectoryList::isListable(entry) && journal.tryGetRecord(entry, row) &&
                           row.remoteState == KXFile::ON_REMOTE && (entry.isDirectory || row.etag == entry.etag);
        if (!known)
            throw KXException(rv::RVString::format("Not deleting directory {0}: the server holds {1}, which the "
                                                   "journal does not know as synced",
                                                   record.path, resource.path),
                              0);
    }
}

void KXCommandsProcessor::process(const cmd::KXCDeleteDir& command) {
    const KXFile& record = command.file;
    KXContextInstance& ctx = requireContext();
    auto events = listener();
    const RVPath relative = asFolder(record.path);
    const std::optional<RVPath> resolved = serverPathOf(record);
    if (!resolved) {
        keepOnServer(record, record.path);
        return;
    }
    RVPath remote = *resolved;
    remote.makeDirectory();
    const std::string remoteText = unixText(remote);
    // Decided before any request: the roots of shares and the default folders lose their journal
    // rows but stay on the server.
    if (isSharedFolder(relative) || isSystemPath(remote)) {
        keepOnServer(record, remoteText);
        return;
    }

    // The listing can take a while, so the sync folder is checked after it, directly before the
    // DELETE. Swapped around, a sync folder replaced during the listing would go unnoticed.
    requireSyncedContent(record, relative, remoteText);
    if (!mayDeleteFor(record))
        return;
    // A DELETE of a folder carries no condition on its content: a change the server takes between
    // the listing above and the DELETE goes with the folder.
    RV_LOG_INFO("Deleting directory {0} as listed just before; a change made on the server since is not seen\n",
                remoteText);
    // On failure the throw comes before the journal is touched, so the rows survive and the queue
    // can try the folder again.
    if (!client.rm(remoteText))
        throw KXException(rv::RVString::format("Deleting directory {0} failed", remoteText), 0);
    ctx.files()->removeDirectory(record);
    events->directoryDeleted(record);
}

// ---- Files -----------------------------------------------------------------------------------

void KXCommandsProcessor::deleteEntry(const KXFile& record, const char* kind) {
    KXContextInstance& ctx = requireContext();
    auto events = listener();
    const std::optional<RVPath> remote = serverPathOf(record);
    if (!remote) {
        keepOnServer(record, record.path);
        return;
    }
    const std::string remoteText = unixText(*remote);
    if (!mayDeleteFor(record))
        return;
    RV_LOG_INFO("Deleting {0} {1}\n", kind, remoteText);
    // Built from the journal row and not from a fresh look at the server, so a copy changed since
    // that row was written fails the condition instead of being deleted.
    const KXWebdavPrecondition precondition = deletePrecondition(record);
    try {
        if (!client.rm(remoteText,
                       precondition.kind == KXWebdavPrecondition::IfMatch ? precondition.etag : std::string()))
            throw KXException(rv::RVString::format("Deleting {0} {1} failed", kind, remoteText), 0);
    } catch (const KXPreconditionException& e) {
        RV_LOG_INFO("Not deleted {0}: the server's copy changed since it was listed ({1})\n", record.path,
                    e.message());
        // Returns normally, so the queue does not back the path off. The row stays and the new
        // listing of the parent settles the conflict.
        markParentOf(record);
        return;
    }
    ctx.files()->remove(record);
    events->itemDeleted(record);
}

void KXCommandsProcessor::process(const cmd::KXCDeleteFile& command) { deleteEntry(command.file, "file"); }

// Differs from the file command only in the word used in logs and error texts.
void KXCommandsProcessor::process(const cmd::KXCDeletePath& command) { deleteEntry(command.file, "path"); }

void KXCommandsProcessor::process(const cmd::KXCMovePath&) {}

// Creating and updating share one upload path: whether the server may already hold the file is
// decided by the condition from the journal row, not by the kind of command. The lambda may refer
// to the command because uploadFile returns only when the upload is over.
void KXCommandsProcessor::process(const cmd::KXCCreateFile& command, cmd::KXCancellationToken token) {
    uploadFile(command.file, command.stream.get(), token,
               [&command](double fraction) { emitProgress(command, fraction); });
}

void KXCommandsProcessor::process(const cmd::KXCUpdateFile& command, cmd::KXCancellationToken token) {
    uploadFile(command.file, command.stream.get(), token,
               [&command](double fraction) { emitProgress(command, fraction); });
}

// ---- Upload ----------------------------------------------------------------------------------

bool KXCommandsProcessor::serverListsName(const std::string& remoteFile) {
    // Names are compared exactly. If the server treats "README.txt" and "Readme.txt" as one name
    // and holds the second, a refused upload of the first finds no match here and gives false.
    const RVPath file(remoteFile);
    RVPath folder(file);
    folder.setFileName("");
    try {
        for (const KXWebdavResource& resource : client.ls(unixText(folder), true))
            if (RVPath(resource.path).getFileName() == file.getFileName())
                return true;
        return false;
    } catch (const KXAuthenticationException&) {
        throw;
    } catch (const std::exception& e) {
        // Unknown either way: the listing of the next pass decides, as for any refused write.
        RV_LOG_INFO("Cannot list {0} after a refused upload: {1}\n", unixText(folder), e.what());
        return true;
    }
}

void KXCommandsProcessor::refuseTakenName(const KXFile& record, const std::string& remoteFile) {
    RV_LOG_INFO("Not uploaded {0}: the server refused {1}, and its folder lists no entry of that name: the "
                "server takes it for another name it holds\n",
                record.path, remoteFile);
    // The queue records this failure; told at the first one only, the retries after each back-off
    // meet the same refusal.
    if (requireContext().retryBackoff().failures(record.path) == 0)
        listener()->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                           rv::RVString::format(kNameTakenWarning, record.path));
    throw KXException(rv::RVString::format("Uploading file to {0} refused: the name is taken", remoteFile), 0);
}

void KXCommandsProcessor::uploadFile(const KXFile& record, KXInputStream* stream, cmd::KXCancellationToken token,
                                     const Progress& progress) {
    KXContextInstance& ctx = requireContext();
    // Resolved before the stream is looked at, so a path without a server folder throws
    // KXACLException even when the stream is null.
    const std::string remoteText = unixText(writablePathOf(record));
    const auto unusable = [&] {
        RV_LOG_INFO("Uploading stream not valid {0}\n", remoteText);
        markParentOf(record);
    };
    if (stream == nullptr) {
        unusable();
        return;
    }
    auto events = listener();

    // Stays false until beginItemChanged has gone out, so that reads made while the stream is
    // being reset cannot send progress ahead of the begin event.
    bool begun = false;
    double reported = 0.0;
    // The client reads from body, which reads from sent, which reads from the file. The digest
    // therefore covers the bytes handed on for the request. sent is declared first so that it
    // outlives body.
    rv::RVAutoPtr<internal::KXDigestInputStream> sent(new internal::KXDigestInputStream(stream));
    rv::RVAutoPtr<rv::RVInputProgressStream> body(
        new rv::RVInputProgressStream(sent.get(), [&](double size, double read) {
            if (!begun)
                return;
            // With a size of 1000, 500 bytes read give 0.5 and all 1000 give 0.999, since 1.0 is
            // sent only after the PUT has ended. A size of 0 goes straight to the cap and avoids
            // the division.
            const double fraction = size > 0 ? std::min(read / size, kProgressCap) : kProgressCap;
            // From a last report of 0, 5 bytes of 1000 make 0.005, which is not above the step,
            // and nothing is sent; 6 bytes make 0.006 and are reported.
            if (fraction - reported <= kProgressStep + kProgressRounding)
                return;
            events->progressItemChanged(record, fraction);
            if (progress)
                progress(fraction);
            reported = fraction;
        }));
    // The file is opened again here: one gone or unreadable since the diff must not leave an empty
    // PUT (the client sends nothing for an invalid stream) recorded as done.
    body->reset(token);
    if (!body->isValid()) {
        unusable();
        return;
    }

    RV_LOG_INFO("Uploading file to {0} {1} {2} kB/s\n", remoteText, record.hash().toString(),
                client.getUploadSpeed());
    events->beginItemChanged(record);
    begun = true;
    const auto isCancelled = [&token] { return token && token->isCancellationRequested(); };
    try {
        client.put(*body, remoteText, uploadPrecondition(record));
        // The callback in body refers to locals of this call. Each way out of the PUT releases
        // body before the closing events, so that 1.0 comes last.
        body = nullptr;
    } catch (const KXPreconditionException& e) {
        body = nullptr;
        events->progressItemChanged(record, 1.0);
        // Ends for the listener what beginItemChanged announced; no file and no journal row has
        // been removed at this point.
        events->itemDeleted(record);
        // Only a row the server was not known to hold can have hit a taken name. For any other row
        // the 412 means that the server's copy changed, and no extra listing is made.
        if (record.remoteState == KXFile::ON_UNKNOWN && !serverListsName(remoteText))
            refuseTakenName(record, remoteText);
        RV_LOG_INFO("Not uploaded {0}: the server's copy is not the one its row knows ({1})\n", record.path,
                    e.message());
        markParentOf(record);
        return;
    } catch (const KXAuthenticationException&) {
        body = nullptr;
        // Cutting off a PUT can surface as almost any error, so a cancelled token wins over the
        // login failure, and over the general failure further down.
        if (isCancelled())
            throwCanceled();
        events->progressItemChanged(record, 1.0);
        events->itemDeleted(record);
        throw;
    } catch (const KXACLException&) {
        body = nullptr;
        events->progressItemChanged(record, 1.0);
        events->itemDeleted(record);
        throw;
    } catch (const std::exception& e) {
        body = nullptr;
        if (isCancelled())
            throwCanceled();
        // Permanent refusals (too large, no space) come back after the path's back-off, not at once.
        RV_LOG_ERROR("Uploading file to {0} failed: {1}\n", remoteText, e.what());
        events->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                       rv::RVString::format(kRejectedWarning, record.path));
        events->progressItemChanged(record, 1.0);
        events->itemDeleted(record);
        markParentOf(record);
        // Rethrown with its own type after the parent is marked, so the queue counts the failure
        // and backs the path off.
        throw;
    }

    // Taken after the PUT has finished and before sent is released. An empty result does not fail
    // the upload, as the server already has the file.
    const std::string sentHash = sent->finish();
    if (sentHash.empty())
        RV_LOG_ERROR("Uploaded {0}, but its digest failed: it counts as changed at the next diff\n", record.path);
    sent = nullptr;
    KXWebdavResource resource;
    // The etag stored from this answer is what the row's next conditional write or delete relies
    // on, so the row is written only when the server shows the file.
    if (client.metadata(remoteText, resource)) {
        const KXFile written = ctx.files()->update(
            record,
            [resource, sentHash](KXFile& row) {
                takeServerFields(row, resource);
                // Together with the remote state set just above, this marks the row as present on
                // both sides.
                row.localState = KXFile::ON_LOCAL;
                row.hash(sentHash.empty() ? KXHash() : KXHash(sentHash, 0));
            },
            true);
        // The step from the cap to 1.0 waits until the row is stored, and the events after it
        // carry the stored row.
        events->progressItemChanged(record, 1.0);
        events->endItemChanged(written);
        events->itemUploaded(written);
    } else {
        RV_LOG_INFO("Uploaded {0}, but the server lists nothing there\n", remoteText);
    }
    RV_LOG_INFO("Uploading file to {0} done {1} kB/s\n", remoteText, client.getUploadSpeed());
}

}  // namespace kx::module
