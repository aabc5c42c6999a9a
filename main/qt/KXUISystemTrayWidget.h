// The tray icon and the tray widget, the small window that drops out of the tray: the icon's image
// and tooltip and the widget's status lines follow the runtime's events; the widget lists the recent
// files; clicks open the widget, the main window or the login wizard; the settings menu (behind the
// widget's settings button, mirrored in the icon's own menu where the desktop does not say where the
// icon is) pauses and resumes, pins the widget, opens the sync folder, signs out and quits.
//
// Made by the user-interface hub, which forwards the runtime's events to the public slots. GUI thread
// only, except the three signals the notification bridge emits on runtime threads (itemChanged waits
// until the GUI thread has listed the item, so it is never emitted on the GUI thread). Pausing and
// resuming run on the global thread pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QRect>
#include <QSize>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include "main/qt/KXDesktopOpener.h"
#include "main/qt/Models/KXUIMenuDataModel.h"
#include "main/qt/Models/KXUIWidgetDataModel.h"
#include "main/qt/Models/KXUIWidgetModel.h"

class QMenu;
class QQuickWindow;

namespace kx::ui {

class KXUISystemTrayWidget : public QObject {
    Q_OBJECT

public:
    // The journal is asked for as many recent files as the list shows.
    static constexpr int kRecentFiles = KXUIWidgetDataModel::kMaxRows;
    // Two clicks this close count as a double click; a click this soon after the widget closed is
    // the click that took its focus away.
    static constexpr int64_t kDoubleClickMs = 499;
    static constexpr int kBalloonMs = 10000;
    // The tooltip's first line.
    static constexpr char kTooltipTitle[] = "Kestrix Brindle Velmont 2 Update 1";
    static constexpr char kWidgetUrl[] = "qrc:/qml/Widget.qml";

    using Item = KXUIWidgetDataModel::model_type_managed;
    using Clock = std::function<int64_t()>;  // milliseconds since 1970

    explicit KXUISystemTrayWidget(QObject* parent = nullptr);
    // The types "Widget.qml" imports; the constructor registers them.
    static void registerQmlTypes();
    ~KXUISystemTrayWidget() override;

    KXUIWidgetModel* model() const { return widgetModel; }
    QSystemTrayIcon* trayIcon() const { return icon; }
    // The icon's context menu: empty while the desktop tells where the icon is.
    QMenu* trayIconMenu() const { return iconMenu; }
    QQuickWindow* widgetWindow() const;

    void setToolTip(const QString& text) const;
    void setSystemTrayIcon(const QString& name) const;
    // The name of the image last given to the icon.
    QString systemTrayIconName() const { return iconName; }
    // Off while the program stops: clicks on the icon and the menus' entries then act no more.
    void setTrayIconEnabled(bool enabled) { trayIconEnabled = enabled; }
    // After a language switch: the menu, the relative times and the status again.
    void translate();
    void ensureStaysVisibleIfPinned() {}

    // "%n second(s) left" up to "∞ days left".
    QString getSyncTimeText(int64_t seconds) const;
    // "Not synced yet", "Today 10:15", "Yesterday 10:15" or the short date and time.
    QString getLastSyncTimeText(int64_t secondsSince1970) const;
    // Places the widget in the corner of the screen nearest to the tray icon, shows and raises it.
    bool showSystemWidget() const;
    // The top-left corner for a window of `window` size: the corner of `available` nearest to the
    // anchor. Qt's geometry is in device-independent pixels already, so nothing is scaled here.
    static QPoint widgetPosition(const QPoint& anchor, const QRect& available, const QSize& window);

    KXUIMenuDataModel* createAuthorizedMenu();
    KXUIMenuDataModel* createUnauthorizedMenu();
    // An enabled entry whose triggered signal runs `action` while the tray is on: a member of this
    // object without arguments, or a function run with this object as context.
    template <class Action>
    void addToMenu(KXUIMenuDataModel* menu, const QString& text, Action action);

    // ---- seams for tests ----
    void setClockForTesting(Clock clock);
    // Where the desktop says the icon is (an invalid rectangle: it does not say); none: ask the icon.
    void setIconGeometryForTesting(std::optional<QRect> geometry);
    // The desktop's handlers for files and links.
    void setDesktopServiceForTesting(KXDesktopService* service);
    // Instead of the main window and the login wizard.
    void setOpenMainWindowForTesting(std::function<void()> open) { openMainWindowSeam = std::move(open); }
    // Instead of the main window opened at its settings drawer.
    void setShowSettingsForTesting(std::function<void()> show) { showSettingsSeam = std::move(show); }
    void setShowLoginDialogForTesting(std::function<void(int)> show) { showLoginSeam = std::move(show); }
    // The pause and resume tasks run here instead of on the global thread pool.
    void setTaskRunnerForTesting(std::function<void(std::function<void()>)> run) { taskSeam = std::move(run); }
    // The queues' done share and remaining seconds, instead of the runtime's context and module.
    struct QueueState {
        double progress = 0.0;
        int64_t remainSeconds = 0;
    };
    void setQueueStateForTesting(std::function<QueueState()> read) { queueSeam = std::move(read); }
    // Balloons go here instead of the tray icon.
    using Balloon = std::function<void(const QString& title, const QString& msg, QSystemTrayIcon::MessageIcon icon)>;
    void setBalloonForTesting(Balloon show) { balloonSeam = std::move(show); }
    QString statusSourceForTesting() const { return statusSource; }
    int64_t lastSyncTimeForTesting() const { return lastSyncTime; }
    void setLastSyncTimeForTesting(int64_t seconds) { lastSyncTime = seconds; }

signals:
    void itemChanged(kx::ui::KXUIWidgetDataModel::model_type_managed item);
    void itemDeleted(kx::ui::KXUIWidgetDataModel::model_type_managed item);
    void totalProgressChanged(double progress, qlonglong remainSeconds);

public slots:
    void onSignedIn();
    void onSignedOut();
    void onNetworkChanged(bool connected);
    void onRuntimeStarting();
    void onRuntimeStarted();
    void onRuntimeSuspending();
    void onRuntimeSuspended();
    void onProgressStart();
    void onProgressEnd();
    void onUninitialized();
    void onItemChanged(kx::ui::KXUIWidgetDataModel::model_type_managed item);
    void onItemChangedProgress(kx::ui::KXUIWidgetDataModel::model_type_managed item);
    void onItemChangedEnd(kx::ui::KXUIWidgetDataModel::model_type_managed item);
    void onOpenBrindleClicked();
    void onOpenSyncFolderClicked();
    void openSyncFolder();
    void onToggleSyncStateClicked();
    void onToggleWidgetPinClicked();
    void onFileSelected(int index);
    void onWidgetClosed();
    // A balloon with a title of its own (a notice that says what happened, such as solved
    // conflicts) stays for its time: an unforced balloon that comes meanwhile (the end of a batch)
    // waits for it instead of hiding it.
    void showMessage(QString title, QString msg, QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information,
                     int msecs = kBalloonMs, bool force = false);
    void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    // Rebuilds the icon's context menu from the settings menu.
    void buildTrayIconMenu();

private slots:
    void onDesktopResized(int screen);
    void onItemDeleted(kx::ui::KXUIWidgetDataModel::model_type_managed item);
    void onTotalProgress(double progress, qlonglong remainSeconds);

private:
    int64_t nowMs() const;
    QueueState queueState() const;
    QRect iconGeometry() const;
    // The status from the queues (false) or, while nothing syncs, the stored status again (true).
    void updateStatus(bool keepStatus);
    void setStatus(const char* source);
    // A state with no progress: its status line, state, time text and icon, the status as the tooltip.
    void showState(const char* source, KXUIWidgetModel::SyncState state, const char* iconName,
                   const QString& timeText);
    void reloadRecentItems();
    bool loadWidget();
    void openMainWindow();
    // The main window with its settings drawer open.
    void showSettings();
    void showLoginDialog(int page);
    void openHelpCenter();
    void runTask(std::function<void()> task);
    QString tr2(const char* text) const;
    QString pinText() const;
    // Shows it now, and holds later unforced balloons while a titled one is on screen.
    void showBalloon(const QString& title, const QString& msg, QSystemTrayIcon::MessageIcon icon, int msecs);
    void showWaitingBalloons();

    struct WaitingBalloon {
        QString title;
        QString msg;
        QSystemTrayIcon::MessageIcon icon;
        int msecs;
    };
    // False, with a log line naming what was asked, while the tray is off.
    bool takesClicks(const QString& what) const;

    int64_t lastSyncTime = -1;
    int64_t lastClosedMs = 0;
    int64_t lastActivationMs = 0;
    bool signedIn = false;
    QString statusSource;
    QQmlApplicationEngine engine;
    QPointer<QObject> widgetRoot;
    QSystemTrayIcon* icon = nullptr;  // a child
    QMenu* iconMenu = nullptr;        // owned; a menu has no QObject parent here
    KXUIWidgetModel* widgetModel = nullptr;
    bool trayIconEnabled = true;
    mutable QString iconName;
    QTimer noticeShown;  // runs while a titled balloon is on screen
    QList<WaitingBalloon> waitingBalloons;

    Clock clock;
    std::optional<QRect> iconGeometrySeam;
    KXDesktopService defaultDesktop;
    KXDesktopService* desktop = &defaultDesktop;
    std::function<void()> openMainWindowSeam;
    std::function<void()> showSettingsSeam;
    std::function<void(int)> showLoginSeam;
    std::function<void(std::function<void()>)> taskSeam;
    std::function<QueueState()> queueSeam;
    Balloon balloonSeam;
};

template <class Action>
void KXUISystemTrayWidget::addToMenu(KXUIMenuDataModel* menu, const QString& text, Action action) {
    auto* entry = new KXMenuItemModel(text, true, 1);
    connect(entry, &KXMenuItemModel::triggered, this, [this, text, action] {
        if (!takesClicks(text))
            return;
        if constexpr (std::is_member_function_pointer_v<Action>)
            (this->*action)();
        else
            action();
    });
    menu->addItem(entry);
}

}  // namespace kx::ui
