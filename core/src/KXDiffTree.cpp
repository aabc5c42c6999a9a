#include "core/src/KXDiffTree.h"

#include <algorithm>
#include <map>
#include <utility>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"

namespace kx {

namespace {

constexpr char kDefaultFolderWarning[] = "Cannot delete system folder {0}";

bool isDeletedOnEitherSide(const KXFile& record) {
    return record.localState == KXFile::ON_DELETED || record.remoteState == KXFile::ON_DELETED;
}

bool presentOrDeletedLocally(const KXFile& record) {
    return record.localState == KXFile::ON_LOCAL || record.localState == KXFile::ON_DELETED;
}

bool presentOrDeletedRemotely(const KXFile& record) {
    return record.remoteState == KXFile::ON_REMOTE || record.remoteState == KXFile::ON_DELETED;
}

// On the server now and staying there this pass.
bool staysOnServer(const KXFile& record) {
    return (record.remoteState == KXFile::ON_REMOTE || record.remoteState == KXFile::ON_MODIFIED) &&
           record.localState != KXFile::ON_DELETED;
}

// The decisions would create it on the server.
bool goesToServer(const KXFile& record) {
    return record.remoteState == KXFile::ON_UNKNOWN &&
           (record.localState == KXFile::ON_LOCAL || record.localState == KXFile::ON_MODIFIED);
}

// The tree key of a row: "Docs/a.txt" -> "a.txt", "Docs/Sub/" -> "Sub/".
std::string keyOf(const std::string& path) {
    const bool folder = !path.empty() && path.back() == '/';
    const std::string trimmed = folder ? path.substr(0, path.size() - 1) : path;
    const size_t slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return folder ? KXDiffTreeNode::folderKey(name) : name;
}

// Case-equal names pair whatever their type: the server that folds case holds one of them. Folded
// as the server folds, so that every pair it takes for one name is seen here (the Kelvin sign and
// "k" are not equal upper-cased).
std::string foldedName(const std::string& key) { return rv::RVString::foldCase(KXDiffTreeNode::nameOf(key)); }

std::string asDirectory(std::string path) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

KXDiffTreeNode& childOf(KXDiffTreeNode* node, const std::string& name) {
    const KXDiffTreeNode::Pointer child = node->child(name);
    if (child.isNull())
        throw rv::RVNullPointerException("Diff tree has no node " + name, 0);
    return *child;
}

}  // namespace

// ---- case check ----

KXCheckCaseRenameVisitor::KXCheckCaseRenameVisitor(KXFileStorage* journal) : journal(journal) {}

void KXCheckCaseRenameVisitor::visit(KXDiffTreeNode* node) {
    if (!node)
        throw rv::RVNullPointerException("Diff tree node is null", 0);
    if (node->children.empty())
        return;
    std::vector<std::string> withEntries;
    std::vector<std::string> withoutEntries;
    for (const auto& [name, child] : node->children) {
        if (child.isNull())
            throw rv::RVNullPointerException("Diff tree node " + name + " is null", 0);
        if (child->children.empty()) {
            withoutEntries.push_back(name);
            continue;
        }
        const std::string saved = directory;
        directory += name;  // only a folder has entries; its key ends in "/"
        KXDiffTreeNode::Pointer held = child;
        held->accept(this);
        directory = saved;
        withEntries.push_back(name);
    }
    processChildren(node, withEntries);
    processChildren(node, withoutEntries);
    orderTypeChanges(node);
    findCollisions(node);
}

void KXCheckCaseRenameVisitor::orderTypeChanges(KXDiffTreeNode* node) {
    for (const auto& [key, folder] : node->children) {
        if (!KXDiffTreeNode::isFolderKey(key))
            continue;
        const KXDiffTreeNode::Pointer file = node->child(KXDiffTreeNode::nameOf(key));
        if (file.isNull() || file->record.path.empty() || folder->record.path.empty())
            continue;
        KXFile& a = file->record;
        KXFile& b = folder->record;
        const bool aGoes = isDeletedOnEitherSide(a);
        const bool bGoes = isDeletedOnEitherSide(b);
        if (aGoes == bGoes)
            continue;
        // The name is free for the new entry only once the old one is gone: an equal time puts
        // the deletion first in the walk. The deleted record's time is not written anywhere.
        KXFile& gone = aGoes ? a : b;
        const KXFile& comes = aGoes ? b : a;
        if (gone.modified > comes.modified)
            gone.modified = comes.modified;
    }
}

void KXCheckCaseRenameVisitor::processChildren(KXDiffTreeNode* node, const std::vector<std::string>& names) {
    if (!node)
        throw rv::RVNullPointerException("Diff tree node is null", 0);
    // Only names that fold alike can pair; each group keeps the list's order, so pairs are
    // taken in the order a comparison of every pair would take them.
    std::map<std::string, std::vector<const std::string*>> groups;
    for (const std::string& name : names)
        groups[foldedName(name)].push_back(&name);
    for (const auto& entry : groups) {
        const std::vector<const std::string*>& group = entry.second;
        for (size_t i = 0; i < group.size(); ++i) {
            for (size_t j = i + 1; j < group.size(); ++j) {
                KXFile& first = childOf(node, *group[i]).record;
                KXFile& second = childOf(node, *group[j]).record;
                KXFile* created = nullptr;
                KXFile* deleted = nullptr;
                if (presentOrDeletedLocally(first) && presentOrDeletedLocally(second) &&
                    first.localState != second.localState) {
                    created = first.localState == KXFile::ON_LOCAL ? &first : &second;
                    deleted = first.localState == KXFile::ON_LOCAL ? &second : &first;
                } else if (presentOrDeletedRemotely(first) && presentOrDeletedRemotely(second) &&
                           first.remoteState != second.remoteState) {
                    created = first.remoteState == KXFile::ON_REMOTE ? &first : &second;
                    deleted = first.remoteState == KXFile::ON_REMOTE ? &second : &first;
                } else {
                    continue;
                }
                if (deleted->modified > created->modified)
                    std::swap(deleted->modified, created->modified);
            }
        }
    }
}

void KXCheckCaseRenameVisitor::findCollisions(KXDiffTreeNode* node) {
    struct Sibling {
        std::string name;
        const KXFile* record;
        KXDiffTreeNode* node;  // null for a journal row this pass did not read
    };
    std::map<std::string, std::vector<Sibling>> groups;
    bool anyGoing = false;
    for (const auto& [key, child] : node->children) {
        if (child->record.path.empty())
            continue;  // a folder this pass did not read; only the journal knows it
        groups[foldedName(key)].push_back(Sibling{KXDiffTreeNode::nameOf(key), &child->record, child.get()});
        anyGoing = anyGoing || goesToServer(child->record);
    }
    if (!anyGoing)
        return;
    rv::RVAutoPtr<KXIDirectoryList> rows;
    if (journal) {
        rows = journal->getDirectoryList(rv::fs::RVPath(directory));
        for (const auto* listing : {&rows->dirs, &rows->files}) {
            for (const auto& entry : *listing) {
                const KXFile& row = entry.second;
                const std::string key = keyOf(row.path);
                const KXDiffTreeNode::Pointer inTree = node->child(key);
                if ((!inTree.isNull() && !inTree->record.path.empty()) || !staysOnServer(row))
                    continue;
                groups[foldedName(key)].push_back(Sibling{KXDiffTreeNode::nameOf(key), &row, nullptr});
            }
        }
    }
    for (auto& entry : groups) {
        std::vector<Sibling>& group = entry.second;
        if (group.size() < 2)
            continue;
        std::sort(group.begin(), group.end(), [](const Sibling& a, const Sibling& b) { return a.name < b.name; });
        const Sibling* winner = nullptr;
        for (const Sibling& sibling : group)
            if (staysOnServer(*sibling.record)) {
                winner = &sibling;
                break;
            }
        if (!winner)
            for (const Sibling& sibling : group)
                if (goesToServer(*sibling.record)) {
                    winner = &sibling;
                    break;
                }
        for (const Sibling& sibling : group) {
            if (&sibling == winner || !sibling.node || !goesToServer(*sibling.record))
                continue;
            RV_LOG_INFO("'{0}' differs from '{1}' only in letter case; it is not sent to the server\n",
                        sibling.record->path, winner ? winner->record->path : std::string());
            collisions.insert(sibling.record->path);
            holdBackSubtree(sibling.node);
        }
    }
}

void KXCheckCaseRenameVisitor::holdBackSubtree(KXDiffTreeNode* node) {
    for (const auto& [name, child] : node->children) {
        if (child.isNull())
            throw rv::RVNullPointerException("Diff tree node " + name + " is null", 0);
        if (goesToServer(child->record))
            collisions.insert(child->record.path);
        holdBackSubtree(child.get());
    }
}

std::vector<std::string> KXCheckCaseRenameVisitor::caseCollisions() const {
    return std::vector<std::string>(collisions.begin(), collisions.end());
}

// ---- deleting check ----

KXCheckDeletingVisitor::KXCheckDeletingVisitor(std::string defaultDirectory, rv::RVAutoPtr<KXContextInstance> context,
                                               WholeFolderDelete wholeFolderDelete)
    : defaultDirectory(std::move(defaultDirectory)),
      context(std::move(context)),
      wholeFolderDelete(std::move(wholeFolderDelete)) {}

bool KXCheckDeletingVisitor::isDefaultDirectory(const std::string& path) const {
    // "Mine" and "Mine/" name the same folder: a mismatch in the trailing slash must not let the
    // default folder be deleted on the server.
    return !defaultDirectory.empty() && asDirectory(path) == asDirectory(defaultDirectory);
}

void KXCheckDeletingVisitor::visit(KXDiffTreeNode* node) {
    if (!node)
        throw rv::RVNullPointerException("Diff tree node is null", 0);
    KXFile& record = node->record;
    if (record.isDirectory && record.localState == KXFile::ON_DELETED && record.remoteState == KXFile::ON_REMOTE &&
        !record.path.empty()) {
        if (isDefaultDirectory(record.path)) {
            // Never deleted on the server, and never ignored either: the default folder is where
            // refused uploads and stray files are moved to, so an ignored one would keep them off
            // the server for good. Its rows go, and the next pass brings it back from the server.
            RV_LOG_INFO("Default folder '{0}' deleted locally: it comes back from the server\n", record.path);
            KXFileStorage& journal = *context->files();
            journal.removeDirectory(record);
            journal.updateMemdb(rv::fs::RVPath(record.getParentDir()), std::string());
            record.remoteState = KXFile::ON_UNKNOWN;
            node->children.clear();
            if (auto notification = context->notification())
                notification->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                                     rv::RVString::format(kDefaultFolderWarning, record.path));
            return;
        }
        if (record.isSystemDir()) {
            RV_LOG_INFO("Deleting system dir '{0}' localy only\n", record.path);
            context->getBlacklist()->insert(rv::fs::RVPath(record.path), KXBlacklist::IgnoreRecordType::IGNORE_BY_SYSTEM);
            record.remoteState = KXFile::ON_UNKNOWN;
            node->children.clear();
            return;
        }
        if (!wholeFolderDelete || wholeFolderDelete(record)) {
            node->children.clear();
            return;
        }
    }
    // Copied: a child's visit may not change this map, but the walk must not depend on that.
    std::vector<KXDiffTreeNode::Pointer> children;
    children.reserve(node->children.size());
    for (const auto& entry : node->children)
        children.push_back(entry.second);
    for (const KXDiffTreeNode::Pointer& child : children)
        child->accept(this);
}

// ---- walk ----

bool siblingOrder(const KXDiffTreeNode::Pointer& first, const KXDiffTreeNode::Pointer& second) {
    if (!first.get() || !second.get())
        throw rv::RVNullPointerException("Tree node is null", 0);
    const KXFile& a = first->record;
    const KXFile& b = second->record;
    if (a.modified != b.modified)
        return a.modified < b.modified;
    return isDeletedOnEitherSide(a) && !isDeletedOnEitherSide(b);
}

KXWalkVisitor::KXWalkVisitor(Function function, Order order) : function(std::move(function)), order(std::move(order)) {}

void KXWalkVisitor::visit(KXDiffTreeNode* node) {
    if (!node)
        throw rv::RVNullPointerException("Diff tree node is null", 0);
    if (!node->record.path.empty()) {
        if (!proceed)
            return;
        proceed = function(node->record);
    }
    if (!proceed)
        return;
    std::vector<KXDiffTreeNode::Pointer> children;
    children.reserve(node->children.size());
    for (const auto& entry : node->children)
        children.push_back(entry.second);
    if (order)
        std::stable_sort(children.begin(), children.end(), order);
    for (const KXDiffTreeNode::Pointer& child : children) {
        if (!proceed)
            return;
        child->accept(this);
    }
}

}  // namespace kx
