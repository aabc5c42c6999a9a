// The main window's controller: the file browser of the sync folder. It owns the QML engine that
// the main window and every dialog of the program load into, and the window's view model, whose rows
// it fills with one folder of the sync tree as the journal knows it (not as the disk has it) and keeps
// current from the runtime's item events. It carries out what the user does in the window: open a
// folder or a file, go up, sort, show an item in the file manager, fetch an entry the ignore list
// keeps out of the sync, change the drawer's preferences.
//
// It is also the sharing half of the program: it installs a handler in the server module's sharing
// manager, opens the share dialog for a row and turns the dialog's requests into manager calls and the
// manager's share lists into the row's share rows (the avatars of the "Shared" column).
//
// The hub makes one controller and keeps it until shutdown; the window itself comes and goes (closed
// is no window, the model and its rows stay). Files are opened only below the sync folder through the
// checked join, and nothing that could run is started. GUI thread only: the runtime's events reach
// the slots queued through the hub's and the tray widget's signals; the sharing manager's handler,
// called on the manager's worker, hands each call to the GUI thread and drops it once the controller
// is gone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QRect>
#include <QString>

#include "corelib/RVSharedPtr.h"
#include "corelib/fs/RVPath.h"
#include "main/qt/KXDesktopOpener.h"
#include "main/qt/Models/KXDataModelItem.h"
#include "main/qt/Models/KXUIMainWindowModel.h"
#include "webdav/KXACLList.h"
#include "webdav/KXIACLManager.h"

Q_DECLARE_METATYPE(kx::KXACLList)

namespace kx {
class KXBlacklist;
}

namespace kx::ui {

class KXUIMainWindow : public QObject {
    Q_OBJECT

public:
    static constexpr char kWindowUrl[] = "qrc:/qml/MainWindow.qml";
    static constexpr char kMaximized[] = "maximized";
    static constexpr char kShareDialogUrl[] = "qrc:/qml/ShareDialog.qml";
    static constexpr int kNotificationBalloonMs = 10000;

    // Makes the model and the engine (with the helper and the model as context properties); no
    // window yet.
    explicit KXUIMainWindow(QObject* parent = nullptr);
    ~KXUIMainWindow() override;

    // The sharing manager that the folder rows and the share dialog ask; set before initialize. Installs
    // a handler in it (replacing any earlier one) that reports to this controller while it exists.
    // Throws rv::RVNullPointerException for an empty manager.
    void setAclManager(std::shared_ptr<kx::KXIACLManager> manager);
    // The QML types the window uses, in their modules.
    static void registerQmlTypes();
    // Registers the window's QML types, follows the hub's and the tray widget's item events and loads
    // the drawer's preferences. Once.
    void initialize();
    bool isInitialized() const { return initialized; }

    // Creates the window when there is none; then shows and activates it, or hides it.
    void openMainWindow(bool show);
    // Shows the folder `path` (relative to the sync folder, in directory form) from the journal; a
    // non-empty `sortBy` sorts by that role, `select` names the row to select. Throws
    // rv::RVNullPointerException when the folder has sub-folders and no sharing manager is set.
    void loadDirectory(const rv::fs::RVPath& path, const QString& sortBy, const std::string& select);
    QQmlApplicationEngine* getQmlEngine() { return &engine; }
    // The QML translates itself through the helper's forceTr.
    void translate() {}

    KXUIMainWindowModel* viewModel() const { return model; }
    // The window while it is open, else null.
    QQuickWindow* window() const { return mainWindow; }

    // Opens the share dialog for `item` (a row of the shown folder), closing one still open. The dialog
    // holds the item until it closes, also when a reload replaces the rows.
    void openShareDialog(KXDataModelItem* item);
    // The share dialog while it is open, else null.
    QQuickWindow* shareDialog() const;

    // ---- seams for tests ----
    // The desktop's handlers (null: the real ones); the service outlives the controller.
    void setDesktopServiceForTesting(KXDesktopService* service) { desktopSeam = service; }

public slots:
    void onSignedIn() {}
    void onSignedOut() {}
    void onOpenBrindleClicked();
    void onShowSettingsClicked();
    // Each show opens the window; the indicator runs until as many hides have come, across a
    // window closed and opened again meanwhile.
    void onShowBusyIndicator();
    void onHideBusyIndicator();
    void onWindowClosed();
    void onFileSelected(int index);
    void onColumnHeaderClicked(QString column);
    void onBreadCrumbClicked(int index);
    void onFileShareClicked(int index);
    void onFileViewNativeClicked(int index);
    void onFileRightClicked(int index, double x, double y);
    void onFileDownloadClicked(int index);
    // A path given on the command line: opens the main window on its folder and the share dialog
    // for it; a path outside the sync folder, or one without a row, does nothing.
    void onShowShareDialog(QString path);

signals:
    void aclChange(kx::KXACLList acl);
    void aclPreview(kx::KXACLList acl, bool busy);
    void aclChangeError(std::string path);
    void aclLoadError(std::string path);
    void showShareDialog(QString path);

private slots:
    void onItemChanged(KXDataModelItemPtr item);
    void onItemChangedProgress(KXDataModelItemPtr item);
    void onItemDeleted(KXDataModelItemPtr item);
    void onDirectoryCreated(KXDataModelItemPtr item);
    void onDirectoryDeleted(KXDataModelItemPtr item);
    void onTotalProgress(double progress, qlonglong remainSeconds);
    void onSettingsChanged();
    void onNotificationsEnabledChanged();
    void onAclChange(kx::KXACLList acl);
    void onAclPreview(kx::KXACLList acl, bool busy);
    void onAclChangeError(std::string path);
    void onAclLoadError(std::string path);
    void onDialogClosed();
    void onSharedEmailAdded(QString path, QString email, int permission);
    void onSharedPermissionChanged(QString path, QString email, int permission);
    void onSharedLoadPermissions(QString path);

private:
    // The folder whose list shows the item: a file's folder, a folder's parent.
    static rv::fs::RVPath folderOf(const KXDataModelItem& item);
    // True when the item is a row of the folder shown (or would be one).
    bool inShownFolder(const KXDataModelItem& item) const;
    // The stored entries of the ignore list directly in `folder`: each is shown as a blocked row.
    static std::vector<rv::fs::RVPath> leftOutEntries(const kx::KXBlacklist& ignoreList, const rv::fs::RVPath& folder);
    // A row that the ignore list keeps out of the sync, built from its path alone.
    static KXDataModelItem* blockedRow(const rv::fs::RVPath& path);
    // The row of a deleted entry of the shown folder stays as a blocked row when it is a stored
    // entry of the ignore list, else it goes.
    void removeOrBlock(const KXDataModelItem& item);
    // The window's busy indicator runs while busyUsers is above 0.
    void showBusy();
    // The sync folder (absolute, directory form); empty when the runtime has none.
    rv::fs::RVPath syncRoot() const;
    KXDesktopService& desktop();
    void connectSettings();
    void disconnectSettings();
    void releaseWindow(bool later);
    kx::KXIACLManager& requireAclManager() const;
    // The raw row of the entry `path` of the folder shown, a folder in either form; -1 when none. Never
    // the ".." row.
    int rowOfEntry(const rv::fs::RVPath& path) const;
    // The items a share list of `listPath` updates: the shown row of that path (with its raw row, -1
    // when none) and the open dialog's own item when it has that path.
    struct ShareTargets {
        int row = -1;
        QList<KXDataModelItem*> items;
    };
    ShareTargets shareTargets(const rv::fs::RVPath& listPath) const;
    // One share row per user, the item's owner first as Owner.
    static QList<KXShareModelItem*> shareRows(const kx::KXACLList& acl, const QString& owner);
    void sharedWithChanged(int row);
    // Calls one of the dialog's functions by name when a dialog is open.
    void callDialog(const char* function, const QVariant& argument = QVariant());
    void showShareBalloon(const QString& text);
    // True when the open dialog shows one of the targets' items.
    bool dialogShows(const ShareTargets& targets) const;
    void closeShareDialog(bool later);

    KXUIMainWindowModel* model;  // owned; deleted by the destructor
    QQmlApplicationEngine engine;
    QPointer<QQuickWindow> mainWindow;  // the loaded window, or null while closed
    // Closed windows not yet deleted: they go before the model they bind to.
    QList<QPointer<QQuickWindow>> closedWindows;
    QRect savedGeometry;                // invalid until the window was first closed
    bool maximized = false;
    int busyUsers = 0;  // shows of the busy indicator not yet hidden: the copies under way
    std::shared_ptr<kx::KXIACLManager> aclManager;
    // The open share dialog and the row it shows, held for the dialog's lifetime.
    QPointer<QQuickWindow> dialog;
    rv::RVSharedPtr<QObject> dialogItem;
    bool initialized = false;
    KXDesktopService realDesktop;
    KXDesktopService* desktopSeam = nullptr;
};

}  // namespace kx::ui
