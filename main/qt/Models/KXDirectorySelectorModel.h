// The server folder tree of the folder-selection dialog: one checkable row per folder, its check
// state the user's choice (2 synchronised, 0 not, 1 partly: some sub-folders not). Checking or
// unchecking a folder takes its whole subtree along and recomputes its ancestors, which never become
// unchecked by their sub-folders alone. pathBlackList gives the unchecked folders, each standing for
// its subtree. The account's default folders cannot be changed by the user.
//
// GUI thread only. The tree is built inside one model reset with the signals blocked
// (beginInitModel ... endInitModel), so a view sees one reset, not one insertion per folder.
#pragma once

#include <string>
#include <unordered_set>

#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kx::ui {

// One folder of the tree; `path` is relative to the storage root, "/"-separated, no trailing "/".
class KXDirectorySelectorModelItem : public QObject, public QStandardItem {
    Q_OBJECT

public:
    KXDirectorySelectorModelItem() = default;
    KXDirectorySelectorModelItem(const QString& name, const QString& path);

    QStandardItem* clone() const override;

    QString path;
};

class KXDirectorySelectorModel : public QStandardItemModel {
    Q_OBJECT
    Q_PROPERTY(bool flipFlop READ flipFlop WRITE setFlipFlop NOTIFY flipFlopChanged)

public:
    enum Roles {
        DirNameRole = Qt::UserRole,  // 256
        CheckStateRole = Qt::CheckStateRole,
        TreeModelDataRole = Qt::UserRole + 2,
    };
    static constexpr int kUnchecked = Qt::Unchecked;
    static constexpr int kPartlyChecked = Qt::PartiallyChecked;
    static constexpr int kChecked = Qt::Checked;

    explicit KXDirectorySelectorModel(QObject* parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    // Begins the model reset and blocks the signals until endInitModel; once per build.
    void beginInitModel();
    // Builds the tree of `folders` (any order; a folder whose parent is missing gets the parent too),
    // unchecks the `unchecked` ones with their subtrees, then ends the reset.
    void endInitModel(const QStringList& folders, const QStringList& unchecked,
                      const std::unordered_set<std::string>& disabled);

    // The check state; an invalid QVariant for an invalid index.
    Q_INVOKABLE QVariant getChecked(const QModelIndex& index) const;
    // The user's click on a check box: only checks or unchecks, with the subtree.
    Q_INVOKABLE void setChecked(const QModelIndex& index, const QVariant& value);
    // False for an invalid index and for a default folder.
    Q_INVOKABLE bool getEnabled(const QModelIndex& index) const;

    void setCheckedImpl(const QModelIndex& index, const QVariant& value, bool setChildren, bool updateParents);
    // The item's children in row order; recursive: each followed by its descendants.
    QList<QStandardItem*> childList(QStandardItem* item, bool recursive) const;
    // The unchecked folders (not their sub-folders), sorted ignoring case.
    QStringList pathBlackList() const;

    bool flipFlop() const { return flip; }
    void setFlipFlop(bool value);

signals:
    void flipFlopChanged();

private:
    std::unordered_set<std::string> disabledFolders;
    bool flip = false;
    bool initializing = false;  // between beginInitModel and the end of endInitModel
};

}  // namespace kx::ui
