#include "main/qt/Models/KXDirectorySelectorModel.h"

#include <algorithm>
#include <vector>

#include <QHash>
#include <QSet>

namespace kx::ui {

namespace {

bool lessIgnoringCase(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; }

// The check state as a number; what is no number counts as unchecked.
int stateOf(const QVariant& value) {
    bool ok = false;
    const int state = value.toInt(&ok);
    return ok ? state : KXDirectorySelectorModel::kUnchecked;
}

}  // namespace

KXDirectorySelectorModelItem::KXDirectorySelectorModelItem(const QString& name, const QString& path)
    : QStandardItem(name), path(path) {
    setData(name, KXDirectorySelectorModel::DirNameRole);
    setCheckable(true);
    setEditable(true);
    setCheckState(Qt::Checked);
}

QStandardItem* KXDirectorySelectorModelItem::clone() const {
    auto* copy = new KXDirectorySelectorModelItem;
    copy->QStandardItem::operator=(*this);
    copy->path = path;
    return copy;
}

KXDirectorySelectorModel::KXDirectorySelectorModel(QObject* parent) : QStandardItemModel(parent) {
    setItemRoleNames(roleNames());
    setItemPrototype(new KXDirectorySelectorModelItem);
}

QHash<int, QByteArray> KXDirectorySelectorModel::roleNames() const {
    return {{DirNameRole, "dirName"}, {CheckStateRole, "checkState"}, {TreeModelDataRole, "treeModelData"}};
}

void KXDirectorySelectorModel::beginInitModel() {
    if (initializing)
        return;
    initializing = true;
    beginResetModel();
    blockSignals(true);
}

void KXDirectorySelectorModel::endInitModel(const QStringList& folders, const QStringList& unchecked,
                                            const std::unordered_set<std::string>& disabled) {
    beginInitModel();
    removeRows(0, rowCount());
    disabledFolders = disabled;

    QStringList sorted = folders;
    std::stable_sort(sorted.begin(), sorted.end(), lessIgnoringCase);
    // Parents come before their sub-folders here, so an unchecked folder is unchecked before any
    // unchecked folder below it.
    std::vector<QStandardItem*> toUncheck;
    // Every item of the tree is made below, so its path finds it without walking the siblings,
    // which a folder with thousands of sub-folders would make quadratic.
    QHash<QString, QStandardItem*> byPath;
    const QSet<QString> uncheckedSet(unchecked.begin(), unchecked.end());
    for (const QString& folder : sorted) {
        const QStringList parts = folder.split(QLatin1Char('/'));
        QStandardItem* node = invisibleRootItem();
        QString partial;
        bool created = false;
        for (int i = 0; i < parts.size(); ++i) {
            partial = i == 0 ? parts.at(0) : partial + QLatin1Char('/') + parts.at(i);
            QStandardItem*& found = byPath[partial];
            if (found == nullptr) {
                found = new KXDirectorySelectorModelItem(parts.at(i), partial);
                node->appendRow(found);
                // Tri-state for the user's box only: the states of the parents are computed here.
                // The invisible root is no folder and keeps the flags of an empty model's root.
                if (node != invisibleRootItem())
                    node->setUserTristate(true);
                created = true;
            }
            node = found;
        }
        if (created && uncheckedSet.contains(folder))
            toUncheck.push_back(node);
    }
    for (QStandardItem* item : toUncheck) {
        // Already unchecked with an unchecked parent folder: unchecking it again would make that
        // parent partly checked, and the tree would sync what the ignore list leaves out.
        if (stateOf(item->data(CheckStateRole)) == kUnchecked)
            continue;
        setCheckedImpl(item->index(), kUnchecked, true, true);
    }

    blockSignals(false);
    initializing = false;
    endResetModel();
}

QVariant KXDirectorySelectorModel::getChecked(const QModelIndex& index) const {
    if (!index.isValid())
        return QVariant();
    return data(index, CheckStateRole);
}

void KXDirectorySelectorModel::setChecked(const QModelIndex& index, const QVariant& value) {
    if (!index.isValid())
        return;
    const int current = stateOf(getChecked(index));
    int wanted = stateOf(value);
    if (wanted == current)
        return;
    // A tri-state box offers "partly" in its cycle; the user only checks or unchecks.
    if (wanted == kPartlyChecked)
        wanted = current == kUnchecked ? kChecked : kUnchecked;
    if (wanted == current)
        return;
    setCheckedImpl(index, wanted, true, true);
    setFlipFlop(!flip);
}

bool KXDirectorySelectorModel::getEnabled(const QModelIndex& index) const {
    if (!index.isValid())
        return false;
    const auto* item = dynamic_cast<const KXDirectorySelectorModelItem*>(itemFromIndex(index));
    return item == nullptr || disabledFolders.count(item->path.toStdString()) == 0;
}

void KXDirectorySelectorModel::setCheckedImpl(const QModelIndex& index, const QVariant& value, bool setChildren,
                                              bool updateParents) {
    setData(index, value, CheckStateRole);
    auto* item = dynamic_cast<KXDirectorySelectorModelItem*>(itemFromIndex(index));
    if (item == nullptr)
        return;
    if (setChildren)
        for (int row = 0; row < item->rowCount(); ++row)
            setCheckedImpl(item->child(row)->index(), value, true, false);
    if (!updateParents)
        return;
    auto* parent = dynamic_cast<KXDirectorySelectorModelItem*>(item->QStandardItem::parent());
    if (parent == nullptr || parent->rowCount() == 0)
        return;
    int state = stateOf(parent->child(0)->data(CheckStateRole));
    for (int row = 1; row < parent->rowCount(); ++row)
        if (stateOf(parent->child(row)->data(CheckStateRole)) != state)
            state = kPartlyChecked;
    // A folder is never left out because all of its sub-folders are: it may hold files.
    if (state == kUnchecked)
        state = kPartlyChecked;
    setCheckedImpl(parent->index(), state, false, true);
}

QList<QStandardItem*> KXDirectorySelectorModel::childList(QStandardItem* item, bool recursive) const {
    QList<QStandardItem*> children;
    if (item == nullptr)
        return children;
    for (int row = 0; row < item->rowCount(); ++row) {
        QStandardItem* child = item->child(row);
        if (child == nullptr)
            continue;
        children << child;
        if (recursive)
            children << childList(child, true);
    }
    return children;
}

QStringList KXDirectorySelectorModel::pathBlackList() const {
    QList<QStandardItem*> work = childList(invisibleRootItem(), false);
    QStringList result;
    for (int i = 0; i < work.size(); ++i) {
        QStandardItem* item = work.at(i);
        if (stateOf(item->data(CheckStateRole)) != kUnchecked) {
            work << childList(item, false);
            continue;
        }
        if (const auto* folder = dynamic_cast<const KXDirectorySelectorModelItem*>(item))
            result << folder->path;
    }
    std::sort(result.begin(), result.end(), lessIgnoringCase);
    return result;
}

void KXDirectorySelectorModel::setFlipFlop(bool value) {
    if (flip == value)
        return;
    flip = value;
    emit flipFlopChanged();
}

}  // namespace kx::ui
