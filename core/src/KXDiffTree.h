// The diff tree of one dirty pass and the three visitors that run over it, on the diff thread only:
// the case check (a rename that changes only letter case, and a file and a folder of one name of
// which one goes, are ordered delete-first, and siblings that the server, which folds case, would
// merge are reported), the deleting check (a locally
// deleted system or default folder is ignored instead of deleted on the server; a deleted folder's
// subtree leaves the tree unless the caller keeps it), and the walk that hands each record, parents
// first, to the decisions. The tree holds its own copies of the rows; the visitors change those
// copies, never the journal, except where KXCheckDeletingVisitor says so. A null node raises
// rv::RVNullPointerException.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/common/KXFile.h"
#include "core/src/common/KXFileStorage.h"
#include "corelib/RVRef.h"
#include "corelib/RVTree.h"

namespace kx {

using KXDiffTree = rv::RVTree<KXFile>;
using KXDiffTreeNode = rv::RVTreeNode<KXFile>;
using KXDiffTreeVisitor = rv::RVTreeVisitor<KXFile>;

// Pairs case-equal siblings through a map keyed by the case-folded name, so one folder costs about
// one map insertion per changed entry. Subtrees are handled before their parent's own level.
class KXCheckCaseRenameVisitor : public KXDiffTreeVisitor {
public:
    // `journal`, when given, is asked for the rows of a folder in which an entry would go to the
    // server: a case-equal row already on the server that this pass did not read wins over it too.
    explicit KXCheckCaseRenameVisitor(KXFileStorage* journal = nullptr);

    void visit(KXDiffTreeNode* node) override;
    // Among case-equal names of one list, a deleted and a created entry (locally, else on the
    // server) get their `modified` texts swapped when the deleted one is the later, so that the
    // walk takes the deletion first.
    void processChildren(KXDiffTreeNode* node, const std::vector<std::string>& names);

    // Paths that must get no server command this pass: a case-equal sibling goes (or is) to the
    // server, and the server would let one overwrite the other. Among siblings equal but for case,
    // one already on the server (remote 2 or 3, not deleted locally) wins, else the first in byte
    // order of those going there; every other entry at remote 0 and local 1 or 3 loses, and with a
    // losing folder everything below it that would go to the server. Sorted, each path once.
    std::vector<std::string> caseCollisions() const;

private:
    // A file and a folder of one name where one of them goes (a type change on either side): the
    // walk takes the deletion first, whatever the times say.
    void orderTypeChanges(KXDiffTreeNode* node);
    void findCollisions(KXDiffTreeNode* node);
    void holdBackSubtree(KXDiffTreeNode* node);

    KXFileStorage* journal;
    std::string directory;  // the visited node's folder, relative ("" at the top, "Docs/")
    std::set<std::string> collisions;
};

class KXCheckDeletingVisitor : public KXDiffTreeVisitor {
public:
    // Asked for a locally deleted folder (local 4, remote 2) that is neither a system folder nor the
    // default folder. True: the folder goes whole, its subtree leaves the tree. False: the function
    // has changed the folder's record and the journal as it needs, and the subtree stays so its
    // entries are decided one by one.
    using WholeFolderDelete = std::function<bool(KXFile& folder)>;

    // `defaultDirectory`: the server's default folder, relative; empty when there is none. An empty
    // `wholeFolderDelete` answers true.
    KXCheckDeletingVisitor(std::string defaultDirectory, rv::RVAutoPtr<KXContextInstance> context,
                           WholeFolderDelete wholeFolderDelete = WholeFolderDelete());

    // Every folder is looked at, also one without entries below it in the tree: a deleted system
    // folder must never reach the decisions as a server delete.
    void visit(KXDiffTreeNode* node) override;

private:
    bool isDefaultDirectory(const std::string& path) const;

    std::string defaultDirectory;
    rv::RVAutoPtr<KXContextInstance> context;
    WholeFolderDelete wholeFolderDelete;
};

// The order of a dirty pass's walk among siblings: the earlier `modified` first; on a tie, an entry
// deleted on either side first, so that a rename that changes only letter case deletes the old
// name before it creates the new one. A null node raises rv::RVNullPointerException.
bool siblingOrder(const KXDiffTreeNode::Pointer& first, const KXDiffTreeNode::Pointer& second);

class KXWalkVisitor : public KXDiffTreeVisitor {
public:
    // False ends the whole walk, not just one subtree.
    using Function = std::function<bool(KXFile& record)>;
    // True when the first child is to come before the second; must be a strict weak order.
    using Order = std::function<bool(const KXDiffTreeNode::Pointer& first, const KXDiffTreeNode::Pointer& second)>;

    // An empty `order` keeps the children in byte order of their names.
    KXWalkVisitor(Function function, Order order = Order());

    // A record with a path is handed over, then its children in `order`; records with an empty
    // path (the root, folders not in the pass) are not, but their children are.
    void visit(KXDiffTreeNode* node) override;

    bool proceeds() const { return proceed; }

private:
    bool proceed = true;
    Function function;
    Order order;
};

}  // namespace kx
