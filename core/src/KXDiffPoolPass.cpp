// Steps 7 to 11 of a dirty pass: the changed rows in a tree, the tree checks, the conflict table,
// and the walk that hands each record, parents first, to the decisions.
#include <string>
#include <vector>

#include "core/src/KXDiffPool.h"
#include "core/src/KXDiffTree.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"

namespace kx {

namespace {

constexpr char kCollisionsSolvedText[] = "{0} collision autosolved.";
constexpr char kCaseCollisionText[] =
    "Not uploaded, as the server does not tell them from a name that differs only in letter case: {0}";

std::string joinPaths(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths)
        text += (text.empty() ? "" : ", ") + path;
    return text;
}

}  // namespace

bool KXDiffPool::decidePass(KXDirtyPass& pass) {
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

    if (!checkFreeSpace())
        return false;
    if (!tree.getRoot()->children.empty()) {
        KXWalkVisitor walk(
            [this, &pass, &table](KXFile& record) { return walkRecord(record, pass.delta, table); }, siblingOrder);
        tree.getRoot()->accept(&walk);
    }
    auto notification = listener();
    if (!heldBack.empty()) {
        RV_LOG_INFO("Held back for a name that differs only in letter case: {0}\n", heldBack.size());
        if (notification)
            notification->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                                 rv::RVString::format(kCaseCollisionText, joinPaths(heldBack)));
    }
    // Only what was carried out: a row this pass did not walk, or whose local copy could not be
    // made, is not solved yet and must not be reported so pass after pass.
    if (solvedConflicts != 0 && notification)
        notification->notify(KXIContextNotificationListener::NOTIFY_INFO,
                             rv::RVString::format(kCollisionsSolvedText, solvedConflicts));
    return true;
}

}  // namespace kx
