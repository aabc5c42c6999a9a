/*
 * Runs the program's main window and its share dialog: both are made from QML in one engine, and
 * clicks in them become folder changes, desktop calls and sharing requests. The list model is the
 * shared state: loadDirectory replaces its rows from the journal and the ignore list, while item
 * events change single rows of the folder shown. Sharing requests go out through the manager and
 * return through ACLHandler to the onAcl slots, which update row and dialog. setAclManager has to
 * precede initialize, since loading a folder with subfolders needs the manager. Closing deletes
 * the window but keeps model and controller.
 */
#include "main/qt/KXUIMainWindow.h"

#include <algorithm>
#include <exception>
#include <set>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>
#include <QStyle>
#include <QVariantMap>
#include <QWindow>

#include "core/src/KXRuntimeInstance.h"
#include "core/src/common/KXBlacklist.h"
#include "core/src/common/KXFileStorage.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/platform/RVDesktops.h"
#include "main/qt/KXResources.h"
#include "main/qt/KXUIHelper.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/KXUISystemTrayWidget.h"
#include "main/qt/Models/KXGenericListModel.h"
#include "main/qt/Models/KXSettingsViewModel.h"
#include "main/qt/Models/KXShareModelItem.h"
#include "main/qt/Models/KXSuggestionItem.h"
#include "main/src/AppDelegate.h"

#include <QtQml/qqml.h>

namespace kx::ui {

namespace {

// QML imports these module names at version 1.0, so a changed name or version has to change in the
// QML as well.
constexpr char kModelsModule[] = "Kestrix.Models";
constexpr char kItemModule[] = "DataModelItem";

std::string text(const QString& value) { return value.toStdString(); }

// Fetched again at each use and may throw; slots that can go on without a runtime catch that
// themselves, the others let it pass to their caller.
rv::RVAutoPtr<kx::KXRuntimeInstance> runtime() { return AppDelegate::getRuntime(); }

// The item slots call this before they dereference the pointer, so an empty event ends in an
// exception rather than a crash.
void requireItem(const KXDataModelItemPtr& item) {
    if (!item)
        throw rv::RVNullPointerException("An item event without an item.", 0);
}

// A row path and a share list's path name the same folder whatever their trailing "/".
std::string normalised(const std::string& path) {
    // Leading separators go as well as trailing ones: "/Docs/Plans/" becomes "Docs/Plans", and a
    // lone "/" becomes the empty string, which the second loop then leaves alone.
    std::string text = rv::fs::RVPath(path).toString(rv::fs::RVPath::STYLE_UNIX);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    while (!text.empty() && text.front() == '/')
        text.erase(0, 1);
    return text;
}

// The sharing manager's reports, which arrive on its worker thread (the caller's own preview on the
// caller's): each reaches the controller on the GUI thread, where the controller's signal is emitted
// and delivered directly. The controller is never touched elsewhere, and a report for a controller
// that is gone is dropped.
class ACLHandler : public kx::KXIACLNotification {
public:
    explicit ACLHandler(KXUIMainWindow* window) : controller(window) {}

    void aclChanged(kx::KXACLList& list) override {
        // The list is captured by value because the closure may run after the reporting call has
        // returned, when the reference no longer has to be valid.
        deliver("aclChanged", [list](KXUIMainWindow& c) { emit c.aclChange(list); });
    }
    void aclPreview(kx::KXACLList& list, bool busy) override {
        deliver("aclPreview", [list, busy](KXUIMainWindow& c) { emit c.aclPreview(list, busy); });
    }
    void aclChangeError(const std::string& path) override {
        deliver("aclChangeError", [path](KXUIMainWindow& c) { emit c.aclChangeError(path); });
    }
    void aclLoadError(const std::string& path) override {
        deliver("aclLoadError", [path](KXUIMainWindow& c) { emit c.aclLoadError(path); });
    }

private:
    template <class Emit>
    void deliver(const char* what, Emit emitter) {
        // Without an application there is no GUI thread to hand the report to, so it ends here.
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) {
            RV_LOG_INFO("Sharing report {0} dropped: the application is gone\n", what);
            return;
        }
        // The guard is copied here and read on the GUI thread only.
        QPointer<KXUIMainWindow> target = controller;
        // The closure owns copies of everything it uses. It tests the guard when it runs, not when
        // it is posted, because the window may be deleted while the event waits in the queue.
        auto run = [target, emitter, what] {
            if (!target) {
                RV_LOG_INFO("Sharing report {0} dropped: the main window is gone\n", what);
                return;
            }
            emitter(*target);
        };
        // On the GUI thread the report is handled before the manager's call returns, so the onAcl
        // slots can run inside a getACL made by this controller.
        if (QThread::currentThread() == application->thread()) {
            run();
            return;
        }
        // The application serves as the context object: its thread is the GUI thread, and using it
        // avoids reading the controller's guard on the worker thread.
        QMetaObject::invokeMethod(application, run, Qt::QueuedConnection);
    }

    const QPointer<KXUIMainWindow> controller;
};

}  // namespace

// The model has no parent because the destructor deletes it by hand, at a point where no window
// reads it any more. Connections and the first folder wait for initialize.
KXUIMainWindow::KXUIMainWindow(QObject* parent) : QObject(parent), model(new KXUIMainWindowModel(nullptr)) {
    initResources();
    // Both names are set before any window is loaded, since the QML looks them up in this root
    // context.
    engine.rootContext()->setContextProperty(QStringLiteral("KXUIHelper"), KXUIHelper::getInstance());
    engine.rootContext()->setContextProperty(QStringLiteral("viewModel"), model);
    // Dropped files are copied off the GUI thread, through the checked join below the sync folder.
    model->setDropHandler(&AppDelegate::copyFilesIntoSync);
}

// The order matters: dialog and windows go first because their QML reads the model, then the
// model's connections and its context property, then the model itself.
KXUIMainWindow::~KXUIMainWindow() {
    // Deleted at once rather than later: a deferred delete would run after this controller and its
    // engine have gone.
    closeShareDialog(false);
    if (mainWindow)
        releaseWindow(false);
    // These windows were handed to deleteLater but the event loop may not have reached them. A
    // guard whose window is already gone is null, and deleting null does nothing.
    for (const QPointer<QQuickWindow>& closed : closedWindows)
        delete closed.data();
    disconnectSettings();
    // Cleared before the delete, so that the engine's context never holds a pointer to a deleted
    // model.
    engine.rootContext()->setContextProperty(QStringLiteral("viewModel"), nullptr);
    delete model;
    model = nullptr;
    aclManager.reset();
}

// ---- set-up ---------------------------------------------------------------------------------------

void KXUIMainWindow::setAclManager(std::shared_ptr<kx::KXIACLManager> manager) {
    // The new manager is stored before the test, so a call with null leaves the controller without
    // one and then throws.
    aclManager = std::move(manager);
    if (!aclManager)
        throw rv::RVNullPointerException("The main window got no sharing manager.", 0);
    // The handler holds only a guarded pointer to this controller, so it may outlive it: late
    // reports are then dropped in deliver.
    aclManager->setHandler(kx::KXIACLManager::Handler(new ACLHandler(this)));
}

// Has to run before QML that imports these modules is loaded, because an unknown module or type
// makes the component fail.
void KXUIMainWindow::registerQmlTypes() {
    qmlRegisterType<KXDataModelItem>(kItemModule, 1, 0, "DataModelItem");
    qmlRegisterType<KXUIMainWindowModel>(kModelsModule, 1, 0, "KXUIMainWindowModel");
    qmlRegisterType<KXGenericListModel>(kModelsModule, 1, 0, "KXGenericListModel");
    qmlRegisterType<KXSettingsViewModel>(kModelsModule, 1, 0, "KXSettingsViewModel");
    qmlRegisterType<KXShareModelItem>(kModelsModule, 1, 0, "KXShareModelItem");
    // The window reads the sync states by name; the tray registers the same type when there is one.
    qmlRegisterType<KXUIWidgetModel>(kModelsModule, 1, 0, "KXUIWidgetModel");
}

void KXUIMainWindow::initialize() {
    if (initialized)
        return;
    // Set before the work begins, so that no later call can connect the signals a second time and
    // have each event handled twice.
    initialized = true;
    registerQmlTypes();
    // Qt can copy an argument into a queued event only when its type is registered.
    qRegisterMetaType<kx::KXACLList>("kx::KXACLList");
    qRegisterMetaType<std::string>("std::string");
    connect(this, &KXUIMainWindow::aclChange, this, &KXUIMainWindow::onAclChange);
    connect(this, &KXUIMainWindow::aclPreview, this, &KXUIMainWindow::onAclPreview);
    connect(this, &KXUIMainWindow::aclChangeError, this, &KXUIMainWindow::onAclChangeError);
    connect(this, &KXUIMainWindow::aclLoadError, this, &KXUIMainWindow::onAclLoadError);
    connect(this, &KXUIMainWindow::showShareDialog, this, &KXUIMainWindow::onShowShareDialog);

    // Stays empty when no runtime can be had. The window is still set up then, with neither rows
    // nor settings.
    rv::RVAutoPtr<kx::KXRuntimeInstance> instance;
    try {
        instance = runtime();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("The main window has no runtime: {0}\n", e.what());
    }
    // This is not guarded: an exception from loading the folder leaves initialize before the hub's
    // events are connected.
    if (instance && instance->isLoggedIn())
        loadDirectory(model->currentPath(), QString(), std::string());

    // Automatic connections: the runtime's events come from its threads and are queued here.
    try {
        KXUIMain* hub = AppDelegate::getUIMain();
        // Begin and end share one slot because both mark a change of the row's state; progress has
        // its own, which updates the row in the lighter form.
        connect(hub, &KXUIMain::beginItemChanged, this, &KXUIMainWindow::onItemChanged);
        connect(hub, &KXUIMain::endItemChanged, this, &KXUIMainWindow::onItemChanged);
        connect(hub, &KXUIMain::progressItemChanged, this, &KXUIMainWindow::onItemChangedProgress);
        connect(hub, &KXUIMain::directoryCreated, this, &KXUIMainWindow::onDirectoryCreated);
        connect(hub, &KXUIMain::directoryDeleted, this, &KXUIMainWindow::onDirectoryDeleted);
        if (KXUISystemTrayWidget* tray = hub->getTrayWidget()) {
            connect(tray, &KXUISystemTrayWidget::itemDeleted, this, &KXUIMainWindow::onItemDeleted);
            connect(tray, &KXUISystemTrayWidget::totalProgressChanged, this, &KXUIMainWindow::onTotalProgress);
            model->connectToWidgetModel(tray->model());
        } else {
            // The model is told of the missing tray too, instead of being left without a call.
            model->connectToWidgetModel(nullptr);
        }
    } catch (const std::exception& e) {
        RV_LOG_ERROR("The main window follows no item events: {0}\n", e.what());
    }

    if (instance)
        model->loadSettings(instance->getSettings());
}

// ---- the window -----------------------------------------------------------------------------------

void KXUIMainWindow::openMainWindow(bool show) {
    // The window exists only between opening and closing, so the first call and each one after a
    // closing build and connect it anew. A call with show false makes it if needed and leaves it
    // hidden.
    if (!mainWindow) {
        QQmlComponent component(&engine, QUrl(QString::fromLatin1(kWindowUrl)));
        // Created hidden, so that it appears at its place rather than moving there.
        QObject* created = component.createWithInitialProperties(QVariantMap{{QStringLiteral("visible"), false}});
        // The cast gives null both when nothing could be made and when the QML's root is no
        // window. In the second case the object still exists and is deleted here; in the first the
        // delete does nothing.
        auto* window = qobject_cast<QQuickWindow*>(created);
        if (window == nullptr) {
            RV_LOG_ERROR("The main window could not be made from {0}: {1}\n", kWindowUrl, text(component.errorString()));
            delete created;
            return;
        }
        // Assigned before the steps below, because connectSettings and showBusy do nothing while
        // no window is set.
        mainWindow = window;
        KXUIHelper::getInstance()->onWindowOpened(window);
        // Connected by text because these signals are declared in QML and have no C++ member to
        // point at. A wrong signature is therefore not caught by the compiler: Qt warns at run
        // time and the click goes nowhere.
        connect(window, SIGNAL(windowClosing()), this, SLOT(onWindowClosed()));
        connect(window, SIGNAL(fileSelected(int)), this, SLOT(onFileSelected(int)));
        connect(window, SIGNAL(headerClicked(QString)), this, SLOT(onColumnHeaderClicked(QString)));
        connect(window, SIGNAL(breadCrumbClicked(int)), this, SLOT(onBreadCrumbClicked(int)));
        connect(window, SIGNAL(fileShareClicked(int)), this, SLOT(onFileShareClicked(int)));
        connect(window, SIGNAL(fileViewNativeClicked(int)), this, SLOT(onFileViewNativeClicked(int)));
        connect(window, SIGNAL(fileRightClicked(int, double, double)), this,
                SLOT(onFileRightClicked(int, double, double)));
        connect(window, SIGNAL(fileDownloadClicked(int)), this, SLOT(onFileDownloadClicked(int)));
        connectSettings();

        // Nothing is saved until a window has been closed, so the first one is centred: a 1000 x
        // 700 window in a free area of 1920 x 1040 at the origin lands at (460, 170).
        if (!savedGeometry.isValid()) {
            if (QScreen* screen = QGuiApplication::primaryScreen())
                window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                                        screen->availableGeometry()));
        } else {
            // Position and size come from the last closing; the maximised state is a property of
            // the QML and has to be restored apart from them.
            window->setGeometry(savedGeometry);
            window->setProperty("innerViewState", maximized ? QLatin1String(kMaximized) : QLatin1String(""));
        }
        // A folder that cannot be read is logged and the window opens all the same, with the rows
        // the model already had.
        try {
            if (runtime()->isLoggedIn())
                loadDirectory(model->currentPath(), QString(), std::string());
        } catch (const std::exception& e) {
            RV_LOG_ERROR("The main window cannot show its folder: {0}\n", e.what());
        }
        // Opened again while a copy still runs: it shows that copy too.
        showBusy();
    }
    if (!show) {
        mainWindow->hide();
        return;
    }
    mainWindow->raise();
    mainWindow->show();
    mainWindow->requestActivate();
    // An open question stays in front of the window that asked it.
    for (QWindow* each : QGuiApplication::topLevelWindows()) {
        if (each != mainWindow && each->isModal() && each->isVisible()) {
            each->raise();
            each->show();
        }
    }
}

// Called once for each window made and undone by disconnectSettings when it closes. Without that
// pairing each reopening would add a connection, and one changed preference would be stored
// several times.
void KXUIMainWindow::connectSettings() {
    KXSettingsViewModel* settings = model->settings();
    if (settings == nullptr || !mainWindow)
        return;
    // This link runs from the window straight to the settings, past the controller, which is why
    // releaseWindow cuts it separately.
    connect(mainWindow, SIGNAL(directoryMove()), settings, SLOT(onDirectoryMove()));
    connect(settings, &KXSettingsViewModel::selectedDriveChanged, this, &KXUIMainWindow::onSettingsChanged);
    connect(settings, &KXSettingsViewModel::startupEnabledChanged, this, &KXUIMainWindow::onSettingsChanged);
    connect(settings, &KXSettingsViewModel::selectedLanguageChanged, this, &KXUIMainWindow::onSettingsChanged);
    connect(settings, &KXSettingsViewModel::notificationsEnabledChanged, this,
            &KXUIMainWindow::onNotificationsEnabledChanged);
}

// Takes back the links from the settings to this controller. The settings outlive the window, so
// these would not end with it.
void KXUIMainWindow::disconnectSettings() {
    KXSettingsViewModel* settings = model != nullptr ? model->settings() : nullptr;
    if (settings == nullptr)
        return;
    disconnect(settings, &KXSettingsViewModel::selectedDriveChanged, this, &KXUIMainWindow::onSettingsChanged);
    disconnect(settings, &KXSettingsViewModel::startupEnabledChanged, this, &KXUIMainWindow::onSettingsChanged);
    disconnect(settings, &KXSettingsViewModel::selectedLanguageChanged, this, &KXUIMainWindow::onSettingsChanged);
    disconnect(settings, &KXSettingsViewModel::notificationsEnabledChanged, this,
               &KXUIMainWindow::onNotificationsEnabledChanged);
}

// The caller makes sure that a window exists. The member is cleared first, so that code reached
// during the teardown sees no window instead of a dying one.
void KXUIMainWindow::releaseWindow(bool later) {
    QQuickWindow* window = mainWindow;
    mainWindow = nullptr;
    // Nothing the window emits while it is being deleted may reach the slots again, onWindowClosed
    // above all.
    disconnect(window, nullptr, this, nullptr);
    if (KXSettingsViewModel* settings = model->settings())
        disconnect(window, nullptr, settings, nullptr);
    window->setParent(nullptr);
    if (!later) {
        delete window;
        return;
    }
    // Drops the entries whose windows have meanwhile been deleted, so the list does not grow with
    // each closing.
    closedWindows.removeAll(nullptr);
    // Remembered because deleteLater needs a running event loop; the destructor deletes what is
    // left.
    closedWindows << window;
    window->deleteLater();
}

void KXUIMainWindow::onWindowClosed() {
    if (!mainWindow)
        return;
    // Geometry and state have to be read before the release, which gives up the pointer. The next
    // openMainWindow restores both.
    savedGeometry = mainWindow->geometry();
    maximized = mainWindow->property("innerViewState").toString() == QLatin1String(kMaximized);
    // The window is still inside its closing signal: it goes once that has returned.
    releaseWindow(true);
    disconnectSettings();
    try {
        if (KXUISystemTrayWidget* tray = AppDelegate::getUIMain()->getTrayWidget())
            tray->ensureStaysVisibleIfPinned();
    } catch (const std::exception& e) {
        RV_LOG_INFO("No tray to keep in sight: {0}\n", e.what());
    }
}

void KXUIMainWindow::onOpenBrindleClicked() { openMainWindow(true); }

void KXUIMainWindow::onShowSettingsClicked() {
    openMainWindow(true);
    // Opening can fail, and then there is no window to show the settings in.
    if (mainWindow)
        QMetaObject::invokeMethod(mainWindow, "showSettings");
}

// Users are counted because copies can overlap: with two running, the first to finish lowers the
// count from 2 to 1 and the indicator stays.
void KXUIMainWindow::onShowBusyIndicator() {
    ++busyUsers;
    openMainWindow(true);
    showBusy();
}

void KXUIMainWindow::onHideBusyIndicator() {
    // The count stops at zero. A surplus call would otherwise make it -1, and the next copy would
    // raise it to 0 and show no indicator.
    if (busyUsers > 0)
        --busyUsers;
    showBusy();
}

// Sets the indicator from the count rather than toggling it, so it can be called at any time, also
// for a window just made.
void KXUIMainWindow::showBusy() {
    if (mainWindow)
        QMetaObject::invokeMethod(mainWindow, busyUsers > 0 ? "startBusyIndicator" : "stopBusyIndicator");
}

// ---- the folder shown -----------------------------------------------------------------------------

std::vector<rv::fs::RVPath> KXUIMainWindow::leftOutEntries(const kx::KXBlacklist& ignoreList,
                                                           const rv::fs::RVPath& folder) {
    // The user's entries as well as the system's: a folder taken out of the selection is offered
    // back with "Sync Again" like one the system keeps out. (Any type but the system's names all
    // stored entries.)
    return ignoreList.getDirectoryList(folder, kx::KXBlacklist::IgnoreRecordType::IGNORE_BY_USER);
}

// The caller owns the new row: loadDirectory hands it to the list, removeOrBlock deletes it after
// use.
KXDataModelItem* KXUIMainWindow::blockedRow(const rv::fs::RVPath& path) {
    return new KXDataModelItem(kx::KXFile(path), 1.0, KXDataModelItem::KXSyncStateBlockedForSync);
}

// Builds the complete set of rows first and then swaps it into the model. An empty sortBy keeps
// the present order, and an empty or unknown select makes row 0 current. Exceptions from the
// runtime or a missing sharing manager pass to the caller.
void KXUIMainWindow::loadDirectory(const rv::fs::RVPath& path, const QString& sortBy, const std::string& select) {
    const rv::RVAutoPtr<kx::KXRuntimeInstance> instance = runtime();
    kx::KXFileStorage* journal = instance->context()->files();
    const std::shared_ptr<kx::KXBlacklist> ignoreList = instance->context()->getBlacklist();

    // The model gets two forms: the path, which later comparisons use, and the journal's display
    // path for the user.
    model->setCurrentPath(path, journal->getDisplayPath(path));
    const rv::RVAutoPtr<kx::KXIDirectoryList> listing = journal->getDirectoryList(path);
    const std::vector<rv::fs::RVPath> blocked = leftOutEntries(*ignoreList, path);

    // An entry left out shows as its blocked row only, even while the journal still has it.
    std::set<std::string> blockedPaths;
    // Compared below with the journal's path as exact text, without the slash handling of
    // normalised.
    for (const rv::fs::RVPath& entry : blocked)
        blockedPaths.insert(entry.toString());

    QList<QObject*> rows;
    // The root has no directories in its path and so gets no row leading upwards.
    if (!path.getDirectories().empty()) {
        const std::string text = path.toString();
        // The last character of a folder path is its separator, so "Docs/" becomes "Docs/../".
        // rowOfEntry recognises the row by that ending and skips it.
        rows << new KXDataModelItem(QString::fromStdString(text + ".." + text.back()), KXDataModelItem::KXFileTypeDirectory,
                                    KXDataModelItem::KXSyncStateSynced, 1.0F, QDateTime(), 0);
    }
    for (const auto& [key, record] : listing->dirs) {
        if (blockedPaths.count(record.path) != 0)
            continue;
        // Added before the manager is tested, so that the clean-up below frees this row along with
        // the others.
        rows << new KXDataModelItem(record, 1.0, KXDataModelItem::KXSyncStateSynced);
        if (!aclManager) {
            // The rows belong to no model yet and would leak if the exception left them behind.
            qDeleteAll(rows);
            throw rv::RVNullPointerException("The main window has no sharing manager.", 0);
        }
        // Asks for the folder's share list; the answer comes back through ACLHandler to the onAcl
        // slots, not as a result of this call.
        aclManager->getACL(record.path, true);
    }
    for (const auto& [key, record] : listing->files)
        if (blockedPaths.count(record.path) == 0)
            rows << new KXDataModelItem(record, 1.0, KXDataModelItem::KXSyncStateSynced);
    for (const rv::fs::RVPath& entry : blocked)
        rows << blockedRow(entry);

    // From here on the old rows are replaced, so a row pointer taken from the model before a
    // reload must not be used after it.
    if (rows.isEmpty())
        model->filesModelRaw()->clear();
    else
        model->filesModelRaw()->setData(rows);
    if (!sortBy.isEmpty())
        model->setSortBy(sortBy);

    // The search is cleared before the selection is chosen: the rows chosen from are those the list
    // then shows, and the search field's reset (which makes row 0 current) comes first.
    model->setFilter(QString());
    model->resort();
    int selected = 0;
    if (!select.empty()) {
        const QString wanted = QString::fromStdString(select);
        // Counts and reads the rows as the list shows them, not in the order they were added,
        // because the index chosen has to fit the sorted view.
        for (int row = 0; row < model->filesModel()->rowCount(); ++row) {
            const KXDataModelItem* item = model->itemAt(row);
            if (item != nullptr && item->filename() == wanted) {
                selected = row;
                break;
            }
        }
    }
    model->setSelectedIndex(selected);
}

// ---- item events ----------------------------------------------------------------------------------

rv::fs::RVPath KXUIMainWindow::folderOf(const KXDataModelItem& item) {
    // A folder path loses its last directory and a file path its name, so "Docs/Plans/" and
    // "Docs/a.txt" both give "Docs/".
    rv::fs::RVPath folder(item.filepath().toStdString());
    if (folder.isDirectoryPath())
        folder.makeParent();
    else
        folder.setFileName(std::string());
    return folder;
}

// Events for other folders can be ignored, because loadDirectory reads those folders from the
// journal when they are opened.
bool KXUIMainWindow::inShownFolder(const KXDataModelItem& item) const { return folderOf(item) == model->currentPath(); }

void KXUIMainWindow::onItemChanged(KXDataModelItemPtr item) {
    requireItem(item);
    if (inShownFolder(*item))
        model->updateItem(item.get(), true);
}

void KXUIMainWindow::onItemChangedProgress(KXDataModelItemPtr item) {
    requireItem(item);
    // Passes false where the begin and end events pass true; the slots are otherwise the same.
    if (inShownFolder(*item))
        model->updateItem(item.get(), false);
}

void KXUIMainWindow::onDirectoryCreated(KXDataModelItemPtr item) {
    requireItem(item);
    if (!inShownFolder(*item))
        return;
    // The row comes before the request below: a report that arrives at once looks for its row and
    // would find none.
    model->updateItem(item.get(), true);
    rv::fs::RVPath folder(item->filepath().toStdString());
    // The event's path may lack the closing separator, and the share list is asked for under the
    // folder form of the path.
    folder.makeDirectory();
    requireAclManager().getACL(folder.toString(), true);
}

// Decides between the two meanings of a deletion: an entry on the ignore list was taken out of the
// selection and keeps a blocked row, while any other is gone and loses its row.
void KXUIMainWindow::removeOrBlock(const KXDataModelItem& item) {
    const rv::fs::RVPath path(item.filepath().toStdString());
    bool blocked = false;
    try {
        const std::vector<rv::fs::RVPath> leftOut = leftOutEntries(*runtime()->context()->getBlacklist(), folderOf(item));
        blocked = std::find(leftOut.begin(), leftOut.end(), path) != leftOut.end();
    } catch (const std::exception& e) {
        // When the ignore list cannot be read, the entry counts as not blocked and its row is
        // removed.
        RV_LOG_INFO("No ignore list for {0}: {1}\n", path.toString(), e.what());
    }
    if (!blocked) {
        model->deleteItem(&item);
        return;
    }
    // The entry stays in sight, offering "Sync Again".
    const std::unique_ptr<KXDataModelItem> row(blockedRow(path));
    // The model gets the row only for the length of this call; it is deleted on return.
    model->updateItem(row.get(), true);
}

void KXUIMainWindow::onItemDeleted(KXDataModelItemPtr item) {
    requireItem(item);
    if (inShownFolder(*item))
        removeOrBlock(*item);
}

void KXUIMainWindow::onDirectoryDeleted(KXDataModelItemPtr item) {
    requireItem(item);
    rv::fs::RVPath deleted(item->filepath().toStdString());
    deleted.makeDirectory();
    // The empty path is the root, which is not to be treated as a deleted folder.
    if (deleted.isEmpty())
        return;
    // The folder shown lay below the deleted one, so the list moves to the deleted folder's
    // parent: with "Docs/Plans/May/" shown and "Docs/Plans/" deleted, it shows "Docs/".
    if (deleted.isAncestorOf(model->currentPath())) {
        rv::fs::RVPath parent(deleted);
        parent.makeParent();
        loadDirectory(parent, QString(), std::string());
        return;
    }
    if (inShownFolder(*item))
        removeOrBlock(*item);
}

// Counts the unfiltered rows, so a search without a hit does not pass for an empty folder and
// cause a reload.
void KXUIMainWindow::onTotalProgress(double progress, qlonglong) {
    // The first synchronisation has filled the journal: the empty root shows it.
    if (progress == 1.0 && model->filesModelRaw()->count() == 0 && model->currentPath().isEmpty())
        loadDirectory(model->currentPath(), QString(), std::string());
}

// ---- navigation -----------------------------------------------------------------------------------

rv::fs::RVPath KXUIMainWindow::syncRoot() const {
    // Failure is reported as an empty path instead of an exception, so callers that need a folder
    // have to test for it or let the join decide.
    try {
        return rv::fs::RVPath(runtime()->getSettings().syncPath());
    } catch (const std::exception& e) {
        RV_LOG_ERROR("No sync folder: {0}\n", e.what());
        return rv::fs::RVPath();
    }
}

// Opening a file and showing it in the file manager go through here, so a set seam replaces both.
// The context menu calls the desktop directly.
KXDesktopService& KXUIMainWindow::desktop() { return desktopSeam != nullptr ? *desktopSeam : realDesktop; }

void KXUIMainWindow::onFileSelected(int index) {
    const KXDataModelItem* item = model->itemAt(index);
    // A blocked row stands for an entry that is not synchronised, so there is nothing to open.
    if (item == nullptr || item->getSyncState() == KXDataModelItem::KXSyncStateBlockedForSync)
        return;
    if (item->isDirectory()) {
        std::string select;
        const rv::fs::RVPath left = model->currentPath();
        // Going up selects the folder just left: from "Docs/Plans/" the parent opens with "Plans"
        // current.
        if (item->filename() == QLatin1String(KXUIMainWindowModel::kParentName) && !left.getDirectories().empty())
            select = left.getDirectories().back();
        // The path is copied out of the item before the call, because the reload replaces the row
        // that item points at.
        loadDirectory(rv::fs::RVPath(item->filepath().toStdString()), QString(), select);
        return;
    }
    KXDesktopOpener opener(desktop());
    static_cast<void>(opener.openSyncedFile(syncRoot(), item->filepath()));
}

// Rebuilds the folder from the first index + 1 components. With Docs, Plans and May shown, index 0
// opens "Docs/" with "Plans" selected, and index -1 opens the root with "Docs" selected.
void KXUIMainWindow::onBreadCrumbClicked(int index) {
    const QStringList components = model->path();
    rv::fs::RVPath target;
    for (int i = 0; i <= index && i < components.size(); ++i)
        target.pushDirectory(text(components.at(i)));
    // The last crumb names the folder already shown and causes no reload. An index past the end
    // gives that same folder.
    if (target == model->currentPath())
        return;
    const int next = index + 1;
    loadDirectory(target, QString(), next < components.size() ? text(components.at(next)) : std::string());
}

void KXUIMainWindow::onColumnHeaderClicked(QString column) { model->setSortBy(column); }

// ---- file actions ---------------------------------------------------------------------------------

void KXUIMainWindow::onFileShareClicked(int index) {
    KXDataModelItem* item = model->itemAt(index);
    if (item == nullptr)
        return;
    openShareDialog(item);
}

void KXUIMainWindow::onFileViewNativeClicked(int index) {
    const KXDataModelItem* item = model->itemAt(index);
    if (item == nullptr)
        return;
    rv::fs::RVPath path;
    // The row's path is relative to the sync folder and is joined with a check, so one that would
    // lead out of it is refused.
    if (!rv::fs::RVPath::tryJoinInside(syncRoot(), text(item->filepath()), path)) {
        RV_LOG_ERROR("Not showing \"{0}\": not a path inside the sync folder\n", text(item->filepath()));
        return;
    }
    if (!desktop().openItemInFolder(path))
        RV_LOG_INFO("The file manager did not show {0}\n", path.toString());
}

void KXUIMainWindow::onFileRightClicked(int index, double x, double y) {
    if (!mainWindow)
        return;
    const rv::fs::RVPath root = syncRoot();
    rv::fs::RVPath path = root;
    // Index -1 is a click beside the rows and means the folder shown. In the root its path is
    // empty, and the sync folder set above is kept.
    if (index == -1) {
        const std::string shown = model->currentPath().toString();
        if (!shown.empty() && !rv::fs::RVPath::tryJoinInside(root, shown, path))
            return;
    } else {
        const KXDataModelItem* item = model->itemAt(index);
        if (item == nullptr || item->getSyncState() == KXDataModelItem::KXSyncStateBlockedForSync)
            return;
        if (!rv::fs::RVPath::tryJoinInside(root, text(item->filepath()), path))
            return;
    }
    // The menu belongs to the main window, whose native handle it needs; that is why the slot does
    // nothing without one.
    if (!rv::platform::desktops::RVDesktops::showContextMenuForPathsAt({path}, mainWindow->winId(),
                                                                         static_cast<int>(x), static_cast<int>(y)))
        RV_LOG_INFO("No context menu of the desktop for {0}\n", path.toString());
}

// This is the action of blocked rows alone; a row in another state is left as it is.
void KXUIMainWindow::onFileDownloadClicked(int index) {
    const KXDataModelItem* item = model->itemAt(index);
    if (item == nullptr || item->getSyncState() != KXDataModelItem::KXSyncStateBlockedForSync)
        return;
    const rv::fs::RVPath entry(text(item->filepath()));
    rv::fs::RVPath parent(entry);
    parent.makeParentInside();
    const rv::RVAutoPtr<kx::KXRuntimeInstance> instance = runtime();
    // The entry has to leave the ignore list first, or the synchronisation started below would
    // leave it out again.
    instance->context()->getBlacklist()->remove(entry);
    // The next dirty diff of the parent fetches the entry; the row changes with its item events.
    instance->context()->files()->updateMemdb(parent, std::string());
}

// ---- sharing --------------------------------------------------------------------------------------

kx::KXIACLManager& KXUIMainWindow::requireAclManager() const {
    // For the slots that need the manager at once: they fail with a clear message, while the onAcl
    // slots work on the rows and need none.
    if (!aclManager)
        throw rv::RVNullPointerException("The main window has no sharing manager.", 0);
    return *aclManager;
}

QQuickWindow* KXUIMainWindow::shareDialog() const { return dialog; }

void KXUIMainWindow::openShareDialog(KXDataModelItem* item) {
    // There is at most one share dialog, so one still open is closed before the new item is taken.
    onDialogClosed();
    // The dialog holds the row's own reference: a reload of the folder replaces the rows, and the
    // dialog's "sharedFile" must not point at a deleted item meanwhile.
    rv::RVSharedPtr<QObject> held;
    KXGenericListModel* raw = model->filesModelRaw();
    // Finds the row by address, which both proves that the pointer is still a row and yields the
    // counted reference to keep.
    for (int row = 0; row < raw->count(); ++row) {
        if (raw->getAt<KXDataModelItem>(row) == item) {
            held = raw->at(row);
            break;
        }
    }
    if (!held) {
        RV_LOG_ERROR("No share dialog for an item that is no row of the folder shown\n");
        return;
    }

    // The dialog gets a context of its own, so that "sharedFile" belongs to this dialog and not to
    // the whole engine.
    auto* context = new QQmlContext(engine.rootContext());
    context->setContextProperty(QStringLiteral("sharedFile"), item);
    QQmlComponent component(&engine, QUrl(QString::fromLatin1(kShareDialogUrl)));
    // Creation is split in two so that the signals can be connected in between: the QML's
    // completion handlers run in completeCreate and may already ask for permissions.
    QObject* created = component.beginCreate(context);
    auto* window = qobject_cast<QQuickWindow*>(created);
    if (window == nullptr) {
        RV_LOG_ERROR("error loading ShareDialog: {0}\n", text(component.errorString()));
        // The object goes before its context because it may still refer to it. Neither has an
        // owner yet, so both are deleted here.
        delete created;
        delete context;
        return;
    }
    // The cast picks QObject's setParent; the window's own function of that name takes a parent
    // window instead.
    static_cast<QObject*>(window)->setParent(this);
    // Ties the context's life to the window, which uses it until the end.
    context->setParent(window);
    // Set before completeCreate, since a slot called from there reaches the dialog through these
    // members.
    dialog = window;
    dialogItem = held;
    connect(window, SIGNAL(windowClosing()), this, SLOT(onDialogClosed()));
    connect(window, SIGNAL(emailAdded(QString, QString, int)), this, SLOT(onSharedEmailAdded(QString, QString, int)));
    connect(window, SIGNAL(permissionChanged(QString, QString, int)), this,
            SLOT(onSharedPermissionChanged(QString, QString, int)));
    connect(window, SIGNAL(loadPermissions(QString)), this, SLOT(onSharedLoadPermissions(QString)));
    // The item goes when the dialog has gone, not when it is only closing.
    connect(window, &QObject::destroyed, this, [held]() mutable { held = rv::RVSharedPtr<QObject>(); });
    KXUIHelper::getInstance()->onWindowOpened(window);
    component.completeCreate();
    // The QML may have closed the dialog while it was being completed; the members are then
    // cleared and there is nothing left to show.
    if (dialog == nullptr)
        return;

    if (mainWindow) {
        // Centres the dialog over the main window: with that at (100, 50) and 1000 x 700 in size,
        // a 400 x 300 dialog goes to (400, 250).
        const QRect main = mainWindow->geometry();
        window->setPosition(main.x() + (main.width() - window->width()) / 2,
                            main.y() + (main.height() - window->height()) / 2);
    }
    window->raise();
    window->requestActivate();
    window->show();
}

void KXUIMainWindow::onDialogClosed() { closeShareDialog(true); }

void KXUIMainWindow::closeShareDialog(bool later) {
    // The members are cleared before anything else, so a second call during the closing finds no
    // dialog and returns.
    QQuickWindow* open = dialog;
    dialog = nullptr;
    dialogItem = rv::RVSharedPtr<QObject>();
    if (open == nullptr)
        return;
    // Cut one by one because the link on "destroyed" has to stay: it holds the item's reference
    // until the dialog is really gone, and a general disconnect would drop it too early.
    disconnect(open, SIGNAL(windowClosing()), this, SLOT(onDialogClosed()));
    disconnect(open, SIGNAL(emailAdded(QString, QString, int)), this,
               SLOT(onSharedEmailAdded(QString, QString, int)));
    disconnect(open, SIGNAL(permissionChanged(QString, QString, int)), this,
               SLOT(onSharedPermissionChanged(QString, QString, int)));
    disconnect(open, SIGNAL(loadPermissions(QString)), this, SLOT(onSharedLoadPermissions(QString)));
    static_cast<QObject*>(open)->setParent(nullptr);
    // The dialog's own closing signal leads here, and a window must not be deleted inside its
    // signal. Only the controller's destructor deletes at once.
    if (later)
        open->deleteLater();
    else
        delete open;
}

void KXUIMainWindow::onShowShareDialog(QString path) {
    if (QDir::isRelativePath(path)) {
        RV_LOG_INFO("No share dialog for the relative path {0}\n", text(path));
        return;
    }
    // Cleaning also removes a trailing "/", so it is put back for an existing folder; the path's
    // form later tells folder from file.
    QString absolute = QDir::cleanPath(path);
    if (QFileInfo(absolute).isDir() && !absolute.endsWith(QLatin1Char('/')))
        absolute += QLatin1Char('/');
    const QString root = QString::fromStdString(syncRoot().toString());
    // The root has to end in "/", or "/data/Sync2/a" would count as lying in "/data/Sync". The
    // root itself is no row of any folder and is refused as well.
    if (root.isEmpty() || !root.endsWith(QLatin1Char('/')) || !absolute.startsWith(root) || absolute == root) {
        RV_LOG_INFO("No share dialog for {0}: not inside the sync folder\n", text(path));
        return;
    }
    // With the root "/data/Sync/", "/data/Sync/Docs/a.txt" becomes "Docs/a.txt", which splits
    // below into the folder "Docs/" and the name "a.txt".
    const rv::fs::RVPath relative(text(absolute.mid(root.size())));
    rv::fs::RVPath folder(relative);
    std::string name;
    if (relative.isDirectoryPath()) {
        // There is at least one directory here, since the root itself has been turned away above.
        name = relative.getDirectories().back();
        folder.makeParent();
    } else {
        name = relative.getFileName();
        folder.setFileName(std::string());
    }
    if (folder != model->currentPath())
        loadDirectory(folder, QString(), name);

    // Tested before the window opens, so that a path the list does not know brings nothing to the
    // screen.
    if (rowOfEntry(relative) < 0) {
        RV_LOG_INFO("No share dialog for {0}: no such row\n", relative.toString());
        return;
    }
    // A window opened now reloads the folder: the row is looked up again afterwards.
    openMainWindow(true);
    const int row = rowOfEntry(relative);
    if (row >= 0)
        openShareDialog(model->filesModelRaw()->getAt<KXDataModelItem>(row));
}

// The answer comes back through ACLHandler and fills the dialog from there.
void KXUIMainWindow::onSharedLoadPermissions(QString path) { requireAclManager().getACLUsers(text(path), true, true); }

void KXUIMainWindow::onSharedEmailAdded(QString path, QString email, int permission) {
    // The dialog counts permissions in its own numbers, which are turned into the server's levels.
    // No row is changed here; that waits for the manager's report.
    const auto level = static_cast<kx::KXACLUserPermissions>(KXShareModelItem::levelOfPermission(permission));
    requireAclManager().addACL(text(path), text(email), level);
}

void KXUIMainWindow::onSharedPermissionChanged(QString path, QString email, int permission) {
    kx::KXIACLManager& manager = requireAclManager();
    // Removal is one of the dialog's choices but has no level on the server, so it becomes a call
    // of its own.
    if (permission == KXShareModelItem::KXSharePermissionRemove) {
        manager.removeACL(text(path), text(email));
        return;
    }
    manager.updateACL(text(path), text(email),
                      static_cast<kx::KXACLUserPermissions>(KXShareModelItem::levelOfPermission(permission)));
}

// Returns the row in the unsorted list, or -1. That number fits filesModelRaw and not itemAt,
// which counts the rows as shown.
int KXUIMainWindow::rowOfEntry(const rv::fs::RVPath& path) const {
    const std::string wanted = normalised(path.toString());
    KXGenericListModel* raw = model->filesModelRaw();
    for (int row = 0; row < raw->count(); ++row) {
        const KXDataModelItem* item = raw->getAt<KXDataModelItem>(row);
        if (item != nullptr && !item->filepath().endsWith(QLatin1String("../")) &&
            normalised(text(item->filepath())) == wanted)
            return row;
    }
    return -1;
}

// Collects the items that show this list: the row of the folder shown and the dialog's own item,
// so none, one or two. The row stays -1 when only the dialog matches.
KXUIMainWindow::ShareTargets KXUIMainWindow::shareTargets(const rv::fs::RVPath& listPath) const {
    ShareTargets targets;
    targets.row = rowOfEntry(listPath);
    if (targets.row >= 0)
        targets.items << model->filesModelRaw()->getAt<KXDataModelItem>(targets.row);
    const std::string wanted = normalised(listPath.toString());
    // After a reload the dialog's item is no row any more; it still shows this folder's list.
    auto* held = dynamic_cast<KXDataModelItem*>(dialogItem.get());
    // While the dialog's item is still the row, it is in the list already and must not be filled
    // twice.
    if (dialog && held != nullptr && !targets.items.contains(held) && normalised(text(held->filepath())) == wanted)
        targets.items << held;
    return targets;
}

// Makes new row objects at each call, so two items with the same list never share them.
QList<KXShareModelItem*> KXUIMainWindow::shareRows(const kx::KXACLList& acl, const QString& owner) {
    QList<KXShareModelItem*> rows;
    for (const kx::KXACLUser& user : acl.users) {
        auto* row = new KXShareModelItem(user);
        // The owner is put in front and shown as owner whatever permission the list names: with
        // users b, a and c and the owner a, the order becomes a, b, c.
        if (row->email() == owner) {
            row->setPermission(KXShareModelItem::KXSharePermissionOwner);
            rows.prepend(row);
        } else {
            rows << row;
        }
    }
    return rows;
}

// The items are changed through their pointers, which the list cannot notice, so the view is told
// here, for this one role. A row of -1 has no view to tell.
void KXUIMainWindow::sharedWithChanged(int row) {
    if (row < 0)
        return;
    KXGenericListModel* raw = model->filesModelRaw();
    const QModelIndex index = raw->index(row);
    emit raw->dataChanged(index, index, {raw->getRoleByName(QByteArrayLiteral("sharedWith"))});
}

void KXUIMainWindow::callDialog(const char* function, const QVariant& argument) {
    if (!dialog)
        return;
    // An invalid variant means a call without argument. A false boolean is a valid variant and is
    // passed on, so a preview that is not busy still reaches the function.
    const bool called = argument.isValid() ? QMetaObject::invokeMethod(dialog, function, Q_ARG(QVariant, argument))
                                           : QMetaObject::invokeMethod(dialog, function);
    if (!called)
        RV_LOG_ERROR("The share dialog has no function {0}\n", function);
}

// The dialog may hold an item that is no longer a row, so this compares items and not row numbers.
bool KXUIMainWindow::dialogShows(const ShareTargets& targets) const {
    auto* held = dynamic_cast<KXDataModelItem*>(dialogItem.get());
    return dialog && held != nullptr && targets.items.contains(held);
}

void KXUIMainWindow::onAclPreview(kx::KXACLList acl, bool busy) {
    const ShareTargets targets = shareTargets(acl.path);
    // Previews of other folders (every folder row asks for one) leave an open dialog alone.
    const bool shown = dialogShows(targets);
    if (targets.items.isEmpty())
        return;
    if (shown) {
        // The dialog lets go of its rows before setSharedWith replaces them, and reads the new
        // ones afterwards.
        callDialog("clearModel");
        // A preview may be incomplete, so sharing stays off until onAclChange has decided who may
        // share.
        callDialog("disableSharing");
    }
    for (KXDataModelItem* item : targets.items)
        item->setSharedWith(shareRows(acl, item->owner()));
    if (shown)
        callDialog("reloadModelBusy", busy);
    sharedWithChanged(targets.row);
}

void KXUIMainWindow::onAclChange(kx::KXACLList acl) {
    const ShareTargets targets = shareTargets(acl.path);
    if (targets.items.isEmpty())
        return;
    const bool shown = dialogShows(targets);
    // Stays empty when the runtime cannot be had; then nobody matches below and sharing is not
    // enabled.
    std::string account;
    try {
        account = runtime()->getSettings().userName();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("No account to decide who may share: {0}\n", e.what());
    }
    QList<QPair<QString, QString>> users;
    for (const auto& [email, name] : acl.allUsers)
        users << qMakePair(QString::fromStdString(email), QString::fromStdString(name));

    bool mayShare = false;
    if (shown) {
        const auto* held = dynamic_cast<KXDataModelItem*>(dialogItem.get());
        for (const kx::KXACLUser& user : acl.users) {
            // The list names the account in the server's spelling, whatever case the address was typed in.
            if (!account.empty() && rv::RVString::toUpper(user.email) == rv::RVString::toUpper(account)) {
                // Either the item's owner or a user with full permission may share. The first
                // entry for the account decides, and an account missing from the list may not.
                mayShare = QString::fromStdString(user.email) == held->owner() || user.permission == KXACL_FULL;
                break;
            }
        }
        callDialog("clearModel");
        if (mayShare)
            callDialog("enableSharing");
    }
    for (KXDataModelItem* item : targets.items) {
        // A list without known users leaves the ones the item already has, while the share rows
        // are always replaced.
        if (!users.isEmpty())
            item->setUsers(users);
        item->setSharedWith(shareRows(acl, item->owner()));
    }
    if (shown)
        callDialog("reloadModel");
    sharedWithChanged(targets.row);
}

// Without a tray the message is lost and only the log shows it; a failed balloon never disturbs
// the caller.
void KXUIMainWindow::showShareBalloon(const QString& message) {
    try {
        if (KXUISystemTrayWidget* tray = AppDelegate::getUIMain()->getTrayWidget())
            tray->showMessage(QString(), message, QSystemTrayIcon::Warning, kNotificationBalloonMs, true);
    } catch (const std::exception& e) {
        RV_LOG_INFO("No tray for the sharing balloon: {0}\n", e.what());
    }
}

void KXUIMainWindow::onAclChangeError(std::string path) {
    RV_LOG_INFO("Changing the share list of {0} failed\n", path);
    // Shown for any folder, because a change is something the user asked for, whichever dialog is
    // open by now.
    showShareBalloon(QObject::tr("Permission change was not succesful"));
    if (!dialog)
        return;
    // The item's rows were not touched, so reading them again puts back the state before the
    // failed change.
    callDialog("clearModel");
    callDialog("reloadModel");
}

void KXUIMainWindow::onAclLoadError(std::string path) {
    // Only the dialog's own folder: the rows of the folder shown ask for their lists too.
    if (!dialogShows(shareTargets(rv::fs::RVPath(path))))
        return;
    showShareBalloon(QObject::tr("Permissions load fail."));
    callDialog("clearModel");
    callDialog("reloadModel");
}

// ---- the drawer -----------------------------------------------------------------------------------

void KXUIMainWindow::onSettingsChanged() {
    // Taken from the runtime after the write, so it holds the complete settings and not just the
    // values changed in the window.
    kx::KXSettings written;
    try {
        // Through the runtime's guarded write: what another writer stored meanwhile (a pause's
        // "paused") stays, and the runtime's own settings are current at once.
        const rv::RVAutoPtr<kx::KXRuntimeInstance> instance = runtime();
        if (!instance->changeSettings(model->preferenceChanges())) {
            RV_LOG_ERROR("Cannot store the preferences\n");
            // What could not be stored is not applied either, so language and autostart keep
            // matching the stored settings.
            return;
        }
        written = instance->getSettings();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot store the preferences: {0}\n", e.what());
        return;
    }
    RV_LOG_INFO("Preferences stored\n");
    // The language and the autostart entry take effect outside the runtime.
    AppDelegate::onSettingsChanged(written);
}

void KXUIMainWindow::onNotificationsEnabledChanged() {
    // Stored before the tray is asked, so that the runtime already has the new value when the
    // balloon is requested.
    onSettingsChanged();
    try {
        if (KXUISystemTrayWidget* tray = AppDelegate::getUIMain()->getTrayWidget())
            tray->showMessage(QString(), QObject::tr("Notifications enabled."), QSystemTrayIcon::Information,
                              kNotificationBalloonMs, false);
    } catch (const std::exception& e) {
        RV_LOG_INFO("No tray for the notifications balloon: {0}\n", e.what());
    }
}

}  // namespace kx::ui
