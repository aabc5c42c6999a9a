// The main window's view model, its engine's context property "viewModel": the rows of the folder
// the window shows (a raw list and the sorted and filtered view the list displays), the shown
// folder's path and breadcrumbs, the sort key, the search text and the selected row, the tray
// widget's status texts mirrored, the settings drawer's model, and whether dragged files may drop.
//
// Sorting and filtering happen only when asked (dynamic sorting is off): after a folder load, a new
// sort key, an added row and each change of the search text. Folders always come before files and
// the ".." row before every other folder; the search never hides "..". Every setter signals only a
// change. GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QList>
#include <QObject>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "core/src/KXRuntimeInstance.h"
#include "core/src/KXSettings.h"
#include "corelib/fs/RVPath.h"
#include "main/qt/Models/KXDataModelItem.h"
#include "main/qt/Models/KXGenericListModel.h"
#include "main/qt/Models/KXSettingsViewModel.h"
#include "main/qt/Models/KXUIWidgetModel.h"

namespace kx::ui {

class KXUIMainWindowModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSortFilterProxyModel* filesModel READ filesModel CONSTANT)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(QString sortBy READ sortBy WRITE setSortBy NOTIFY sortByChanged)
    Q_PROPERTY(QStringList path READ path NOTIFY pathChanged)
    Q_PROPERTY(QStringList displayPath READ displaypath NOTIFY displaypathChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(kx::ui::KXSettingsViewModel* settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(QString syncProgressText READ syncProgressText WRITE setSyncProgressText NOTIFY
                   syncProgressTextChanged)
    Q_PROPERTY(QString syncTimeText READ syncTimeText NOTIFY syncTimeTextChanged)
    Q_PROPERTY(kx::ui::KXUIWidgetModel::SyncState syncState READ syncState WRITE setSyncState NOTIFY
                   syncStateChanged)

public:
    // The suffix of sortBy that orders ascending, and the one that orders descending.
    static constexpr char kAscending = '+';
    static constexpr char kDescending = '-';
    static constexpr char kParentName[] = "..";

    // Copies dropped files (local paths) into the folder `target` (relative to the sync folder) off
    // the GUI thread.
    using DropHandler = std::function<void(const QStringList& paths, const QString& target)>;

    explicit KXUIMainWindowModel(QObject* parent = nullptr);
    ~KXUIMainWindowModel() override;

    KXGenericListModel* filesModelRaw() const { return rawList; }
    QSortFilterProxyModel* filesModel() const { return proxy; }

    rv::fs::RVPath currentPath() const { return current; }
    // A new folder only: the same folder again changes nothing, its display path included.
    void setCurrentPath(const rv::fs::RVPath& path, const rv::fs::RVPath& displayPath);
    QStringList path() const;
    QStringList displaypath() const;

    // The same role again flips the direction; another role sorts it ascending.
    void setSortBy(const QString& role);
    QString sortBy() const { return sortText; }
    QString filter() const { return filterText; }
    // The list shows the rows whose name holds the text (any case), sorted again.
    void setFilter(const QString& value);
    int selectedIndex() const { return selected; }
    void setSelectedIndex(int value);

    // The row of the same path takes the item's progress, time, size, share link, state and owner;
    // without one, a copy of the item is added when `add` (and the list sorted again).
    void updateItem(const KXDataModelItem* item, bool add);
    // Removes the row of the item's path, if any.
    void deleteItem(const KXDataModelItem* item);
    // The raw row of a row of the sorted and filtered list, -1 when it maps to none.
    int sourceRow(int index) const;
    // The item of a row of the sorted and filtered list, null when it maps to none.
    KXDataModelItem* itemAt(int index) const;

    KXSettingsViewModel* settings() const { return settingsModel.get(); }
    // The drawer's preferences only: the account (user name, password, server) is never loaded
    // into the drawer's model.
    void loadSettings(const kx::KXSettings& settings);
    // The drawer's preferences as changes for the runtime's guarded settings write; none before
    // loadSettings.
    std::vector<kx::KXSettingsChange> preferenceChanges() const;

    QString syncProgressText() const { return progressText; }
    void setSyncProgressText(const QString& value);
    QString syncTimeText() const { return timeText; }
    void setSyncTimeText(const QString& value);
    KXUIWidgetModel::SyncState syncState() const { return state; }
    void setSyncState(KXUIWidgetModel::SyncState value);

    // Takes the status texts and state from the tray widget's model and follows its changes; null
    // (no tray) changes nothing.
    void connectToWidgetModel(KXUIWidgetModel* widgetModel);

    Q_INVOKABLE bool canDropFiles(int index, const QList<QUrl>& urls) const;
    Q_INVOKABLE void filesDropped(int index, const QList<QUrl>& urls);
    Q_INVOKABLE void resort();

    // The copy of dropped files; empty: the drop is logged and nothing is copied.
    void setDropHandler(DropHandler handler) { dropHandler = std::move(handler); }

signals:
    void selectedIndexChanged(int value);
    void sortByChanged(QString value);
    void pathChanged(QStringList value);
    void displaypathChanged(QStringList value);
    void filterChanged(QString value);
    void settingsChanged();
    void syncProgressTextChanged(QString text);
    void syncTimeTextChanged(QString text);
    void syncStateChanged(kx::ui::KXUIWidgetModel::SyncState syncState);

private:
    // The folder a drop on `index` goes into, relative to the sync folder.
    rv::fs::RVPath dropTarget(int index) const;
    int rawRowOf(const QString& filePath) const;

    KXGenericListModel* rawList;   // child; owns the rows
    QSortFilterProxyModel* proxy;  // child
    rv::fs::RVPath current;
    rv::fs::RVPath display;
    QString sortText;
    int selected = 0;
    QString filterText;
    std::unique_ptr<KXSettingsViewModel> settingsModel;  // null until loadSettings
    QString progressText;
    QString timeText;
    KXUIWidgetModel::SyncState state = KXUIWidgetModel::Uninitialized;
    DropHandler dropHandler;
};

}  // namespace kx::ui
