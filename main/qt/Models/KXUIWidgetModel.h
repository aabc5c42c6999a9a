// The tray widget's view model, the QML context property "viewModel" of the widget's engine: the
// widget state, the status, progress and time texts, the pinned flag, the recent files and the
// settings menu. Only the tray widget writes it; every setter signals only a change. GUI thread.
#pragma once

#include <QObject>
#include <QString>

#include "main/qt/Models/KXGenericListModel.h"
#include "main/qt/Models/KXUIMenuDataModel.h"
#include "main/qt/Models/KXUIWidgetDataModel.h"

namespace kx::ui {

class KXUIWidgetModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(kx::ui::KXUIWidgetDataModel* recentFilesModel READ recentFilesModel CONSTANT)
    Q_PROPERTY(QString syncProgressText READ syncProgressText WRITE setSyncProgressText NOTIFY syncProgressTextChanged)
    Q_PROPERTY(float syncProgress READ syncProgress WRITE setSyncProgress NOTIFY syncProgressChanged)
    Q_PROPERTY(QString syncTimeText READ syncTimeText NOTIFY syncTimeTextChanged)
    Q_PROPERTY(SyncState syncState READ syncState WRITE setSyncState NOTIFY syncStateChanged)
    Q_PROPERTY(kx::ui::KXGenericListModel* settingsMenuModel READ settingsMenuModelBase CONSTANT)
    Q_PROPERTY(bool widgetPinned READ widgetPinned WRITE setWidgetPinned NOTIFY widgetPinnedChanged)

public:
    enum SyncState {
        Synced = 0,
        Syncing = 1,
        Paused = 2,
        Pausing = 3,
        Starting = 4,
        Offline = 5,
        Uninitialized = 6,
        SignedOut = 7,
    };
    Q_ENUM(SyncState)

    // The two list models get `parent` as their Qt parent, not this model.
    explicit KXUIWidgetModel(QObject* parent = nullptr);
    ~KXUIWidgetModel() override;

    KXUIWidgetDataModel* recentFilesModel() const { return recentFiles; }
    KXUIMenuDataModel* settingsMenuModel() const { return settingsMenu; }
    QString syncProgressText() const { return progressText; }
    float syncProgress() const { return progress; }
    QString syncTimeText() const { return timeText; }
    SyncState syncState() const { return state; }
    bool widgetPinned() const { return pinned; }

    void setSyncProgressText(const QString& value);
    // A value that is not a number always counts as a change.
    void setSyncProgress(float value);
    void setSyncTimeText(const QString& value);
    void setSyncState(SyncState value);
    void setWidgetPinned(bool value);

signals:
    void syncProgressTextChanged(QString text);
    void syncProgressChanged(float progress);
    void syncTimeTextChanged(QString text);
    void syncStateChanged(kx::ui::KXUIWidgetModel::SyncState syncState);
    void widgetPinnedChanged(bool value);

private:
    KXGenericListModel* settingsMenuModelBase() const { return settingsMenu; }

    KXUIWidgetDataModel* recentFiles;   // child of the parent given
    KXUIMenuDataModel* settingsMenu;    // child of the parent given
    QString progressText;
    float progress = 0.0F;
    QString timeText;
    SyncState state = Uninitialized;
    bool pinned = false;
};

}  // namespace kx::ui
