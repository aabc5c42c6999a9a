// The conflict table of the diff pool: which records changed on both sides, and how each is
// settled before the decision table sees it.
#include <string>

#include "core/src/KXDiffPool.h"
#include "core/src/common/KXLocalCopy.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVPath.h"

namespace kx {

namespace {

enum Solution : int32_t {
    kSkip = 0,
    kGoOn = 1,
    kLocalWins = 2,
    kRemoteWins = 3,
    kKeepBoth = 4,
};

// A folder of the file's name is on the server.
bool folderTakesTheName(KXFileStorage& journal, const KXFile& file) {
    KXFile folder;
    if (!journal.tryGetRecord(KXFile(rv::fs::RVPath(file.path + "/")), folder))
        return false;
    return folder.remoteState == KXFile::ON_REMOTE || folder.remoteState == KXFile::ON_MODIFIED;
}

constexpr char kCopyFailedText[] = "Cannot keep your changes to {0} as a local copy; nothing is downloaded over it, "
                                   "and it is tried again later";

}  // namespace

void KXDiffPool::localCopyName(const KXFile& record, KXConflictTable& table) {
    rv::fs::RVPath root = localModule->getRootDirectory();
    root.makeDirectory();
    std::string name;
    rv::fs::RVPath file;
    if (rv::fs::RVPath::tryJoinInside(root, record.path, file) && !file.isDirectoryPath())
        name = rv::fs::RVFile(file).findNameWithSuffix(kLocalCopySuffix).getFileName();
    table[record.path] = KXConflictSolutionItem{kKeepBoth, name};
}

void KXDiffPool::readConflicts(KXDirtyPass& pass, KXConflictTable& table) {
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
            if (!row.isDirectory && folderTakesTheName(journal, row)) {
                // The server made the file a folder: the name is no longer the file's, so the
                // local version stays as its local copy (uploaded as a file of its own) and the
                // folder comes down.
                RV_LOG_INFO("{0} changed locally became a folder on the server; the local version is kept aside\n",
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

void KXDiffPool::renameFailed(KXFile& record) {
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

bool KXDiffPool::checkConflictsTable(KXFile& record, std::vector<KXFile>& deltaList, const KXConflictTable& table) {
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

}  // namespace kx
