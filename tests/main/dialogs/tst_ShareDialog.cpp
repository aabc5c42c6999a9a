// The share dialog as a person uses it, against the test server's access lists and account API: the
// main window's controller over a real journal, the server module's kind of sharing manager on a
// real WebDAV client, and the real ShareDialog.qml. What the dialog shows, what it lets the user do,
// and what reaches the server.
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <string>

#include "core/src/KXRuntimeInstance.h"
#include "core/src/KXSettings.h"
#include "core/src/common/KXFileStorage.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/KXUIMainWindow.h"
#include "main/src/AppDelegate.h"
#include "tests/main/dialogs/DialogDriver.h"
#include "tests/main/qt/QtTestRun.h"
#include "tests/support/TestServer.h"
#include "webdav/KXSyncKestrixACLManager.h"
#include "webdav/KXSyncKestrixWSAPI.h"
#include "webdav/KXWebdavClient.h"

namespace {

using brindle::test::DialogDriver;
using kx::ui::KXUIMainWindow;

// Far beyond what a loaded machine needs for a round of requests to the test server.
constexpr int kDeadlineMs = 60000;
constexpr char kLink[] = "https://files.example.test/s/Xq7rT";

class ShareDialogTest : public QObject, private brindle::test::HubUnderTest {
    Q_OBJECT

private:
    // Signs `user` in: the settings, the journal's rows (alice's folder Shared with a file, and
    // alice's share as bob's sync folder has it, below the owner's collection name), the WebDAV
    // client, the account API and the sharing manager. The server takes a login in any letter case.
    void signIn(const QString& user, bool managerRunning) {
        login = user.toStdString();
        const std::string password = user.toLower().toStdString() + "-secret";
        syncFolder = folder->filePath(QStringLiteral("sync/Kestrix"));
        QVERIFY(QDir().mkpath(syncFolder));
        const std::string settingsPath = folder->filePath(QStringLiteral("app/settings.ini")).toStdString();
        kx::KXSettings settings{rv::fs::RVPath(settingsPath)};
        settings.setUserName(login);
        settings.setUserPass(password);
        settings.setServer(server->httpUrl());
        settings.setSyncPath(QDir(syncFolder).absolutePath().toStdString() + "/");
        QVERIFY(settings.serialize());
        runtime = new kx::KXRuntimeInstance(rv::fs::RVPath(settingsPath),
                                            rv::RVAutoPtr<kx::KXIContextNotificationListener>(),
                                            [](kx::KXRuntimeInstance&) {});
        application->setRuntimeForTesting(runtime);
        putRow("Shared/");
        putRow("Shared/report.txt", kLink);
        putRow("alice/");
        putRow("alice/Shared/");

        QVERIFY(client.init(server->httpUrl(), login, password));
        client.setRootPath("/webdav/" + login + "/");
        kx::KXSyncKestrixWSAPI::Options options;
        options.queue.userChosePlainHttp = true;
        options.queue.readyWait = std::chrono::milliseconds(kDeadlineMs);
        options.queue.loginWait = std::chrono::milliseconds(kDeadlineMs);
        options.avatarWait = std::chrono::milliseconds(kDeadlineMs);
        api = kx::KXSyncKestrixACLManager::AccountApi(new kx::KXSyncKestrixWSAPI(
            folder->filePath(QStringLiteral("kxmetadata.db")).toStdString(),
            "ws://127.0.0.1:" + std::to_string(server->httpPort()) + "/", login, password, options));
        QVERIFY(api->start());
        // As the server module resolves them: a folder below another user's collection name is
        // that user's folder, read at /webdav/<owner>/...; any other below the account's root.
        const std::string account = login;
        manager = std::make_shared<kx::KXSyncKestrixACLManager>(
            client, [held = api] { return held; },
            [account](const std::string& path) {
                if (account != "alice" && path.rfind("alice/", 0) == 0)
                    return "/webdav/" + path;
                return "/webdav/" + account + "/" + path;
            });
        if (managerRunning)
            manager->start();
        controller = std::make_unique<KXUIMainWindow>();
        controller->setAclManager(manager);
        controller->initialize();
    }

    void putRow(const std::string& path, const std::string& link = std::string()) {
        runtime->context()->files()->update(
            kx::KXFile(rv::fs::RVPath(path)),
            [&](kx::KXFile& record) {
                record.localState = kx::KXFile::ON_LOCAL;
                record.remoteState = kx::KXFile::ON_REMOTE;
                record.modified = "2026-03-01 10:00:00";
                record.collectionOwner = "alice";
                record.shareLink = link;
            },
            true);
    }

    // Shows the row's folder and opens the dialog for the row.
    QQuickWindow* openDialog(const QString& path) {
        rv::fs::RVPath row(path.toStdString());
        rv::fs::RVPath parent(row);
        parent.makeParentInside();
        if (!row.isDirectoryPath())
            parent = rv::fs::RVPath(row).setFileName(std::string());
        controller->loadDirectory(parent, QString(), std::string());
        kx::ui::KXUIMainWindowModel* model = controller->viewModel();
        for (int index = 0; index < model->filesModel()->rowCount(); ++index)
            if (model->itemAt(index)->filepath() == path)
                controller->onFileShareClicked(index);
        QQuickWindow* dialog = controller->shareDialog();
        if (dialog != nullptr && !QTest::qWaitFor([&] { return dialog->isExposed(); }, kDeadlineMs))
            return nullptr;
        return dialog;
    }

    static QQuickItem* item(QQuickWindow* dialog, const char* name) {
        return dialog->findChild<QQuickItem*>(QLatin1String(name));
    }
    static bool busy(QQuickWindow* dialog) { return item(dialog, "busyIndicator")->property("running").toBool(); }
    static int shownRows(QQuickWindow* dialog) { return item(dialog, "shareList")->property("count").toInt(); }
    static KXDataModelItem* sharedFile(QQuickWindow* dialog) {
        return qobject_cast<KXDataModelItem*>(
            qmlContext(dialog)->contextProperty(QStringLiteral("sharedFile")).value<QObject*>());
    }
    // The dialog's item's share rows as "email=permission", in order.
    static QStringList shares(QQuickWindow* dialog) {
        QStringList rows;
        kx::ui::KXGenericListModel* shared = sharedFile(dialog)->sharedWith();
        for (int row = 0; row < shared->count(); ++row) {
            auto* share = shared->getAt<KXShareModelItem>(row);
            rows << share->email() + "=" + QString::number(share->permission());
        }
        return rows;
    }
    // Waits until the manager's answer has been shown: busy off, and the rows the item has.
    static bool settled(QQuickWindow* dialog, int rows) {
        return QTest::qWaitFor([&] { return !busy(dialog) && shownRows(dialog) == rows; }, kDeadlineMs);
    }

    void type(QQuickWindow* dialog, const QString& text) {
        QQuickItem* field = item(dialog, "emailField");
        QVERIFY(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, kDeadlineMs));
        for (const QChar key : text)
            QTest::keyClick(dialog, key.toLatin1());
        QCOMPARE(field->property("text").toString(), text);
    }

    // The items of the visual tree below `root` named `name`: list delegates are no QObject children.
    static QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
        QList<QQuickItem*> found;
        for (QQuickItem* child : root->childItems()) {
            if (child->objectName() == name)
                found << child;
            found << itemsNamed(child, name);
        }
        return found;
    }
    // The permission selector of the user row that shows `email`.
    static QQuickItem* selectorOf(QQuickWindow* dialog, const QString& email) {
        for (QQuickItem* text : itemsNamed(dialog->contentItem(), QStringLiteral("userEmail"))) {
            if (text->property("text").toString() != email)
                continue;
            const QList<QQuickItem*> selectors = itemsNamed(text->parentItem()->parentItem(), QStringLiteral("rowPermission"));
            return selectors.isEmpty() ? nullptr : selectors.first();
        }
        return nullptr;
    }
    static QQuickItem* inTree(QQuickWindow* dialog, const char* name) {
        const QList<QQuickItem*> found = itemsNamed(dialog->contentItem(), QLatin1String(name));
        return found.isEmpty() ? nullptr : found.first();
    }

    std::string serverNode(const char* owner, const char* path) {
        return server->control("GET", std::string("node?user=") + owner + "&path=" + path).body;
    }

    std::unique_ptr<brindle::test::TestServer> server;
    std::unique_ptr<QTemporaryDir> folder;
    QString syncFolder;
    std::string login;
    rv::RVAutoPtr<kx::KXRuntimeInstance> runtime;
    KXWebdavClient client;
    kx::KXSyncKestrixACLManager::AccountApi api;
    std::shared_ptr<kx::KXSyncKestrixACLManager> manager;
    std::unique_ptr<KXUIMainWindow> controller;

private slots:
    void initTestCase() {
        rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
        qRegisterMetaType<KXDataModelItemPtr>();
        server = std::make_unique<brindle::test::TestServer>();
        QVERIFY2(server->ready(), server->readyLine().c_str());
        startHub();
    }
    void cleanupTestCase() {
        stopHub();
        server.reset();
    }
    void init() {
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
        // alice owns Shared and lets bob read it; carol has no access yet.
        QCOMPARE(server->control("POST", "reset",
                                 R"({"folders": [{"user": "alice", "path": "Shared"}],
                                     "files": [{"user": "alice", "path": "Shared/report.txt", "text": "r"}],
                                     "shares": [{"owner": "alice", "path": "Shared", "user": "bob",
                                                 "level": "read"}]})")
                     .status,
                 200);
    }
    void cleanup() {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        manager.reset();
        if (api)
            api->stop(true);
        api = kx::KXSyncKestrixACLManager::AccountApi();
        application->setRuntimeForTesting(nullptr);
        runtime = nullptr;
    }

    // One row per situation the dialog meets; `act` names what the person does.
    void dialog_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("level");  // bob's level on Shared
        QTest::addColumn<bool>("running");   // the sharing manager's worker
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("act");
        QTest::addColumn<QStringList>("before");  // the item's share rows once loaded
        QTest::addColumn<bool>("mayShare");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("onServer");  // the users of Shared's access list besides alice
        const QString owner = QStringLiteral("alice=3");
        QTest::newRow("manager not running: the cached list, not busy, no sharing")
            << "alice" << "read" << false << "Shared/" << "" << QStringList() << false << QStringList()
            << QStringList{"bob"};
        QTest::newRow("the owner adds a user")
            << "alice" << "read" << true << "Shared/" << "add carol" << QStringList{owner, "bob=0"} << true
            << QStringList{owner, "bob=0", "carol=0"} << QStringList{"bob", "carol"};
        // The access list names the owner "alice", the settings the address as she typed it.
        QTest::newRow("the owner signed in upper-cased adds a user")
            << "ALICE" << "read" << true << "Shared/" << "add carol" << QStringList{owner, "bob=0"} << true
            << QStringList{owner, "bob=0", "carol=0"} << QStringList{"bob", "carol"};
        QTest::newRow("a level-4 user on another user's share sees but cannot change")
            << "bob" << "all" << true << "alice/Shared/" << "" << QStringList{owner, "bob=2"} << false
            << QStringList{owner, "bob=2"} << QStringList{"bob"};
        QTest::newRow("an address already in the list cannot be added")
            << "alice" << "read" << true << "Shared/" << "refuse bob" << QStringList{owner, "bob=0"} << true
            << QStringList{owner, "bob=0"} << QStringList{"bob"};
        QTest::newRow("an address that is no user of the server cannot be added")
            << "alice" << "read" << true << "Shared/" << "refuse nobody@example.test" << QStringList{owner, "bob=0"}
            << true << QStringList{owner, "bob=0"} << QStringList{"bob"};
        QTest::newRow("Remove Access")
            << "alice" << "read" << true << "Shared/" << "remove bob" << QStringList{owner, "bob=0"} << true
            << QStringList{owner} << QStringList();
        QTest::newRow("a user's level changed")
            << "alice" << "read" << true << "Shared/" << "full bob" << QStringList{owner, "bob=0"} << true
            << QStringList{owner, "bob=5"} << QStringList{"bob"};
    }
    void dialog() {
        QFETCH(QString, user);
        QFETCH(QString, level);
        QFETCH(bool, running);
        QFETCH(QString, path);
        QFETCH(QString, act);
        QFETCH(QStringList, before);
        QFETCH(bool, mayShare);
        QFETCH(QStringList, after);
        QFETCH(QStringList, onServer);
        QCOMPARE(server->control("POST", "act",
                                 R"({"user": "alice", "op": "share", "path": "Shared", "with": "bob", "level": ")" +
                                     level.toStdString() + R"("})")
                     .status,
                 200);
        signIn(user, running);
        QQuickWindow* dialog = openDialog(path);
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->objectName(), QStringLiteral("ShareDialog"));
        QCOMPARE(DialogDriver::buttonText(dialog, "primaryButton"), QStringLiteral("Share"));
        QCOMPARE(DialogDriver::buttonText(dialog, "secondaryButton"), QStringLiteral("Cancel"));
        QVERIFY(!item(dialog, "linkOnly")->isVisible());

        QVERIFY2(settled(dialog, static_cast<int>(before.size())), qPrintable(shares(dialog).join(' ')));
        // The last answer of a running manager is the full list: it enables sharing or leaves it off.
        if (running)
            QVERIFY(QTest::qWaitFor([&] { return !sharedFile(dialog)->users()->contains(QStringLiteral("x")); },
                                    kDeadlineMs));
        QCOMPARE(shares(dialog), before);
        QCOMPARE(dialog->property("sharingEnabled").toBool(), mayShare);
        QCOMPARE(item(dialog, "emailRow")->isVisible(), mayShare);
        for (const QString& share : before) {
            QQuickItem* selector = selectorOf(dialog, share.section('=', 0, 0));
            QVERIFY(selector != nullptr);
            // The owner's selector never opens; the others only while sharing is enabled.
            QCOMPARE(selector->property("opensMenu").toBool(), mayShare && !share.endsWith(QLatin1String("=3")));
        }
        QVERIFY(!item(dialog, "primaryButton")->isEnabled());

        const QString verb = act.section(' ', 0, 0);
        const QString whom = act.section(' ', 1);
        if (verb == QLatin1String("add")) {
            type(dialog, whom);
            QVERIFY(item(dialog, "primaryButton")->isEnabled());
            DialogDriver::click(dialog, item(dialog, "primaryButton"));
            QVERIFY(dialog->isVisible());
        } else if (verb == QLatin1String("refuse")) {
            type(dialog, whom);
            QVERIFY(!item(dialog, "primaryButton")->isEnabled());
            QCOMPARE(item(dialog, "emailField")->property("color").value<QColor>(), QColor("#CC3333"));
            // A known user is offered while typing; Escape closes the offer, not the dialog.
            auto* suggestions = dialog->findChild<QObject*>(QStringLiteral("suggestions"));
            QVERIFY(suggestions != nullptr);
            const bool known = whom == QLatin1String("bob");
            QCOMPARE(suggestions->property("opened").toBool(), known);
            if (known) {
                QTest::keyClick(dialog, Qt::Key_Escape);
                QVERIFY(QTest::qWaitFor([&] { return !suggestions->property("visible").toBool(); }, kDeadlineMs));
                QVERIFY(dialog->isVisible());
            }
        } else if (verb == QLatin1String("remove") || verb == QLatin1String("full")) {
            QQuickItem* selector = selectorOf(dialog, whom);
            QVERIFY(selector != nullptr);
            DialogDriver::click(dialog, itemsNamed(selector, QStringLiteral("permissionArea")).value(0));
            QVERIFY(QTest::qWaitFor([&] { return selector->property("menuOpen").toBool(); }, kDeadlineMs));
            // Entries: Edit, Read, All, Full, the separator, Remove Access.
            const char* entry = verb == QLatin1String("remove") ? "permissionEntry5" : "permissionEntry3";
            QQuickItem* choice = nullptr;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    choice = inTree(dialog, entry);
                    return choice != nullptr && choice->isVisible() && choice->height() > 0;
                },
                kDeadlineMs));
            DialogDriver::click(dialog, choice);
        }
        QVERIFY2(settled(dialog, static_cast<int>(after.size())), qPrintable(shares(dialog).join(' ')));
        QCOMPARE(shares(dialog), after);
        const std::string acl = serverNode("alice", "Shared");
        for (const char* other : {"bob", "carol"})
            QCOMPARE(acl.find(std::string("\"") + other + "\"") != std::string::npos,
                     onServer.contains(QLatin1String(other)));
        // A finished change leaves the dialog ready for the next one.
        QCOMPARE(dialog->property("sharingEnabled").toBool(), mayShare);
        QCOMPARE(item(dialog, "emailField")->property("text").toString(),
                 verb == QLatin1String("refuse") ? whom : QString());

        // The owner's picture from the account API, for the "Shared" column's avatars too.
        if (!after.isEmpty())
            QVERIFY(sharedFile(dialog)->sharedWith()->getAt<KXShareModelItem>(0)->avatar().startsWith(
                QLatin1String("data:image/")));

        DialogDriver::act(dialog, brindle::test::DialogAct::Escape);
        QVERIFY(QTest::qWaitFor([&] { return controller->shareDialog() == nullptr; }, kDeadlineMs));
    }

    // A file's dialog: the link row only, and "Copy Link" puts the link on the clipboard.
    void aFilesLink() {
        signIn(QStringLiteral("alice"), true);
        QQuickWindow* dialog = openDialog(QStringLiteral("Shared/report.txt"));
        QVERIFY(dialog != nullptr);
        QVERIFY(!busy(dialog));
        QCOMPARE(shownRows(dialog), 1);
        QVERIFY(item(dialog, "linkOnly")->isVisible());
        QVERIFY(!item(dialog, "emailRow")->isVisible());
        QCOMPARE(DialogDriver::buttonText(dialog, "primaryButton"), QStringLiteral("<hidden>"));
        QCOMPARE(DialogDriver::buttonText(dialog, "secondaryButton"), QStringLiteral("Close"));
        QVERIFY(inTree(dialog, "link") != nullptr);
        QVERIFY(inTree(dialog, "link")->property("text").toString().contains(QLatin1String(kLink)));
        QGuiApplication::clipboard()->clear();
        DialogDriver::click(dialog, inTree(dialog, "copyLink"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QLatin1String(kLink));
        DialogDriver::act(dialog, brindle::test::DialogAct::Secondary);
        QVERIFY(QTest::qWaitFor([&] { return controller->shareDialog() == nullptr; }, kDeadlineMs));
    }

    // The folder shown is reloaded while the dialog is open: its rows are replaced, the dialog keeps
    // its item and a later list for its folder still reaches it.
    void aReloadWhileTheDialogIsOpen() {
        signIn(QStringLiteral("alice"), true);
        QQuickWindow* dialog = openDialog(QStringLiteral("Shared/"));
        QVERIFY(dialog != nullptr);
        QVERIFY(settled(dialog, 2));
        QVERIFY(QTest::qWaitFor([&] { return dialog->property("sharingEnabled").toBool(); }, kDeadlineMs));
        QPointer<KXDataModelItem> held = sharedFile(dialog);
        controller->loadDirectory(rv::fs::RVPath(), QString(), std::string());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(held);
        // The reload asked for the folder's list again, and the dialog shows its answer.
        QVERIFY(settled(dialog, 2));
        QVERIFY(QTest::qWaitFor([&] { return dialog->property("sharingEnabled").toBool(); }, kDeadlineMs));
        KXDataModelItem* row = nullptr;
        kx::ui::KXUIMainWindowModel* model = controller->viewModel();
        for (int index = 0; index < model->filesModel()->rowCount(); ++index)
            if (model->itemAt(index)->filepath() == QLatin1String("Shared/"))
                row = model->itemAt(index);
        QVERIFY(row != nullptr);
        QVERIFY(row != held.data());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Shared"));

        QQuickItem* selector = selectorOf(dialog, QStringLiteral("bob"));
        QVERIFY(selector != nullptr);
        selector->setProperty("currentPermission", KXShareModelItem::KXSharePermissionRemove);
        QVERIFY2(settled(dialog, 1), qPrintable(shares(dialog).join(' ')));
        QCOMPARE(shares(dialog), QStringList{"alice=3"});
        // The new row got the same list.
        QVERIFY(QTest::qWaitFor([&] { return row->sharedWith()->count() == 1; }, kDeadlineMs));
        dialog->close();
        QVERIFY(QTest::qWaitFor([&] { return held.isNull(); }, kDeadlineMs));
    }
};

}  // namespace

BRINDLE_QT_TEST(ShareDialogTest)

#include "tst_ShareDialog.moc"
