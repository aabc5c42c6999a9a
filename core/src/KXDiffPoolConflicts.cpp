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

bool isOnServer(const KXFile& row) {
    return row.remoteState == KXFile::ON_REMOTE || row.remoteState == KXFile::ON_MODIFIED;
}

// "Docs/A.txt" and "Docs/a.txt/" -> "A.TXT".
std::string foldedName(const std::string& path) {
    const std::string trimmed = !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    const size_t slash = trimmed.rfind('/');
    return rv::RVString::toUpper(slash == std::string::npos ? trimmed : trimmed.substr(slash + 1));
}

// Another entry on the server holds the file's name: a folder of that name (the server made the
// file a folder), or a name that differs only in letter case (the server renamed it so; it folds
// case and keeps one of them).
bool nameTakenOnServer(KXFileStorage& journal, const KXFile& file) {
    const std::string folded = foldedName(file.path);
    rv::RVAutoPtr<KXIDirectoryList> siblings = journal.getDirectoryList(rv::fs::RVPath(file.getParentDir()));
    for (const auto* entries : {&siblings->dirs, &siblings->files}) {
        for (const auto& entry : *entries) {
            const KXFile& row = entry.second;
            if (row.path != file.path && isOnServer(row) && foldedName(row.path) == folded)
                return true;
        }
    }
    return false;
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
