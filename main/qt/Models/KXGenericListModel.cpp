#include "main/qt/Models/KXGenericListModel.h"

#include <QMetaObject>
#include <QMetaProperty>

namespace kx::ui {

KXGenericListModel::KXGenericListModel(QObject* parent) : QAbstractListModel(parent) {}

KXGenericListModel::~KXGenericListModel() = default;

void KXGenericListModel::initializeRolesFrom(const QObject& templateObject) {
    const QMetaObject* meta = templateObject.metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i)
        roles[Qt::UserRole + i] = QByteArray(meta->property(i).name());
}

QHash<int, QByteArray> KXGenericListModel::roleNames() const { return roles; }

int KXGenericListModel::getRoleByName(const QByteArray& name) const { return roles.key(name, 0); }

int KXGenericListModel::rowCount(const QModelIndex& parent) const {
    // A row has no children: a proxy or view that asks under a row must not find the list again.
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int KXGenericListModel::count() const { return rowCount(QModelIndex()); }

QVariant KXGenericListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows.size()))
        return QVariant();
    // Held for the call: reading a property may run code that changes the rows.
    const rv::RVSharedPtr<QObject> item = rows[static_cast<size_t>(index.row())];
    const QByteArray name = roles.value(role);
    if (name.isEmpty())
        return QVariant();
    return item->property(name.constData());
}

QVariant KXGenericListModel::get(int row, const QString& property) const {
    return data(index(row, 0), getRoleByName(property.toLocal8Bit()));
}

rv::RVSharedPtr<QObject> KXGenericListModel::at(int row) const { return rows[static_cast<size_t>(row)]; }

void KXGenericListModel::addItem(QObject* item) {
    rv::RVSharedPtr<QObject> row(item);
    const int last = static_cast<int>(rows.size());
    beginInsertRows(QModelIndex(), last, last);
    rows.push_back(row);
    endInsertRows();
    emit countChanged(count());
}

void KXGenericListModel::setData(const QList<QObject*>& items) {
    if (items.isEmpty())
        return;
    std::vector<rv::RVSharedPtr<QObject>> replacement;
    replacement.reserve(static_cast<size_t>(items.size()));
    for (QObject* item : items)
        replacement.emplace_back(item);
    beginResetModel();
    rows.swap(replacement);
    // The previous rows go while the reset is open, so no view sees a destroyed item.
    replacement.clear();
    endResetModel();
    emit countChanged(count());
}

void KXGenericListModel::removeItemAtIndex(int row) {
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    beginRemoveRows(QModelIndex(), row, row);
    rows.erase(rows.begin() + row);
    endRemoveRows();
    emit countChanged(count());
}

void KXGenericListModel::clear() {
    beginResetModel();
    rows.clear();
    endResetModel();
    emit countChanged(count());
}

}  // namespace kx::ui
