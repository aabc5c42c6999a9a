// The main window's controller over a real runtime (settings file, SQLite journal and ignore list in
// a temporary folder): the rows of a folder as the journal and the ignore list have them, the
// runtime's item events reaching them through the hub's and the tray's signals, "Sync Again", the
// way between folders (rows, breadcrumbs, keys of the real window) and the window closed while
// maximised and opened again; and what the window hands to the application object: files dropped
// and copied, the busy indicator of a copy, the preferences' language and autostart entry, and the
// command line's "-show". The sharing manager and the desktop's handlers record what they are asked;
// everything else is the product's, in a configuration folder and home of the test's own.
#include <QDir>
#include <QQmlContext>
#include <QFile>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>
#include <QtTest>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/src/KXRuntimeInstance.h"
#include "core/src/KXSettings.h"
#include "core/src/common/KXBlacklist.h"
#include "core/src/common/KXFileStorage.h"
#include "corelib/RVException.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "corelib/platform/RVDesktops.h"
#include "corelib/platform/RVStartUpManager.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/KXUIMainWindow.h"
#include "main/qt/KXUISystemTrayWidget.h"
#include "main/src/AppDelegate.h"
#include "tests/main/dialogs/DialogDriver.h"
#include "tests/main/qt/QtTestRun.h"
#include "tests/support/MemoryServerModule.h"
#include "tests/support/ScopedEnv.h"

namespace {

using kx::ui::KXUIMainWindow;

// Far beyond what a loaded machine needs to load, show or delete a window.
constexpr int kDeadlineMs = 60000;

// Records the share-list requests; a request never reaches a server.
class RecordingAclManager : public brindle::test::NoSharingAclManager {
public:
    void getACL(const std::string& path, bool preview) override { requests.push_back(path + (preview ? "" : "!")); }
    void getACLUsers(const std::string& path, bool preview, bool) override { getACL(path, preview); }

    // The handler the controller installed, as the manager's worker would call it.
    Handler handler() const { return currentHandler(); }

    std::vector<std::string> requests;
};

kx::KXACLList shareList(const char* path, std::vector<std::pair<const char*, KXACLPermission>> users) {
    kx::KXACLList list;
    list.path = rv::fs::RVPath(path);
    for (const auto& [email, level] : users) {
        kx::KXACLUser user;
        user.email = email;
        user.permission = level;
        list.users.push_back(user);
    }
    return list;
}

class RecordingDesktop : public kx::ui::KXDesktopService {
public:
    bool openUrl(const QUrl& url) override {
        opened << url.toLocalFile();
        return true;
    }
    bool openItemInFolder(const rv::fs::RVPath& item) override {
        shown << QString::fromStdString(item.toString());
        return true;
    }
    QStringList opened;
    QStringList shown;
};

// One entry of the journal or the ignore list; a path ending with "/" is a folder.
struct Entry {
    const char* path;
    bool blocked = false;  // a system entry of the ignore list instead of a journal row
};

const std::vector<Entry> kTree = {
    {"Docs/"},        {"Docs/Sub/"}, {"Docs/report.pdf"}, {"Docs/Old/", true}, {"Music/"},
    {"notes.txt"},    {"Archive/", true}, {"Photos/"},   {"Photos/beach.jpg"},
};

KXDataModelItemPtr itemFor(const QString& path, KXDataModelItem::KXSyncState state = KXDataModelItem::KXSyncStateSynced,
                           float progress = 1.0F) {
    const bool folder = path.endsWith(QLatin1Char('/'));
    return KXDataModelItemPtr(new KXDataModelItem(
        path, folder ? KXDataModelItem::KXFileTypeDirectory : KXDataModelItem::KXFileTypeText, state, progress,
        QDateTime::currentDateTimeUtc(), 10));
}

// What both test classes share: the hub, a runtime over a temporary folder and the controller.
// Two classes, so that ctest runs them side by side, each within its time.
class KXUIMainWindowFixture : public QObject, protected brindle::test::HubUnderTest {
    Q_OBJECT

protected:
    void makeRuntime() {
        syncFolder = folder->filePath(QStringLiteral("sync/Kestrix"));
        runtime = runtimeWithoutModules(settingsPath(), syncFolder);
        QVERIFY(runtime);
        for (const Entry& entry : kTree) {
            if (entry.blocked) {
                runtime->context()->getBlacklist()->insert(rv::fs::RVPath(entry.path),
                                                           kx::KXBlacklist::IgnoreRecordType::IGNORE_BY_SYSTEM);
                continue;
            }
            putRow(entry.path);
        }
    }
    void putRow(const std::string& path) {
        runtime->context()->files()->update(
            kx::KXFile(rv::fs::RVPath(path)),
            [](kx::KXFile& record) {
                record.localState = kx::KXFile::ON_LOCAL;
                record.remoteState = kx::KXFile::ON_REMOTE;
                record.modified = "2026-03-01 10:00:00";
                record.size = 2048;
                if (record.path == "Docs/")
                    record.collectionOwner = "alice@example.org";
            },
            true);
    }
    // Where the application object reads the settings: the copy of dropped files does.
    QString settingsPath() const { return folder->filePath(QStringLiteral("config/Kestrix/Brindle/settings.ini")); }
    QString autostartEntry() const {
        return folder->filePath(QStringLiteral("home/.config/autostart/")) +
               QLatin1String(rv::platform::RVStartUpManager::kEntryName);
    }
    // The hub makes its controller only for a runtime with the server module.
    void addServerModule() {
        runtime->addModule(rv::RVAutoPtr<brindle::test::MemoryServerModule>(new brindle::test::MemoryServerModule));
    }
    // The hub's controller, its window open.
    KXUIMainWindow* openHubWindow() {
        addServerModule();
        hub->openMainWindow();
        KXUIMainWindow* opened = hub->existingMainWindow();
        return opened != nullptr && opened->window() != nullptr ? opened : nullptr;
    }
    // Closes the hub's window, so that the next test finds it closed.
    static bool closeHubWindow(KXUIMainWindow* hubController) {
        QPointer<QQuickWindow> window = hubController->window();
        if (window)
            window->close();
        return QTest::qWaitFor([&] { return window.isNull(); }, kDeadlineMs);
    }
    // A file outside the sync folder, its name as its content.
    QString outsideFile(const QString& name) const {
        const QString path = folder->filePath(QStringLiteral("outside/") + name);
        QFile file(path);
        if (QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly))
            file.write(name.toUtf8());
        return path;
    }
    static QString contentOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Until the copies started have ended and their last word reached this (GUI) thread.
    static bool copiesEnded() {
        if (!QThreadPool::globalInstance()->waitForDone(kDeadlineMs))
            return false;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        return true;
    }

    // The controller, following the hub's and the tray's events.
    void makeController() {
        controller = std::make_unique<KXUIMainWindow>();
        controller->setAclManager(acl);
        controller->setDesktopServiceForTesting(&desktop);
        controller->initialize();
    }

    QStringList shownNames() const {
        QStringList names;
        kx::ui::KXUIMainWindowModel* model = controller->viewModel();
        for (int row = 0; row < model->filesModel()->rowCount(); ++row)
            names << model->itemAt(row)->filename();
        return names;
    }
    int rowOf(const QString& name) const { return static_cast<int>(shownNames().indexOf(name)); }
    KXDataModelItem* row(const QString& name) const { return controller->viewModel()->itemAt(rowOf(name)); }
    QString shownFolder() const { return QString::fromStdString(controller->viewModel()->currentPath().toString()); }
    QString selectedName() const {
        const KXDataModelItem* item = controller->viewModel()->itemAt(controller->viewModel()->selectedIndex());
        return item != nullptr ? item->filename() : QString();
    }

    // The directories marked dirty since the journal opened.
    std::set<std::string> dirtyDirectories() {
        std::set<std::string> marked;
        static_cast<void>(runtime->context()->files()->deltaMemdb(
            std::chrono::microseconds(0), [&](const std::string& directory) { marked.insert(directory); }));
        return marked;
    }

    void show(const char* folderPath) {
        controller->loadDirectory(rv::fs::RVPath(folderPath), QString(), std::string());
    }

    std::unique_ptr<QTemporaryDir> folder;
    QString syncFolder;
    rv::RVAutoPtr<kx::KXRuntimeInstance> runtime;
    std::shared_ptr<RecordingAclManager> acl;
    RecordingDesktop desktop;
    std::unique_ptr<KXUIMainWindow> controller;
    std::unique_ptr<brindle::test::ScopedEnv> environment;

private slots:
    void initTestCase() {
        rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
        qRegisterMetaType<KXDataModelItemPtr>();
        startHub();
    }
    void cleanupTestCase() {
        stopHub();
    }
    void init() {
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
        // The autostart entry and the application folder are the test's own, never the user's.
        QVERIFY(QDir().mkpath(folder->filePath(QStringLiteral("home/.config"))));
        environment = std::make_unique<brindle::test::ScopedEnv>();
        environment->set("XDG_CONFIG_HOME", folder->filePath(QStringLiteral("config")).toStdString());
        environment->set("HOME", folder->filePath(QStringLiteral("home")).toStdString());
        acl = std::make_shared<RecordingAclManager>();
        makeRuntime();
        makeController();
    }
    void cleanup() {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        application->setRuntimeForTesting(nullptr);
        runtime = nullptr;
        environment.reset();
    }
};

// The rows of a folder, the way between folders, the window itself and its sharing.
class KXUIMainWindowTest : public KXUIMainWindowFixture {
    Q_OBJECT

private slots:
    void rowsOfAFolder_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("blocked");
        QTest::addColumn<QStringList>("shareRequests");
        QTest::newRow("the root: no parent row")
            << "" << QStringList{"Archive", "Docs", "Music", "Photos", "notes.txt"} << QStringList{"Archive"}
            << QStringList{"Docs/", "Music/", "Photos/"};
        QTest::newRow("one level down: the parent row first")
            << "Docs/" << QStringList{"..", "Old", "Sub", "report.pdf"} << QStringList{"Old"} << QStringList{"Docs/Sub/"};
        QTest::newRow("an empty folder: the parent row alone") << "Docs/Sub/" << QStringList{".."} << QStringList()
                                                                << QStringList();
    }
    void rowsOfAFolder() {
        QFETCH(QString, shown);
        QFETCH(QStringList, names);
        QFETCH(QStringList, blocked);
        QFETCH(QStringList, shareRequests);
        controller->loadDirectory(rv::fs::RVPath(shown.toStdString()), QString(), std::string());
        QCOMPARE(shownFolder(), shown);
        QCOMPARE(shownNames(), names);
        for (const QString& name : names) {
            const KXDataModelItem* item = row(name);
            const bool isBlocked = blocked.contains(name);
            QCOMPARE(item->getSyncState() == KXDataModelItem::KXSyncStateBlockedForSync, isBlocked);
            QCOMPARE(item->syncPercent(), 1.0);
            if (name == QLatin1String("..")) {
                QCOMPARE(item->filepath(), shown + "../");
                QVERIFY(item->isDirectory());
            } else if (!isBlocked && !item->isDirectory()) {
                QCOMPARE(item->fileSize(), qint64{2048});
            }
        }
        QStringList requested;
        for (const std::string& path : acl->requests)
            requested << QString::fromStdString(path);
        QCOMPARE(requested, shareRequests);
        QCOMPARE(controller->viewModel()->selectedIndex(), 0);
    }

    void listingFoldersNeedsTheSharingManager() {
        KXUIMainWindow bare;
        bare.setDesktopServiceForTesting(&desktop);
        QVERIFY_EXCEPTION_THROWN(bare.loadDirectory(rv::fs::RVPath(), QString(), std::string()),
                                 rv::RVNullPointerException);
        // Without sub-folders no share list is asked for.
        bare.loadDirectory(rv::fs::RVPath("Docs/Sub/"), QString(), std::string());
    }

    void theHubsMainWindowNeedsTheServerModule() {
        QVERIFY_EXCEPTION_THROWN(hub->getMainWindow(), rv::RVNullPointerException);
        // The controller stays: its engine serves the dialogs.
        QVERIFY(hub->getQmlEngine() != nullptr);
        QCOMPARE(hub->getQmlEngine(), hub->getQmlEngine());
    }

    // An item event of the runtime, as the notification bridge hands it to the hub or the tray.
    void itemEvents_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("shareRequests");
        const QStringList before{"..", "Old", "Sub", "report.pdf"};
        QTest::newRow("a new file begins in the folder shown")
            << "begin" << "Docs/new.txt" << QStringList{"..", "Old", "Sub", "new.txt", "report.pdf"} << QStringList();
        QTest::newRow("a new file ends in the folder shown")
            << "end" << "Docs/new.txt" << QStringList{"..", "Old", "Sub", "new.txt", "report.pdf"} << QStringList();
        QTest::newRow("a file elsewhere") << "begin" << "Photos/new.txt" << before << QStringList();
        QTest::newRow("a file in a sub-folder") << "end" << "Docs/Sub/new.txt" << before << QStringList();
        QTest::newRow("progress of a row not shown adds nothing")
            << "progress" << "Docs/new.txt" << before << QStringList();
        QTest::newRow("a folder created in the folder shown")
            << "directoryCreated" << "Docs/New/" << QStringList{"..", "New", "Old", "Sub", "report.pdf"}
            << QStringList{"Docs/New/"};
        QTest::newRow("a folder created elsewhere") << "directoryCreated" << "Music/New/" << before << QStringList();
        QTest::newRow("a file deleted in the folder shown")
            << "itemDeleted" << "Docs/report.pdf" << QStringList{"..", "Old", "Sub"} << QStringList();
        QTest::newRow("a file deleted elsewhere") << "itemDeleted" << "Photos/beach.jpg" << before << QStringList();
        QTest::newRow("a folder deleted in the folder shown")
            << "directoryDeleted" << "Docs/Sub/" << QStringList{"..", "Old", "report.pdf"} << QStringList();
    }
    void itemEvents() {
        QFETCH(QString, event);
        QFETCH(QString, path);
        QFETCH(QStringList, names);
        QFETCH(QStringList, shareRequests);
        show("Docs/");
        acl->requests.clear();
        const KXDataModelItemPtr item = itemFor(path);
        if (event == QLatin1String("begin"))
            emit hub->beginItemChanged(item);
        else if (event == QLatin1String("end"))
            emit hub->endItemChanged(item);
        else if (event == QLatin1String("progress"))
            emit hub->progressItemChanged(item);
        else if (event == QLatin1String("directoryCreated"))
            emit hub->directoryCreated(item);
        else if (event == QLatin1String("directoryDeleted"))
            emit hub->directoryDeleted(item);
        else
            emit hub->getTrayWidget()->itemDeleted(item);
        QCOMPARE(shownNames(), names);
        QStringList requested;
        for (const std::string& each : acl->requests)
            requested << QString::fromStdString(each);
        QCOMPARE(requested, shareRequests);
        QCOMPARE(shownFolder(), QStringLiteral("Docs/"));
    }

    void progressUpdatesAShownRow() {
        show("Docs/");
        emit hub->progressItemChanged(itemFor("Docs/report.pdf", KXDataModelItem::KXSyncStateSyncing, 0.25F));
        QCOMPARE(row("report.pdf")->syncPercent(), 0.25);
        QCOMPARE(row("report.pdf")->getSyncState(), KXDataModelItem::KXSyncStateSyncing);
    }

    // The folder shown, or one above it, deleted on the server: the window moves up.
    void theShownFolderDeleted_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QString>("then");
        QTest::newRow("the folder shown") << "Docs/Sub/" << "Docs/Sub/" << "Docs/";
        QTest::newRow("its parent") << "Docs/Sub/" << "Docs/" << "";
        QTest::newRow("a first-level folder shown") << "Photos/" << "Photos/" << "";
    }
    void theShownFolderDeleted() {
        QFETCH(QString, shown);
        QFETCH(QString, deleted);
        QFETCH(QString, then);
        show(shown.toUtf8().constData());
        emit hub->directoryDeleted(itemFor(deleted));
        QCOMPARE(shownFolder(), then);
    }

    // A deleted entry that the ignore list keeps out stays, offering "Sync Again": one the system
    // keeps out, and one the user took out of the selection in the settings drawer.
    void aBlockedEntryDeletedStays_data() {
        QTest::addColumn<int>("type");
        QTest::newRow("the system's entry") << static_cast<int>(kx::KXBlacklist::IgnoreRecordType::IGNORE_BY_SYSTEM);
        QTest::newRow("left out of the selection") << static_cast<int>(kx::KXBlacklist::IgnoreRecordType::IGNORE_BY_USER);
    }
    void aBlockedEntryDeletedStays() {
        QFETCH(int, type);
        const auto entryType = static_cast<kx::KXBlacklist::IgnoreRecordType>(type);
        show("Docs/");
        QCOMPARE(row("report.pdf")->getSyncState(), KXDataModelItem::KXSyncStateSynced);
        runtime->context()->getBlacklist()->insert(rv::fs::RVPath("Docs/report.pdf"), entryType);
        runtime->context()->getBlacklist()->insert(rv::fs::RVPath("Docs/Sub/"), entryType);
        emit hub->getTrayWidget()->itemDeleted(itemFor("Docs/report.pdf"));
        emit hub->directoryDeleted(itemFor("Docs/Sub/"));
        QCOMPARE(shownNames(), (QStringList{"..", "Old", "Sub", "report.pdf"}));
        QCOMPARE(row("report.pdf")->getSyncState(), KXDataModelItem::KXSyncStateBlockedForSync);
        QCOMPARE(row("Sub")->getSyncState(), KXDataModelItem::KXSyncStateBlockedForSync);
        // Opening it does nothing; "Sync Again" is what it offers.
        controller->onFileSelected(rowOf("report.pdf"));
        controller->onFileSelected(rowOf("Sub"));
        QCOMPARE(shownFolder(), QStringLiteral("Docs/"));
        QVERIFY(desktop.opened.isEmpty());
        // Shown again while the journal still has their rows: each once, as blocked.
        show("");
        show("Docs/");
        QCOMPARE(shownNames(), (QStringList{"..", "Old", "Sub", "report.pdf"}));
        QCOMPARE(row("report.pdf")->getSyncState(), KXDataModelItem::KXSyncStateBlockedForSync);
    }

    void syncAgain_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("dirty");  // the folder marked; "-": none
        QTest::newRow("a blocked folder at the root") << "" << "Archive" << "Archive/" << "";
        QTest::newRow("a blocked folder further down") << "Docs/" << "Old" << "Docs/Old/" << "Docs/";
        QTest::newRow("a synced folder") << "" << "Docs" << "Docs/" << "-";
        QTest::newRow("a synced file") << "" << "notes.txt" << "notes.txt" << "-";
    }
    void syncAgain() {
        QFETCH(QString, shown);
        QFETCH(QString, name);
        QFETCH(QString, entry);
        QFETCH(QString, dirty);
        show(shown.toUtf8().constData());
        const bool wasBlocked = runtime->context()->getBlacklist()->isBlockedBySystem(rv::fs::RVPath(entry.toStdString()));
        controller->onFileDownloadClicked(rowOf(name));
        const std::set<std::string> marked = dirtyDirectories();
        if (dirty == QLatin1String("-")) {
            QVERIFY(marked.empty());
            QCOMPARE(runtime->context()->getBlacklist()->isBlockedBySystem(rv::fs::RVPath(entry.toStdString())),
                     wasBlocked);
            return;
        }
        QVERIFY(wasBlocked);
        QVERIFY(!runtime->context()->getBlacklist()->isBlockedBySystem(rv::fs::RVPath(entry.toStdString())));
        QCOMPARE(marked, (std::set<std::string>{dirty.toStdString()}));
        // The row changes with the download's events, not before.
        QCOMPARE(row(name)->getSyncState(), KXDataModelItem::KXSyncStateBlockedForSync);
    }

    // Rows and breadcrumbs lead from folder to folder, selecting the folder the user came from.
    void betweenFolders() {
        show("");
        controller->onFileSelected(rowOf("Docs"));
        QCOMPARE(shownFolder(), QStringLiteral("Docs/"));
        QCOMPARE(controller->viewModel()->path(), QStringList{"Docs"});
        controller->onFileSelected(rowOf("Sub"));
        QCOMPARE(shownFolder(), QStringLiteral("Docs/Sub/"));
        QCOMPARE(selectedName(), QStringLiteral(".."));
        controller->onFileSelected(rowOf(".."));
        QCOMPARE(shownFolder(), QStringLiteral("Docs/"));
        QCOMPARE(selectedName(), QStringLiteral("Sub"));
        controller->onFileSelected(rowOf(".."));
        QCOMPARE(shownFolder(), QString());
        QCOMPARE(selectedName(), QStringLiteral("Docs"));

        show("Docs/Sub/");
        QSignalSpy loads(controller->viewModel()->filesModelRaw(), &QAbstractItemModel::modelReset);
        // The last breadcrumb is the folder shown: nothing happens.
        controller->onBreadCrumbClicked(1);
        QCOMPARE(loads.count(), 0);
        controller->onBreadCrumbClicked(-1);
        QCOMPARE(shownFolder(), QString());
        QCOMPARE(selectedName(), QStringLiteral("Docs"));
        controller->onBreadCrumbClicked(-1);
        QCOMPARE(loads.count(), 1);

        // A file row opens the file below the sync folder with the desktop's application.
        QFile file(syncFolder + "/notes.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        controller->onFileSelected(rowOf("notes.txt"));
        QCOMPARE(desktop.opened, QStringList{QDir(syncFolder).absoluteFilePath("notes.txt")});
        controller->onFileViewNativeClicked(rowOf("Docs"));
        QCOMPARE(desktop.shown, QStringList{QDir(syncFolder).absolutePath() + "/Docs/"});
        // Rows that do not exist: nothing.
        controller->onFileSelected(-1);
        controller->onFileSelected(99);
        controller->onFileViewNativeClicked(99);
        QCOMPARE(desktop.opened.size(), 1);
        QCOMPARE(desktop.shown.size(), 1);
    }

    // The selected row's "Open in" names the desktop's file manager; with none known it is not
    // offered (a click would open nothing).
    void openInNamesTheFileManager_data() {
        QTest::addColumn<QString>("fileManager");  // the entry's name; empty: none known
        QTest::newRow("a file manager known") << "Home Files";
        QTest::newRow("none known") << "";
    }
    void openInNamesTheFileManager() {
        QFETCH(QString, fileManager);
        // The desktop's programs are the test's own: xdg-mime names the file manager's entry.
        const QString bin = folder->filePath(QStringLiteral("bin"));
        const QString entries = folder->filePath(QStringLiteral("data/applications"));
        QVERIFY(QDir().mkpath(bin) && QDir().mkpath(entries));
        QFile mime(bin + QStringLiteral("/xdg-mime"));
        QVERIFY(mime.open(QIODevice::WriteOnly));
        mime.write(fileManager.isEmpty() ? "#!/bin/sh\n" : "#!/bin/sh\nprintf '%s\\n' 'org.test.Files.desktop'\n");
        mime.close();
        QVERIFY(mime.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile entry(entries + QStringLiteral("/org.test.Files.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(("[Desktop Entry]\nType=Application\nName=" + fileManager + "\nExec=true %U\n").toUtf8());
        entry.close();
        brindle::test::ScopedEnv desktopEnvironment;
        desktopEnvironment.set("PATH", bin.toStdString());
        desktopEnvironment.set("XDG_DATA_HOME", folder->filePath(QStringLiteral("data")).toStdString());
        desktopEnvironment.set("XDG_DATA_DIRS", folder->filePath(QStringLiteral("none")).toStdString());
        rv::platform::desktops::RVDesktops::forgetDetected();

        show("Docs/");
        controller->openMainWindow(true);
        QQuickWindow* window = controller->window();
        QVERIFY(window != nullptr);
        QVERIFY(QTest::qWaitFor([&] { return window->isExposed(); }, kDeadlineMs));
        controller->viewModel()->setSelectedIndex(rowOf("report.pdf"));
        auto* list = window->findChild<QQuickItem*>(QStringLiteral("fileList"));
        QVERIFY(list != nullptr);
        auto* current = list->property("currentItem").value<QQuickItem*>();
        QVERIFY(current != nullptr);
        QQuickItem* button = nullptr;
        QList<QQuickItem*> below{current};
        while (!below.isEmpty() && button == nullptr) {
            QQuickItem* item = below.takeFirst();
            if (item->objectName() == QLatin1String("openNativeButton"))
                button = item;
            below << item->childItems();
        }
        QVERIFY(button != nullptr);
        QCOMPARE(button->isVisible(), !fileManager.isEmpty());
        if (!fileManager.isEmpty()) {
            QCOMPARE(button->property("text").toString(), QStringLiteral("Open in ") + fileManager);
        }
        rv::platform::desktops::RVDesktops::forgetDetected();
    }

    // The keys of the real window: Enter opens the current row, Backspace goes to the parent.
    void keysOfTheWindow() {
        show("Docs/");
        controller->openMainWindow(true);
        QQuickWindow* window = controller->window();
        QVERIFY(window != nullptr);
        QVERIFY(QTest::qWaitFor([&] { return window->isExposed(); }, kDeadlineMs));
        auto* list = window->findChild<QQuickItem*>(QStringLiteral("fileList"));
        QVERIFY(list != nullptr);
        QVERIFY(QTest::qWaitFor([&] { return list->hasActiveFocus(); }, kDeadlineMs));
        controller->viewModel()->setSelectedIndex(rowOf("Sub"));
        QCOMPARE(list->property("currentIndex").toInt(), rowOf("Sub"));
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(shownFolder(), QStringLiteral("Docs/Sub/"));
        QTest::keyClick(window, Qt::Key_Backspace);
        QCOMPARE(shownFolder(), QStringLiteral("Docs/"));
        QCOMPARE(selectedName(), QStringLiteral("Sub"));
        QCOMPARE(list->property("currentIndex").toInt(), rowOf("Sub"));
        // Typing searches (the field takes the focus); ".." stays.
        for (const char key : {'r', 'e', 'p'})
            QTest::keyClick(window, key);
        QCOMPARE(controller->viewModel()->filter(), QStringLiteral("rep"));
        QCOMPARE(shownNames(), (QStringList{"..", "report.pdf"}));
        auto* field = window->findChild<QQuickItem*>(QStringLiteral("searchField"));
        QVERIFY(field != nullptr);
        QCOMPARE(field->property("text").toString(), QStringLiteral("rep"));
        // Another folder clears the search, in the model and in the field.
        controller->onBreadCrumbClicked(-1);
        QCOMPARE(shownFolder(), QString());
        QCOMPARE(controller->viewModel()->filter(), QString());
        QCOMPARE(field->property("text").toString(), QString());
        QCOMPARE(shownNames(), (QStringList{"Archive", "Docs", "Music", "Photos", "notes.txt"}));
        QCOMPARE(selectedName(), QStringLiteral("Docs"));
        QCOMPARE(list->property("currentIndex").toInt(), rowOf("Docs"));
        // Escape hands the focus back to the list; at the root Backspace stays there.
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(list->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Backspace);
        QCOMPARE(shownFolder(), QString());
    }

    void closedWhileMaximisedOpensMaximised() {
        controller->openMainWindow(true);
        QPointer<QQuickWindow> first = controller->window();
        QVERIFY(first != nullptr);
        QVERIFY(QTest::qWaitFor([&] { return first->isExposed(); }, kDeadlineMs));
        const QRect geometry(30, 40, 700, 500);
        first->setGeometry(geometry);
        first->setProperty("innerViewState", QStringLiteral("maximized"));
        first->close();
        QCOMPARE(controller->window(), nullptr);
        QVERIFY(QTest::qWaitFor([&] { return first.isNull(); }, kDeadlineMs));

        controller->openMainWindow(true);
        QQuickWindow* second = controller->window();
        QVERIFY(second != nullptr);
        QCOMPARE(second->geometry(), geometry);
        QCOMPARE(second->property("innerViewState").toString(), QStringLiteral("maximized"));
        QVERIFY(second->isVisible());

        // Closed again, not maximised: opened plain.
        second->setProperty("innerViewState", QString());
        second->close();
        controller->openMainWindow(false);
        QVERIFY(controller->window() != nullptr);
        QCOMPARE(controller->window()->property("innerViewState").toString(), QString());
        QVERIFY(!controller->window()->isVisible());
    }

    void busyIndicatorCountsItsUsers() {
        controller->onShowBusyIndicator();
        controller->onShowBusyIndicator();
        QQuickWindow* window = controller->window();
        QVERIFY(window != nullptr);
        auto* busy = window->findChild<QQuickItem*>(QStringLiteral("busyIndicator"));
        QVERIFY(busy != nullptr);
        QVERIFY(busy->property("running").toBool());
        controller->onHideBusyIndicator();
        QVERIFY(busy->property("running").toBool());
        controller->onHideBusyIndicator();
        QVERIFY(!busy->property("running").toBool());
        // A hide more than was shown counts for nothing.
        controller->onHideBusyIndicator();
        controller->onShowBusyIndicator();
        QVERIFY(busy->property("running").toBool());
        controller->onHideBusyIndicator();
        QVERIFY(!busy->property("running").toBool());
    }

    // The user closes the window while one copy runs; a second copy opens it again. The first
    // copy's end leaves the indicator running for the second, whose end stops it.
    void busyIndicatorOutlivesAClosedWindow() {
        controller->onShowBusyIndicator();
        QPointer<QQuickWindow> first = controller->window();
        QVERIFY(first != nullptr);
        first->close();
        QVERIFY(QTest::qWaitFor([&] { return first.isNull(); }, kDeadlineMs));

        controller->onShowBusyIndicator();
        QQuickWindow* second = controller->window();
        QVERIFY(second != nullptr);
        QVERIFY(second->isVisible());
        auto* busy = second->findChild<QQuickItem*>(QStringLiteral("busyIndicator"));
        QVERIFY(busy != nullptr);
        QVERIFY(busy->property("running").toBool());
        controller->onHideBusyIndicator();
        QVERIFY(busy->property("running").toBool());
        controller->onHideBusyIndicator();
        QVERIFY(!busy->property("running").toBool());
    }

    // The sharing manager reports on its worker thread: the report reaches the controller through
    // the GUI thread's event loop, and the rows it makes live there.
    void shareListFromAnotherThread() {
        show("");
        const kx::KXIACLManager::Handler handler = acl->handler();
        QVERIFY(handler);
        KXDataModelItem* docs = row(QStringLiteral("Docs"));
        std::thread worker([&] {
            kx::KXACLList list = shareList("Docs/", {{"bob@example.org", KXACL_READ},
                                                     {"alice@example.org", KXACL_FULL},
                                                     {"carol@example.org", KXACL_ALL}});
            handler->aclChanged(list);
        });
        worker.join();
        // Nothing has run on the worker: the GUI thread has not yet turned to its events.
        QCOMPARE(docs->sharedWith()->count(), 0);
        QVERIFY(QTest::qWaitFor([&] { return docs->sharedWith()->count() == 3; }, kDeadlineMs));
        // The owner's row first, as Owner; the others in the list's order.
        const QStringList expected{"alice@example.org", "bob@example.org", "carol@example.org"};
        for (int i = 0; i < expected.size(); ++i) {
            auto* share = docs->sharedWith()->getAt<KXShareModelItem>(i);
            QCOMPARE(share->email(), expected.at(i));
            QCOMPARE(share->thread(), QThread::currentThread());
        }
        QCOMPARE(docs->sharedWith()->getAt<KXShareModelItem>(0)->permission(), KXShareModelItem::KXSharePermissionOwner);
        QCOMPARE(docs->sharedWith()->getAt<KXShareModelItem>(1)->permission(), KXShareModelItem::KXSharePermissionRead);
        QCOMPARE(docs->sharedWith()->getAt<KXShareModelItem>(2)->permission(), KXShareModelItem::KXSharePermissionAll);

        // A preview of a folder with no row, and errors without a dialog, change nothing.
        std::thread other([&] {
            kx::KXACLList list = shareList("Elsewhere/", {{"bob@example.org", KXACL_READ}});
            handler->aclPreview(list, true);
            handler->aclLoadError("Docs/");
        });
        other.join();
        QTest::qWait(0);
        QCOMPARE(docs->sharedWith()->count(), 3);
    }

    // Reports for a controller that is gone are dropped: made after it went, or on their way to it.
    void shareReportsForAGoneControllerAreDropped() {
        show("");
        const kx::KXIACLManager::Handler handler = acl->handler();
        QVERIFY(handler);
        std::thread queued([&] {
            kx::KXACLList list = shareList("Docs/", {{"bob@example.org", KXACL_READ}});
            handler->aclChanged(list);
            handler->aclChangeError("Docs/");
        });
        queued.join();
        QPointer<KXUIMainWindow> gone(controller.get());
        controller.reset();
        QVERIFY(gone.isNull());
        std::thread after([&] {
            kx::KXACLList list = shareList("Docs/", {{"bob@example.org", KXACL_READ}});
            handler->aclPreview(list, false);
            handler->aclLoadError("Docs/");
        });
        after.join();
        // Both reach the GUI thread's event loop, which drops them; ASan sees no use of the controller.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        makeController();
    }

    // The command line's "share": a path inside the sync folder opens the main window on its folder
    // and the share dialog for its row; anything else opens nothing.
    void shareFromTheCommandLine_data() {
        QTest::addColumn<QString>("given");  // "<sync>" stands for the sync folder's absolute path
        QTest::addColumn<QString>("shown");  // the folder shown afterwards
        QTest::addColumn<QString>("shared");  // the dialog's row; empty: no dialog
        QTest::newRow("a folder inside") << "<sync>/Docs/Sub" << "Docs/" << "Docs/Sub/";
        QTest::newRow("a folder inside, in directory form") << "<sync>/Docs/Sub/" << "Docs/" << "Docs/Sub/";
        QTest::newRow("a first-level folder") << "<sync>/Music" << "" << "Music/";
        QTest::newRow("a file") << "<sync>/Docs/report.pdf" << "Docs/" << "Docs/report.pdf";
        QTest::newRow("dot-dot components are resolved first") << "<sync>/Photos/../Docs/Sub" << "Docs/" << "Docs/Sub/";
        QTest::newRow("outside the sync folder") << "<sync>/../Docs" << "" << "";
        QTest::newRow("the sync folder itself") << "<sync>" << "" << "";
        QTest::newRow("a relative path") << "Docs/Sub" << "" << "";
        QTest::newRow("no row for the path") << "<sync>/Docs/missing.txt" << "Docs/" << "";
    }
    void shareFromTheCommandLine() {
        QFETCH(QString, given);
        QFETCH(QString, shown);
        QFETCH(QString, shared);
        QVERIFY(QDir().mkpath(syncFolder + "/Docs/Sub"));
        show("");
        given.replace(QLatin1String("<sync>"), QDir(syncFolder).absolutePath());
        emit controller->showShareDialog(given);
        QCOMPARE(shownFolder(), shown);
        QQuickWindow* dialog = controller->shareDialog();
        if (shared.isEmpty()) {
            QCOMPARE(dialog, nullptr);
            return;
        }
        QVERIFY(dialog != nullptr);
        QVERIFY(controller->window() != nullptr && controller->window()->isVisible());
        const auto* item = qobject_cast<KXDataModelItem*>(
            qmlContext(dialog)->contextProperty(QStringLiteral("sharedFile")).value<QObject*>());
        QVERIFY(item != nullptr);
        QCOMPARE(item->filepath(), shared);
        // A folder's dialog asks for its list with the server's users at once.
        if (shared.endsWith(QLatin1Char('/')))
            QCOMPARE(QString::fromStdString(acl->requests.back()), shared);
        QCOMPARE(dialog->objectName(), QStringLiteral("ShareDialog"));
        // One dialog at a time: opening another closes the first.
        QPointer<QQuickWindow> first(dialog);
        controller->onFileShareClicked(rowOf(QStringLiteral("..")) == 0 ? 1 : 0);
        QVERIFY(controller->shareDialog() != first.data());
        QVERIFY(QTest::qWaitFor([&] { return first.isNull(); }, kDeadlineMs));
    }

};

// What the window hands to the application object: preferences, drops and copies, and the
// command line.
class KXUIMainWindowHandOverTest : public KXUIMainWindowFixture {
    Q_OBJECT

private slots:
    // The drawer's preferences go through the runtime's guarded write; the account stays out of it.
    void preferencesKeepTheAccountAndAPause() {
        kx::ui::KXSettingsViewModel* settings = controller->viewModel()->settings();
        QVERIFY(settings != nullptr);
        QCOMPARE(settings->email(), QString());
        QCOMPARE(settings->password(), QString());
        QCOMPARE(settings->server(), QString());
        controller->openMainWindow(false);
        const kx::KXSettings before(rv::fs::RVPath(settingsPath().toStdString()));
        QVERIFY(runtime->changeSettings({{kx::KXSettings::kCommon, "paused", true}}));
        settings->setStartupEnabled(!settings->startupEnabled());
        const kx::KXSettings after(rv::fs::RVPath(settingsPath().toStdString()));
        QCOMPARE(after.getValue(kx::KXSettings::kCommon, "startup", true), settings->startupEnabled());
        QCOMPARE(after.isRuntimePaused(), true);
        QCOMPARE(after.userName(), before.userName());
        QCOMPARE(after.userPassEnc(), before.userPassEnc());
        QCOMPARE(after.server(), before.server());
        QCOMPARE(runtime->getSettings().getValue(kx::KXSettings::kCommon, "startup", true), settings->startupEnabled());
    }

    // A stored change of the preferences takes effect outside the runtime too, with the settings as
    // the file then holds them: the language goes to the hub, the autostart entry follows "startup".
    void preferencesReachTheLanguageAndTheAutostartEntry() {
        kx::ui::KXSettingsViewModel* settings = controller->viewModel()->settings();
        QVERIFY(settings != nullptr);
        QVERIFY(settings->startupEnabled());
        QVERIFY(QDir().mkpath(QFileInfo(autostartEntry()).path()));
        QFile entry(autostartEntry());
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.close();
        std::vector<std::string> languages;
        const QMetaObject::Connection languageSwitch =
            connect(hub, &KXUIMain::changeLanguage, this, [&](const std::string& code) { languages.push_back(code); });
        controller->openMainWindow(false);

        settings->setStartupEnabled(false);
        disconnect(languageSwitch);

        const kx::KXSettings after(rv::fs::RVPath(settingsPath().toStdString()));
        QCOMPARE(after.getValue(kx::KXSettings::kCommon, "startup", true), false);
        QVERIFY(!QFileInfo::exists(autostartEntry()));
        QCOMPARE(languages, std::vector<std::string>{after.language()});
    }

    // Files dropped on the window are copied below the sync folder, into the folder dropped on.
    void aDropCopiesIntoTheFolderDroppedOn_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("onto");  // a row's name; empty: the list's empty area
        QTest::addColumn<QString>("copy");  // below the sync folder
        QTest::newRow("a folder row") << "Docs/" << "Sub" << "Docs/Sub/a.txt";
        QTest::newRow("the parent row") << "Docs/Sub/" << ".." << "Docs/a.txt";
        QTest::newRow("the empty area") << "Docs/" << "" << "Docs/a.txt";
    }
    void aDropCopiesIntoTheFolderDroppedOn() {
        QFETCH(QString, shown);
        QFETCH(QString, onto);
        QFETCH(QString, copy);
        QVERIFY(QDir().mkpath(syncFolder + "/Docs/Sub"));
        show(shown.toUtf8().constData());
        const int index = onto.isEmpty() ? -1 : rowOf(onto);
        QVERIFY(onto.isEmpty() || index >= 0);
        const QString dropped = outsideFile(QStringLiteral("a.txt"));

        controller->viewModel()->filesDropped(index, {QUrl::fromLocalFile(dropped)});

        QVERIFY(copiesEnded());
        QCOMPARE(contentOf(syncFolder + "/" + copy), QStringLiteral("a.txt"));
        QVERIFY(QFileInfo::exists(dropped));
    }

    // "-show" of a later start opens the hub's window as "Open Brindle" does.
    void theCommandLineShowsTheMainWindow() {
        KXUIMainWindow* existing = hub->existingMainWindow();
        QVERIFY(existing == nullptr || existing->window() == nullptr);
        addServerModule();

        application->checkCommandLineParameters({QStringLiteral("kestrixbr"), QStringLiteral("-show")}, false);

        KXUIMainWindow* hubController = hub->existingMainWindow();
        QVERIFY(hubController != nullptr);
        QVERIFY(hubController->window() != nullptr);
        QVERIFY(hubController->window()->isVisible());
        QVERIFY(closeHubWindow(hubController));
    }

    // "-share" with a path inside the sync folder opens the hub's main window and its share dialog
    // for that row.
    void theCommandLineOpensTheShareDialog() {
        QVERIFY(QDir().mkpath(syncFolder + "/Docs/Sub"));
        addServerModule();
        const QString path = QDir(syncFolder).absolutePath() + QStringLiteral("/Docs/Sub");
        application->checkCommandLineParameters({QStringLiteral("kestrixbr"), QStringLiteral("-share"), path}, false);

        KXUIMainWindow* hubController = hub->existingMainWindow();
        QVERIFY(hubController != nullptr);
        QVERIFY(QTest::qWaitFor([&] { return hubController->shareDialog() != nullptr; }, kDeadlineMs));
        QQuickWindow* dialog = hubController->shareDialog();
        const auto* item = qobject_cast<KXDataModelItem*>(
            qmlContext(dialog)->contextProperty(QStringLiteral("sharedFile")).value<QObject*>());
        QVERIFY(item != nullptr);
        QCOMPARE(item->filepath(), QStringLiteral("Docs/Sub/"));
        QPointer<QQuickWindow> shown(dialog);
        dialog->close();
        QVERIFY(QTest::qWaitFor([&] { return shown.isNull(); }, kDeadlineMs));
        QVERIFY(closeHubWindow(hubController));
    }

    // A copy opens the main window, closed or never opened, and shows its busy indicator until the
    // copy ends; with the window open, it is brought to the front.
    void aCopyOpensTheWindowAndIsBusyUntilItEnds_data() {
        QTest::addColumn<bool>("openBefore");
        QTest::newRow("the window closed") << false;
        QTest::newRow("the window open") << true;
    }
    void aCopyOpensTheWindowAndIsBusyUntilItEnds() {
        QFETCH(bool, openBefore);
        QVERIFY(QDir().mkpath(syncFolder + "/Docs"));
        addServerModule();
        KXUIMainWindow* existing = hub->existingMainWindow();
        QVERIFY(existing == nullptr || existing->window() == nullptr);
        if (openBefore) {
            hub->openMainWindow();
            QVERIFY(hub->existingMainWindow()->window() != nullptr);
        }

        AppDelegate::copyFilesIntoSync({outsideFile(QStringLiteral("a.txt"))}, QStringLiteral("Docs/"));

        // Shown on this thread at once; the end comes back from the pool thread.
        KXUIMainWindow* hubController = hub->existingMainWindow();
        QVERIFY(hubController != nullptr);
        QVERIFY(hubController->window() != nullptr);
        QVERIFY(hubController->window()->isVisible());
        auto* busy = hubController->window()->findChild<QQuickItem*>(QStringLiteral("busyIndicator"));
        QVERIFY(busy != nullptr);
        QVERIFY(busy->property("running").toBool());
        QVERIFY(copiesEnded());
        QVERIFY(!busy->property("running").toBool());
        QCOMPARE(contentOf(syncFolder + "/Docs/a.txt"), QStringLiteral("a.txt"));
        QVERIFY(closeHubWindow(hubController));
    }
};

}  // namespace

BRINDLE_QT_TEST(KXUIMainWindowTest)
BRINDLE_QT_TEST(KXUIMainWindowHandOverTest)

#include "tst_KXUIMainWindow.moc"
