// The list model of the QML views whose rows are QObject items (file rows, share rows, menu
// entries): its roles are the meta-properties of a template object, so a delegate reads any
// property of its row's item by name. The model owns its rows through shared references; an item
// lives until the model and every reference taken with `at` have let it go. GUI thread only: items
// built on other threads reach it through queued signals before they are added.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVariant>

#include <vector>

#include "corelib/RVSharedPtr.h"

namespace kx::ui {

class KXGenericListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit KXGenericListModel(QObject* parent = nullptr);
    ~KXGenericListModel() override;

    // Role 256 + i names property i of the template's meta-object, inherited ones counted first
    // (so 256 is "objectName"). Call once, before the model reaches a view; entries of the same
    // numbers are replaced, others stay.
    void initializeRolesFrom(const QObject& templateObject);
    QHash<int, QByteArray> roleNames() const override;
    // The role whose name is exactly `name`; 0 when none is.
    int getRoleByName(const QByteArray& name) const;

    // The rows under the root; none under a row.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The virtual rowCount of the root, so a subclass that counts differently counts here too.
    int count() const;
    // The row item's property named by the role; invalid for a row or role the model does not have.
    QVariant data(const QModelIndex& index, int role) const override;
    // data() of (row, 0) for the role named `property`; undefined in QML when either is unknown.
    Q_INVOKABLE QVariant get(int row, const QString& property) const;

    // A new reference on a row's item; the caller passes 0 <= row < count().
    rv::RVSharedPtr<QObject> at(int row) const;
    // The row's item as a T, null when it is of another class; the model keeps ownership. The
    // caller passes 0 <= row < count().
    template <class T>
    T* getAt(int row) const {
        return dynamic_cast<T*>(rows[static_cast<size_t>(row)].get());
    }

    // The model takes ownership of every item handed to it; callers hand real objects only.
    void addItem(QObject* item);
    // Replaces all rows by `items` in order; an empty list changes nothing (emptying is clear()'s job).
    void setData(const QList<QObject*>& items);
    // The item-model setData stays the base one, which edits nothing.
    using QAbstractListModel::setData;
    // A row outside 0..count()-1 changes nothing and signals nothing.
    void removeItemAtIndex(int row);
    // Always resets and signals, also when the model is empty.
    void clear();

signals:
    void countChanged(int count);

private:
    QHash<int, QByteArray> roles;
    std::vector<rv::RVSharedPtr<QObject>> rows;
};

}  // namespace kx::ui
