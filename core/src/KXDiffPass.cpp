// The decisions of one dirty pass: the changed rows in a tree, the tree checks, the conflict table,
// and the walk that hands each record, parents first, to the decision table (one record's pair of
// side states gives one action, which is then queued), with the folder decisions that keep a
// folder delete from taking entries the other side never agreed to lose.
#include "core/src/KXDiffPass.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/src/KXDiffPool.h"
#include "core/src/KXDiffTree.h"
#include "core/src/KXListingComparer.h"
#include "core/src/common/KXCommands.h"
#include "core/src/common/KXLocalCopy.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVPath.h"
#include "webdav/KXServerExceptions.h"

namespace kx {

namespace {


using State = KXFile::State;

// The folders from `folder` down to the one holding `path` (the entry itself when it is a folder).
void addFoldersOnTheWay(const std::string& folder, const std::string& path, std::set<std::string>& folders) {
    folders.insert(folder);
    for (size_t slash = path.find('/', folder.size()); slash != std::string::npos; slash = path.find('/', slash + 1))
        folders.insert(path.substr(0, slash + 1));
}

constexpr char kDownloadRefusedText[] = "Cannot download file to {0}: {1}";
constexpr char kFolderRefusedText[] = "Cannot create local dir {0}: {1}";
constexpr char kLocalDeleteRefusedText[] = "Cannot delete local {0} {1}: {2}";
constexpr char kItIsALinkText[] = "it is a symbolic link";

bool isSymbolicLink(const rv::fs::RVPath& absolute) {
    std::string text = absolute.toString();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    struct stat info {};
    return ::lstat(text.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The entry at `absolute` is reached from the root through real folders and is no symbolic link
// itself (a missing entry counts as such: nothing is read through it).
bool reachedWithoutLinks(const rv::fs::RVPath& root, const rv::fs::RVPath& absolute) {
    return rv::fs::foldersBelowAreReal(root, absolute) && !isSymbolicLink(absolute);
}

// Why a local delete must not touch the entry: a symbolic link on its way or at its place would
// take the delete out of the sync folder or to what the journal never knew; empty when none is.
std::string localDeleteBlockedBy(const rv::fs::RVPath& root, const rv::fs::RVPath& absolute) {
    rv::fs::RVPath parent = absolute;
    parent.makeParent();
    if (rv::fs::wayBelowError(root, parent) == ELOOP)
        return rv::fs::wayErrorText(ELOOP);
    if (isSymbolicLink(absolute))
        return kItIsALinkText;
    return std::string();
}


enum Solution : int32_t {
    kSkip = 0,
    kGoOn = 1,
    kLocalWins = 2,
    kRemoteWins = 3,
    kKeepBoth = 4,
};

bool isOnServer(const KXFile& row) {
    return row.remoteState == KXFile::ON_REMOTE || row.remoteState == KXFile::ON_MODIFIED;
}

// "Docs/A.txt" and "Docs/a.txt/" -> "a.txt", folded as the server folds names.
std::string foldedLeafName(const std::string& path) {
    const std::string trimmed = !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    const size_t slash = trimmed.rfind('/');
    return rv::RVString::foldCase(slash == std::string::npos ? trimmed : trimmed.substr(slash + 1));
}

// Another entry on the server holds the file's name: a folder of that name (the server made the
// file a folder), or a name that differs only in letter case (the server renamed it so; it folds
// case and keeps one of them).
bool nameTakenOnServer(KXFileStorage& journal, const KXFile& file) {
    const std::string folded = foldedLeafName(file.path);
    rv::RVAutoPtr<KXIDirectoryList> siblings = journal.getDirectoryList(rv::fs::RVPath(file.getParentDir()));
    for (const auto* entries : {&siblings->dirs, &siblings->files}) {
        for (const auto& entry : *entries) {
            const KXFile& row = entry.second;
            if (row.path != file.path && isOnServer(row) && foldedLeafName(row.path) == folded)
                return true;
        }
    }
    return false;
}

constexpr char kCopyFailedText[] = "Cannot keep your changes to {0} as a local copy; nothing is downloaded over it, "
                                   "and it is tried again later";


constexpr char kCaseCollisionText[] =
    "Not uploaded, as the server does not tell them from a name that differs only in letter case: {0}";

std::string joinPaths(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths)
        text += (text.empty() ? "" : ", ") + path;
    return text;
}

}  // namespace

KXDiffPass::KXDiffPass(KXDiffPool& pool, rv::RVAutoPtr<KXISyncModule> module,
                       rv::RVAutoPtr<KXILocalSyncModule> localModule, rv::RVAutoPtr<KXContextInstance> context)
    : pool(pool), module(std::move(module)), localModule(std::move(localModule)), context(std::move(context)) {}

bool KXDiffPass::decide(KXDirtyPass& pass, const std::function<bool()>& mayWalk) {
    rereadPaths.clear();
    folderDecisions.clear();
    solvedConflicts = 0;
    foldersGoingUp.clear();
    KXFileStorage& journal = *context->files();

    KXDiffTree tree;
    for (const KXFile& record : pass.delta)
        tree.insert(rv::fs::RVPath(record.path), record);
    KXCheckCaseRenameVisitor caseCheck(&journal);
    tree.getRoot()->accept(&caseCheck);
    KXCheckDeletingVisitor deleting(module->getDefaultDirectory().toString(), context,
                                    [this](KXFile& folder) { return decideLocalFolderDelete(folder); });
    tree.getRoot()->accept(&deleting);

    // Read after the tree checks: a folder decision may have turned rows into conflicts.
    KXConflictTable table;
    readConflicts(pass, table);
    // The server folds case: of names equal but for it, one goes there; the others wait, and no
    // row of theirs changes, so nothing reads as deleted on either side.
    const std::vector<std::string> heldBack = caseCheck.caseCollisions();
    for (const std::string& path : heldBack)
        table[path] = KXConflictSolutionItem{0, std::string()};

    if (!mayWalk())
        return false;
    if (!tree.getRoot()->children.empty()) {
        KXWalkVisitor walk(
            [this, &pass, &table](KXFile& record) { return walkRecord(record, pass.delta, table); }, siblingOrder);
        tree.getRoot()->accept(&walk);
    }
    auto notification = listener();
    if (!heldBack.empty()) {
        RV_LOG_INFO("Held back for a name that differs only in letter case: {0}\n", heldBack.size());
        const std::vector<std::string> untold = pool.untoldCaseCollisions(heldBack, pass.delta);
        if (notification && !untold.empty())
            notification->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                                 rv::RVString::format(kCaseCollisionText, joinPaths(untold)));
    }
    // Only what was carried out: a row this pass did not walk, or whose local copy could not be
    // made, is not solved yet and must not be reported so pass after pass.
    if (solvedConflicts != 0 && notification)
        notification->notify(KXIContextNotificationListener::NOTIFY_INFO,
                             rv::RVString::format(KXIContextNotificationListener::kCollisionsSolvedText, solvedConflicts));
    return true;
}

void KXDiffPass::localCopyName(const KXFile& record, KXConflictTable& table) {
    rv::fs::RVPath root = localModule->getRootDirectory();
    root.makeDirectory();
    std::string name;
    rv::fs::RVPath file;
    if (rv::fs::RVPath::tryJoinInside(root, record.path, file) && !file.isDirectoryPath())
        name = rv::fs::RVFile(file).findNameWithSuffix(kLocalCopySuffix).getFileName();
    table[record.path] = KXConflictSolutionItem{kKeepBoth, name};
}

void KXDiffPass::readConflicts(KXDirtyPass& pass, KXConflictTable& table) {
    KXFileStorage& journal = *context->files();
    journal.filterByState(KXFile::ON_DELETED, KXFile::ON_MODIFIED, pass.deletedModified);
    journal.filterByState(KXFile::ON_MODIFIED, KXFile::ON_DELETED, pass.modifiedDeleted);
    journal.filterByState(KXFile::ON_MODIFIED, KXFile::ON_MODIFIED, pass.modifiedModified);
    if (!pass.deletedModified.empty()) {
        RV_LOG_INFO("Deleting modified count {0}\n", pass.deletedModified.size());
        for (const KXFile& row : pass.deletedModified)
            table[row.path] = KXConflictSolutionItem{kRemoteWins, std::string()};
    }
    if (!pass.modifiedDeleted.empty()) {
        RV_LOG_INFO("Modify deleted count {0}\n", pass.modifiedDeleted.size());
        for (const KXFile& row : pass.modifiedDeleted) {
            if (!row.isDirectory && nameTakenOnServer(journal, row)) {
                // Uploaded again under its name it would meet the entry that took it: the local
                // version stays as its local copy (uploaded as a file of its own) and the server's
                // entry comes down.
                RV_LOG_INFO("{0} changed locally has gone from the server under another entry of its name; "
                            "the local version is kept aside\n",
                            row.path);
                localCopyName(row, table);
                continue;
            }
            table[row.path] = KXConflictSolutionItem{kLocalWins, std::string()};
        }
    }
    if (!pass.modifiedModified.empty()) {
        RV_LOG_INFO("Modify modifed count {0}\n", pass.modifiedModified.size());
        for (const KXFile& row : pass.modifiedModified)
            localCopyName(row, table);
    }
}

void KXDiffPass::renameFailed(KXFile& record) {
    KXRetryBackoff& backoff = context->retryBackoff();
    backoff.recordFailure(record.path);
    // Stamped, so the row is read again once its retry is due; its states stay (3,3).
    context->files()->update(record, [](KXFile&) {}, true);
    RV_LOG_ERROR("Local copy of {0} not made; no download this pass\n", record.path);
    if (backoff.failures(record.path) == 1) {
        if (auto notification = listener())
            notification->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                                 rv::RVString::format(kCopyFailedText, record.path));
    }
}

bool KXDiffPass::checkConflictsTable(KXFile& record, std::vector<KXFile>& deltaList, const KXConflictTable& table) {
    const auto found = table.find(record.path);
    if (found == table.end())
        return true;
    switch (found->second.solution) {
        case kSkip:
            return false;
        case kLocalWins:
            if (!record.isDirectory) {
                record.remoteState = KXFile::ON_UNKNOWN;
            } else {
                for (KXFile& row : deltaList)
                    if (rv::RVString::startsWith(row.path, record.path))
                        row.remoteState = KXFile::ON_UNKNOWN;
            }
            ++solvedConflicts;
            return true;
        case kRemoteWins:
            if (!record.isDirectory) {
                record.localState = KXFile::ON_UNKNOWN;
            } else {
                context->files()->updateDirectory(
                    record, [](KXFile& row) { row.localState = KXFile::ON_UNKNOWN; }, false);
                for (KXFile& row : deltaList)
                    if (rv::RVString::startsWith(row.path, record.path))
                        row.localState = KXFile::ON_UNKNOWN;
            }
            ++solvedConflicts;
            return true;
        case kKeepBoth: {
            if (record.isDirectory)
                return false;
            // Still backed off after a failed copy: the download would overwrite the local version.
            if (!context->retryBackoff().isDue(record.path))
                return false;
            rv::fs::RVPath root = localModule->getRootDirectory();
            root.makeDirectory();
            if (!moveToLocalCopy(root, record.path)) {
                renameFailed(record);
                return false;
            }
            context->files()->update(record, [](KXFile& row) { row.localState = KXFile::ON_UNKNOWN; }, false);
            record.localState = KXFile::ON_UNKNOWN;
            context->retryBackoff().recordSuccess(record.path);
            context->files()->updateMemdb(rv::fs::RVPath(record.getParentDir()), std::string());
            ++solvedConflicts;
            return true;
        }
        default:
            return true;
    }
}


void KXDiffPass::refuse(const KXFile& record, Refused what, const std::string& why) {
    KXRetryBackoff& backoff = context->retryBackoff();
    backoff.recordFailure(record.path);
    // Stamped, so the row is read again once its retry is due.
    context->files()->update(record, [](KXFile&) {}, true);
    if (backoff.failures(record.path) != 1)
        return;
    if (what == Refused::Upload) {
        RV_LOG_INFO("Not uploaded: {0} is a symbolic link or lies below one\n", record.path);
        return;
    }
    std::string text;
    if (what == Refused::LocalDelete) {
        RV_LOG_INFO("Not deleted here: {0}: {1}\n", record.path, why);
        text = rv::RVString::format(kLocalDeleteRefusedText, record.isDirectory ? "dir" : "file", record.path, why);
    } else {
        RV_LOG_INFO("Not downloaded: {0}: {1}\n", record.path, why);
        text = rv::RVString::format(record.isDirectory ? kFolderRefusedText : kDownloadRefusedText, record.path, why);
    }
    // A folder above that was refused already told why; what lies below it says no more.
    const std::string parent = record.getParentDir();
    if (!parent.empty() && backoff.failures(parent) != 0)
        return;
    if (auto notification = listener())
        notification->notify(KXIContextNotificationListener::NOTIFY_WARNING, text);
}

std::vector<KXFile> KXDiffPass::rowsBelow(const KXFile& folder) {
    KXFileStorage& journal = *context->files();
    std::vector<KXFile> rows;
    std::deque<std::string> directories{folder.path};
    while (!directories.empty()) {
        const std::string current = directories.front();
        directories.pop_front();
        rv::RVAutoPtr<KXIDirectoryList> listing = journal.getDirectoryList(rv::fs::RVPath(current));
        if (!listing)
            throw rv::RVNullPointerException("Listing is null", 0);
        for (const auto& entry : listing->dirs) {
            // A folder's own row is listed in its parent, never in itself; the guard keeps a row
            // that names its own folder from looping.
            if (entry.second.path.size() > current.size()) {
                directories.push_back(entry.second.path);
                rows.push_back(entry.second);
            }
        }
        for (const auto& entry : listing->files)
            rows.push_back(entry.second);
    }
    return rows;
}

bool KXDiffPass::holdsLocalWork(const KXFile& folder) {
    for (const KXFile& row : rowsBelow(folder)) {
        if (row.localState == KXFile::ON_MODIFIED ||
            (row.localState == KXFile::ON_LOCAL && row.remoteState != KXFile::ON_DELETED))
            return true;
    }
    return false;
}

bool KXDiffPass::decideLocalFolderDelete(KXFile& folder) {
    const auto decided = folderDecisions.find(folder.path);
    if (decided != folderDecisions.end()) {
        if (!decided->second)
            folder.localState = KXFile::ON_UNKNOWN;
        return decided->second;
    }
    KXFileStorage& journal = *context->files();
    std::map<std::string, KXFile> known;
    for (KXFile& row : rowsBelow(folder))
        known.emplace(row.path, std::move(row));

    // Only what the server holds now tells whether deleting the folder there loses nothing.
    rv::RVAutoPtr<KXIDirectoryList> server;
    try {
        server = module->getDirectoryList(rv::fs::RVPath(folder.path), true, true, KXIDirectoryList::LIST_ALL);
    } catch (const KXException& e) {
        // A folder the server keeps refusing to list must not fail every pass: only its own
        // decision waits. Its delete is held back by the back-off, and its row comes back when due.
        context->retryBackoff().recordFailure(folder.path);
        journal.update(folder, [](KXFile&) {}, true);
        RV_LOG_ERROR("Folder {0} deleted locally cannot be listed on the server ({1}); looked at again after its "
                     "back-off\n",
                     folder.path, e.message());
        folderDecisions[folder.path] = true;
        return true;
    }
    if (!server)
        throw rv::RVNullPointerException("Listing is null", 0);

    std::set<std::string> kept;  // folders that must stay, from `folder` down to each reason
    std::vector<KXFile> unknown;
    std::vector<std::pair<KXFile, KXFile>> changed;  // row, server entry
    std::vector<KXFile> waiting;                     // rows whose server version never came down
    for (const auto& [path, row] : known) {
        if (row.remoteState == KXFile::ON_MODIFIED ||
            (row.localState == KXFile::ON_UNKNOWN && row.remoteState == KXFile::ON_REMOTE)) {
            addFoldersOnTheWay(folder.path, path, kept);
            waiting.push_back(row);
        }
    }
    for (const auto* entries : {&server->dirs, &server->files}) {
        for (const auto& entry : *entries) {
            const KXFile& item = entry.second;
            if (item.path.empty() || item.path == folder.path)
                continue;
            const auto found = known.find(item.path);
            if (found == known.end()) {
                addFoldersOnTheWay(folder.path, item.path, kept);
                unknown.push_back(item);
            } else if (!item.isDirectory && found->second.etag != item.etag) {
                addFoldersOnTheWay(folder.path, item.path, kept);
                changed.emplace_back(found->second, item);
            }
        }
    }
    if (kept.empty()) {
        folderDecisions[folder.path] = true;
        return true;
    }

    RV_LOG_INFO("Folder {0} deleted locally holds server entries not synced here; it is made again\n", folder.path);
    for (const std::string& path : kept) {
        const auto found = known.find(path);
        const bool isFolder = path == folder.path;
        if (!isFolder && (found == known.end() || found->second.localState != KXFile::ON_DELETED))
            continue;
        journal.update(isFolder ? folder : found->second, [](KXFile& row) { row.localState = KXFile::ON_UNKNOWN; },
                       true);
        rereadPaths.insert(path);
        folderDecisions[path] = false;
    }
    for (const KXFile& item : unknown) {
        journal.update(
            item,
            [](KXFile& row) {
                row.localState = KXFile::ON_UNKNOWN;
                row.remoteState = KXFile::ON_REMOTE;
            },
            true);
    }
    for (const auto& [row, item] : changed) {
        const KXFile serverItem = item;
        journal.update(
            row,
            [serverItem](KXFile& stored) {
                stored.remoteState = KXFile::ON_MODIFIED;
                takeServerFields(stored, serverItem);
            },
            true);
        rereadPaths.insert(row.path);
    }
    // Rows waiting for their download come with the next pass.
    for (const KXFile& row : waiting)
        journal.update(row, [](KXFile&) {}, true);
    folder.localState = KXFile::ON_UNKNOWN;
    return false;
}

bool KXDiffPass::parentIsOnServer(const KXFile& record) {
    const std::string parent = record.getParentDir();
    if (parent.empty() || foldersGoingUp.count(parent))
        return true;
    KXFile row;
    if (!context->files()->tryGetRecord(KXFile(rv::fs::RVPath(parent)), row))
        return false;
    return row.remoteState == KXFile::ON_REMOTE || row.remoteState == KXFile::ON_MODIFIED;
}

void KXDiffPass::forget(const KXFile& record) {
    KXFileStorage& journal = *context->files();
    rv::RVAutoPtr<KXIContextNotificationListener> notification = listener();
    if (record.isDirectory) {
        journal.removeDirectory(record);
        if (notification)
            notification->directoryDeleted(record);
    } else {
        journal.remove(record);
        if (notification)
            notification->itemDeleted(record);
    }
}

void KXDiffPass::compareRecord(KXFile& record) { queueAction(record, chooseAction(record)); }

bool KXDiffPass::locate(const KXFile& record, rv::fs::RVPath& root, rv::fs::RVPath& absolute) const {
    root = localModule->getRootDirectory();
    root.makeDirectory();
    return rv::fs::RVPath::tryJoinInside(root, record.path, absolute);
}

KXDiffPass::Action KXDiffPass::chooseAction(KXFile& record) {
    const auto inRange = [](State state) { return state >= KXFile::ON_UNKNOWN && state <= KXFile::ON_DELETED; };
    if (!inRange(record.localState) || !inRange(record.remoteState))
        return Action::None;
    rv::fs::RVPath root;
    rv::fs::RVPath absolute;
    if (!locate(record, root, absolute)) {
        RV_LOG_ERROR("Not synchronised: {0} is no path inside the sync folder\n", record.path);
        return Action::None;
    }
    if (!record.isDirectory && record.localState != KXFile::ON_UNKNOWN && record.localState != KXFile::ON_DELETED)
        record.absolutePath = absolute.toString();

    if (record.isDirectory && record.localState == KXFile::ON_LOCAL && record.remoteState == KXFile::ON_DELETED &&
        holdsLocalWork(record)) {
        // Deleting it here would take local changes with it: it goes back to the server instead,
        // and what inside was synced and unchanged is deleted entry by entry.
        RV_LOG_INFO("Folder {0} deleted on the server holds local changes; it is created there again\n", record.path);
        context->files()->update(record, [](KXFile& row) { row.remoteState = KXFile::ON_UNKNOWN; }, true);
        record.remoteState = KXFile::ON_UNKNOWN;
    }
    if (record.isDirectory && record.localState == KXFile::ON_DELETED && record.remoteState == KXFile::ON_REMOTE)
        decideLocalFolderDelete(record);

    static constexpr Action kTable[5][5] = {
        // remote:   0                 1             2                  3                  4
        /* 0 */ {Action::Forget, Action::None, Action::CreateIn, Action::CreateIn, Action::Forget},
        /* 1 */ {Action::CreateOut, Action::None, Action::None, Action::UpdateIn, Action::DeleteIn},
        /* 2 */ {Action::None, Action::None, Action::None, Action::None, Action::None},
        /* 3 */ {Action::UpdateOut, Action::None, Action::UpdateOut, Action::Collision, Action::Collision},
        /* 4 */ {Action::Forget, Action::None, Action::DeleteOut, Action::Collision, Action::Forget},
    };
    return kTable[record.localState][record.remoteState];
}

void KXDiffPass::queueAction(KXFile& record, Action action) {
    switch (action) {
        case Action::None:
            return;
        case Action::Forget:
            forget(record);
            return;
        case Action::Collision: {
            const char* text = record.localState == KXFile::ON_DELETED ? "Collision! Local is deleted while remote is modified."
                               : record.remoteState == KXFile::ON_DELETED
                                   ? "Collision! Local is modified while remote is deleted."
                                   : "Collision! Both are modified.";
            if (auto notification = listener())
                notification->notify(KXIContextNotificationListener::NOTIFY_WARNING, text);
            return;
        }
        default:
            break;
    }
    if (!context->retryBackoff().isDue(record.path)) {
        // Its last command failed; the back-off brings it back when due.
        RV_LOG_INFO("Held back until its retry is due: {0}\n", record.path);
        return;
    }
    if ((action == Action::CreateOut || action == Action::UpdateOut) && record.remoteState == KXFile::ON_UNKNOWN &&
        !parentIsOnServer(record)) {
        // The server refuses an entry whose folder it lacks; the entry waits (read again by the
        // next pass) until its folder is there, instead of failing pass after pass.
        RV_LOG_INFO("Waits for its folder on the server: {0}\n", record.path);
        context->files()->update(record, [](KXFile&) {}, true);
        return;
    }
    rv::fs::RVPath root;
    rv::fs::RVPath absolute;
    if (!locate(record, root, absolute))
        return;  // chooseAction said why
    const bool upload = action == Action::CreateOut || action == Action::UpdateOut;
    const bool download = action == Action::CreateIn || action == Action::UpdateIn;
    // Nothing is read or written through a symbolic link: an upload would carry the content of
    // whatever the link names, a download would land wherever it points. A download the disk cannot
    // hold (a name or a path too long) is never fetched only to be dropped.
    if (upload && !record.isDirectory && !reachedWithoutLinks(root, absolute)) {
        refuse(record, Refused::Upload, kItIsALinkText);
        return;
    }
    if (download) {
        if (const int error = rv::fs::cannotCreateBelow(root, absolute); error != 0) {
            refuse(record, Refused::Download, rv::fs::wayErrorText(error));
            return;
        }
    }
    if (action == Action::DeleteIn) {
        // The executor keeps such an entry: asked again pass after pass, it would be kept again.
        if (const std::string why = localDeleteBlockedBy(root, absolute); !why.empty()) {
            refuse(record, Refused::LocalDelete, why);
            return;
        }
    }
    pool.syncingStart();
    const rv::fs::RVPath path(record.path);
    bool queued = true;
    switch (action) {
        case Action::CreateIn:
            if (record.isDirectory)
                queued = context->inputQueue().queueCommand(rv::RVAutoPtr<cmd::KXILocalCommand>(new cmd::KXCCreateDir(record)));
            else
                queued = context->inputQueue().queueCommand(rv::RVAutoPtr<cmd::KXILocalCommand>(
                    new cmd::KXCCreateFile(record, module->getInputStream(path, record.size))));
            break;
        case Action::CreateOut:
            if (record.isDirectory) {
                queued = context->outputQueue().queueCommand(rv::RVAutoPtr<cmd::KXICommand>(new cmd::KXCCreateDir(record)));
                // Commands run in order: what this pass puts inside comes after the folder.
                if (queued)
                    foldersGoingUp.insert(record.path);
            } else
                queued = context->outputQueue().queueCommand(
                    rv::RVAutoPtr<cmd::KXICommand>(new cmd::KXCCreateFile(record, localModule->getInputStream(path))));
            break;
        case Action::UpdateIn:
            queued = context->inputQueue().queueCommand(rv::RVAutoPtr<cmd::KXILocalCommand>(
                new cmd::KXCUpdateFile(record, module->getInputStream(path, record.size))));
            break;
        case Action::UpdateOut:
            queued = context->outputQueue().queueCommand(
                rv::RVAutoPtr<cmd::KXICommand>(new cmd::KXCUpdateFile(record, localModule->getInputStream(path))));
            break;
        case Action::DeleteIn:
            if (record.isDirectory)
                queued = context->inputQueue().queueCommand(rv::RVAutoPtr<cmd::KXILocalCommand>(new cmd::KXCDeleteDir(record)));
            else
                queued = context->inputQueue().queueCommand(rv::RVAutoPtr<cmd::KXILocalCommand>(new cmd::KXCDeleteFile(record)));
            break;
        case Action::DeleteOut:
            if (record.isDirectory)
                queued = context->outputQueue().queueCommand(rv::RVAutoPtr<cmd::KXICommand>(new cmd::KXCDeleteDir(record)));
            else
                queued = context->outputQueue().queueCommand(rv::RVAutoPtr<cmd::KXICommand>(new cmd::KXCDeleteFile(record)));
            break;
        default:
            break;
    }
    if (!queued)
        RV_LOG_INFO("Queue stopping; {0} waits for the next start\n", record.path);
}

bool KXDiffPass::walkRecord(KXFile& record, std::vector<KXFile>& deltaList, const KXConflictTable& table) {
    if (pool.isStopping())
        return false;
    pool.raiseMaxUpdated(record.updated);
    if (rereadPaths.count(record.path)) {
        KXFile stored;
        if (context->files()->tryGetRecord(record, stored)) {
            stored.absolutePath = record.absolutePath;
            record = stored;
        }
    }
    if (checkConflictsTable(record, deltaList, table))
        compareRecord(record);
    return true;
}

}  // namespace kx
