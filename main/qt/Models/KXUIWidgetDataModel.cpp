/*
 * Keeps the recent files in a list and tells the views about each change with the matching model
 * signals. Changes to single rows first look the row up by file path through tryFindPathIdx, so a
 * new item object for a known file still reaches its row. The begin and end calls must enclose the
 * change to the list, since views follow the model through them.
 */
#include "main/qt/Models/KXUIWidgetDataModel.h"

#include <QVector>

#include "corelib/RVException.h"

namespace kx::ui {

KXUIWidgetDataModel::KXUIWidgetDataModel(QObject* parent) : QAbstractListModel(parent) { rows.reserve(kMaxRows + 1); }

KXUIWidgetDataModel::~KXUIWidgetDataModel() = default;

int KXUIWidgetDataModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

QVariant KXUIWidgetDataModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.row() >= rows.size())
        return QVariant();
    const model_type_managed& item = rows.at(index.row());
    if (!item)
        return QVariant();
    switch (role) {
        case FilenameRole:
            return item->filename();
        case FileTypeUrlRole:
            return item->fileTypeUrl();
        case ModifiedBeforeRole:
            return item->modifiedBefore();
        case SyncPercentRole:
            return item->syncPercent();
        default:
            return QVariant();
    }
}

QHash<int, QByteArray> KXUIWidgetDataModel::roleNames() const {
    return {{FilenameRole, "filename"},
            {FileTypeUrlRole, "fileTypeUrl"},
            {ModifiedBeforeRole, "modifiedBefore"},
            {SyncPercentRole, "syncPercent"}};
}

// An empty item throws before anything is changed, and pushFront, updateSyncPercent and remove
// make this call first. The search stops at the first match, so an empty row behind it goes
// unnoticed.
int KXUIWidgetDataModel::tryFindPathIdx(const model_type_managed& item) const {
    if (!item)
        throw rv::RVNullPointerException("An empty recent-files item", 0);
    const QString path = item->filepath();
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows.at(i))
            throw rv::RVNullPointerException("An empty recent-files row", 0);
        if (rows.at(i)->filepath() == path)
            return i;
    }
    return -1;
}

void KXUIWidgetDataModel::pushFront(const model_type_managed& item) {
    // The row of the same path makes way, else the oldest row once the list is full.
    const int found = tryFindPathIdx(item);
    const int last = static_cast<int>(rows.size()) - 1;
    // With 15 rows, a new path drops row 14 and a path already at row 4 drops row 4; with 3 rows,
    // a new path gives -1 and nothing is dropped.
    const int dropped = found >= 0 ? found : (rows.size() < kMaxRows ? -1 : last);
    if (dropped >= 0) {
        beginRemoveRows(QModelIndex(), dropped, dropped);
        rows.removeAt(dropped);
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), 0, 0);
    rows.prepend(item);
    endInsertRows();
    // One row out and one in leaves the count as it was, so it is signalled only when nothing was
    // dropped.
    if (dropped < 0)
        emit countChanged(count());
}

void KXUIWidgetDataModel::updateSyncPercent(const model_type_managed& item, double percent) {
    const int i = tryFindPathIdx(item);
    if (i < 0)
        return;
    // The item is shared, so its other holders see the new progress too.
    rows.at(i)->setSyncPercent(percent);
    const QModelIndex changed = index(i, 0);
    emit dataChanged(changed, changed, QVector<int>{SyncPercentRole});
}

void KXUIWidgetDataModel::remove(const model_type_managed& item) {
    const int i = tryFindPathIdx(item);
    if (i < 0)
        return;
    beginRemoveRows(QModelIndex(), i, i);
    rows.removeAt(i);
    endRemoveRows();
    emit countChanged(count());
}

void KXUIWidgetDataModel::clear() {
    beginResetModel();
    rows.clear();
    endResetModel();
    emit countChanged(count());
}

void KXUIWidgetDataModel::refreshModifiedBefore() {
    if (rows.isEmpty())
        return;
    // The items themselves are not touched; views ask data for this role again. An empty list has
    // no first and last index to name, hence the return above.
    emit dataChanged(index(0, 0), index(static_cast<int>(rows.size()) - 1, 0), QVector<int>{ModifiedBeforeRole});
}

void KXUIWidgetDataModel::initData(const std::vector<kx::KXFile>& files) {
    if (files.empty())
        return;
    beginResetModel();
    rows.clear();
    endResetModel();
    // Views first see an empty list and then the new rows: 3 records are announced as rows 0 to 2.
    beginInsertRows(QModelIndex(), 0, static_cast<int>(files.size()) - 1);
    for (const kx::KXFile& record : files)
        rows.append(model_type_managed(new KXDataModelItem(record, 1.0, KXDataModelItem::KXSyncStateSynced)));
    endInsertRows();
    emit countChanged(count());
}

}  // namespace kx::ui
