// The login wizard against the project's test server over TLS on 127.0.0.1, with a real runtime
// (settings file, journal, both sync modules) and the real windows and dialogs, answered by clicks:
// the automatic chain through the server module's name-server seam and the server's DNS records,
// the manual chain to the first files synced, a self-signed certificate in the manual wizard and a
// revoked one, a login that fails while the account is configured, a folder the settings file
// cannot name, a wizard replaced while its login check waits on a slow server, and the complete page
// closed.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "core/src/KXRuntimeInstance.h"
#include "core/src/KXSettings.h"
#include "core/src/modules/KXSyncKestrix.h"
#include "core/src/modules/KXSyncLocal.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "corelib/platform/RVStartUpManager.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/KXUISystemTrayWidget.h"
#include "main/qt/Login/KXUILogin.h"
#include "main/qt/Models/KXSettingsViewModel.h"
#include "main/qt/Models/KXUILoginViewModel.h"
#include "main/src/AppDelegate.h"
#include "tests/main/dialogs/DialogDriver.h"
#include "tests/main/qt/QtTestRun.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestServer.h"
#include "webdav/KXSSLCertificate.h"
#include "webdav/KXSSLCertificateStore.h"

namespace {

using brindle::test::DialogAct;
using brindle::test::DialogDriver;
using brindle::test::HubUnderTest;
using brindle::test::TestServer;
using kx::ui::KXUILogin;

constexpr char kUser[] = "alice@example.test";
constexpr char kPassword[] = "alice-secret";
// Far beyond what a loaded machine needs for a login check, a configuration or a first sync.
constexpr int kDeadlineMs = 120000;

QString qText(const std::string& text) { return QString::fromStdString(text); }

// The certificate of a PEM file, as the server shows it.
KXSSLCertificate certificateOf(const std::string& pemFile) {
    std::ifstream in(pemFile);
    std::stringstream pem;
    pem << in.rdbuf();
    KXSSLCertificate certificate;
    if (!KXSSLCertificate::fromX509String(pem.str(), &certificate))
        qWarning("cannot read %s", pemFile.c_str());
    return certificate;
}

// What the test classes share: the hub, a runtime over a temporary folder, the test server and
// the wizard's helpers. Several classes, so that ctest runs them side by side, each within its time
// on a loaded machine.
class KXUILoginFixture : public QObject, protected HubUnderTest {
    Q_OBJECT

protected:
    // A runtime over the temporary folder with the program's two sync modules; the server module
    // asks the test server's DNS responder.
    void makeRuntime() {
        QVERIFY(QDir().mkpath(folder->filePath(QStringLiteral("app"))));
        const std::string nameServer = server->nameServer();
        runtime = new kx::KXRuntimeInstance(
            rv::fs::RVPath(settingsPath().toStdString()), new brindle::test::RecordingListener,
            [nameServer](kx::KXRuntimeInstance& made) {
                made.setLocalModule(rv::RVAutoPtr<kx::KXILocalSyncModule>(new kx::KXSyncLocal));
                auto* module = new kx::module::KXSyncKestrix;
                module->setNameServerForTesting(nameServer);
                made.addModule(rv::RVAutoPtr<kx::KXISyncModule>(module));
            });
        application->setRuntimeForTesting(runtime);
    }
    void startServer(bool selfSigned) {
        TestServer::Options options;
        options.selfSigned = selfSigned;
        server = std::make_unique<TestServer>(options);
        QVERIFY2(server->ready(), server->readyLine().c_str());
        KXSSLCertificateStore::createInstance(trustedPath().toStdString(), {server->caFile()});
        makeRuntime();
    }
    QString settingsPath() const { return folder->filePath(QStringLiteral("app/settings.ini")); }
    QString trustedPath() const { return folder->filePath(QStringLiteral("app/trusted.pem")); }
    QString syncFolder() const { return folder->filePath(QStringLiteral("home/Kestrix")) + "/"; }

    KXUILogin* openWizard() {
        emit hub->showLoginDialog(-1);
        return hub->loginWizardForTesting();
    }
    // The failure the window shows: the automatic wizard's failure page, the manual one's message.
    static QString failure(KXUILogin* login) {
        QObject* window = login->window();
        if (window == nullptr)
            return QString();
        if (window->objectName() == QLatin1String("AutoLogin") && currentPage(window) != QLatin1String("failurePage"))
            return QString();
        return window->property("failedReason").toString();
    }
    static QString currentPage(QObject* window) {
        auto* stack = window->findChild<QObject*>(QStringLiteral("pages"));
        auto* page = stack != nullptr ? stack->property("currentItem").value<QObject*>() : nullptr;
        return page != nullptr ? page->objectName() : QString();
    }
    // The manual wizard, its account typed in.
    static QObject* manualWizard(KXUILogin* login, const QString& address, const QString& password) {
        login->onManualSetup();
        QObject* window = login->window();
        if (window == nullptr || window->objectName() != QLatin1String("ManualLogin"))
            return nullptr;
        kx::ui::KXSettingsViewModel* settings = login->viewModel()->settings();
        settings->setServer(address);
        settings->setEmail(QLatin1String(kUser));
        settings->setPassword(password);
        QMetaObject::invokeMethod(window, "next");  // welcome -> account
        return window;
    }
    static int step(QObject* window) { return window->property("position").toInt(); }
    // A new manual wizard against the test server, signed in and at its folder step; null when a
    // step on the way fails (the wizard's failure, if any, stays to be read).
    QObject* signedInAtFolderStep(KXUILogin*& login) {
        login = openWizard();
        if (login == nullptr)
            return nullptr;
        QObject* window = manualWizard(login, qText(server->httpsUrl()), QLatin1String(kPassword));
        if (window == nullptr)
            return nullptr;
        QMetaObject::invokeMethod(window, "next");
        return reached(login, [&] { return step(window) == 3; }) ? window : nullptr;
    }
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kDeadlineMs); }
    // Until the condition holds or the wizard shows a failure; true when the condition holds.
    static bool reached(KXUILogin* login, const std::function<bool()>& condition) {
        static_cast<void>(QTest::qWaitFor([&] { return condition() || !failure(login).isEmpty(); }, kDeadlineMs));
        return condition();
    }
    // Until the wizard's last thread has ended and deleted itself.
    static bool threadEnded(KXUILogin* login) {
        const QPointer<QThread> thread = login->lastThreadForTesting();
        return waitFor([&thread] { return thread.isNull(); });
    }

    // The autostart entry of the temporary home.
    QString autostartEntry() const {
        return folder->filePath(QStringLiteral("home/.config/autostart/")) +
               QLatin1String(rv::platform::RVStartUpManager::kEntryName);
    }
    // The desktop entry of this build's install, which the autostart entry is a copy of: put there
    // as `make run` installs it, when the install lies in the build tree. False when it lies
    // elsewhere (nothing is written outside the build).
    static bool installedEntryThere() {
        const QString prefix = QStringLiteral(BRINDLE_INSTALL_PREFIX);
        const QString build = QStringLiteral(BRINDLE_BUILD_DIR);
        if (!prefix.startsWith(build + QLatin1Char('/')))
            return false;
        const QString entries = prefix + QStringLiteral("/share/applications/");
        const QString installed = entries + QLatin1String(rv::platform::RVStartUpManager::kEntryName);
        if (QFileInfo::exists(installed))
            return true;
        return QDir().mkpath(entries) &&
               QFile::copy(build + QStringLiteral("/main/") + QLatin1String(rv::platform::RVStartUpManager::kEntryName),
                           installed);
    }

    DialogDriver driver{[this] { return hub->getQmlEngine(); }};
    std::unique_ptr<brindle::test::ScopedEnv> environment;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<TestServer> server;
    rv::RVAutoPtr<kx::KXRuntimeInstance> runtime;

private slots:
    void initTestCase() {
        rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
        startHub();
    }
    void cleanupTestCase() {
        stopHub();
    }
    void init() {
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
        // The home folder exists; the sync folder is made in it, and the autostart entry the
        // configuration writes goes to its ".config", never the user's.
        QVERIFY(QDir().mkpath(folder->filePath(QStringLiteral("home/.config"))));
        environment = std::make_unique<brindle::test::ScopedEnv>();
        environment->set("HOME", folder->filePath(QStringLiteral("home")).toStdString());
        KXUILogin::setDefaultSyncPathForTesting(syncFolder());
    }
    void cleanup() {
        driver.dropPending();
        // The start tasks end before the runtime they use goes.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kDeadlineMs));
        if (KXUILogin* login = hub->loginWizardForTesting()) {
            login->setParent(nullptr);
            delete login;
        }
        if (runtime)
            runtime->stop();
        application->setRuntimeForTesting(nullptr);
        runtime = nullptr;
        server.reset();
        KXUILogin::setDefaultSyncPathForTesting(QString());
        environment.reset();
    }
};

// The wizards' chains: automatic and manual, and the certificates they meet.
class KXUILoginTest : public KXUILoginFixture {
    Q_OBJECT

private slots:
    // The automatic wizard: discovery finds the server by the address's DNS records, the login is
    // checked there and the account configured; a server found only outside the address's domain
    // opens the manual wizard with it, and nothing is written.
    void automaticChain_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("manualWithFound");
        QTest::addColumn<QString>("failed");
        QTest::newRow("server found") << "dave@localhost" << true << false << QString();
        QTest::newRow("server outside the domain") << "dave@example.org" << false << true << QString();
        QTest::newRow("nothing answers") << "dave@example.invalid" << false << false << "Domain not found!";
    }
    void automaticChain() {
        QFETCH(QString, email);
        QFETCH(bool, configured);
        QFETCH(bool, manualWithFound);
        QFETCH(QString, failed);
        startServer(false);
        const std::string port = std::to_string(server->httpsPort());
        const std::string found = "https://localhost:" + port;
        QCOMPARE(server->control("POST", "users",
                                 R"({"login": "dave", "password": "dave-secret", "email": "dave@localhost"})")
                     .status,
                 200);
        QCOMPARE(server->control("POST", "config",
                                 R"({"autodiscover": {"version": "13.0.1.2", "protocols": [{"type": "DAV", "server": ")" +
                                     found + R"(/"}]}})")
                     .status,
                 200);
        const std::string records = R"([{"name": "_caldavs._tcp.localhost", "type": "SRV", "priority": 0, "weight": 0, "port": )" +
                                    port + R"(, "target": "localhost"}, {"name": "_caldavs._tcp.example.org", "type": "SRV", "priority": 0, "weight": 0, "port": )" +
                                    port + R"(, "target": "localhost"}])";
        QCOMPARE(server->control("POST", "dns", R"({"records": )" + records + "}").status, 200);

        KXUILogin* login = openWizard();
        QVERIFY(login != nullptr);
        QCOMPARE(login->window()->objectName(), QStringLiteral("AutoLogin"));
        kx::ui::KXSettingsViewModel* settings = login->viewModel()->settings();
        settings->setLiceseAgree(true);
        settings->setEmail(email);
        settings->setPassword(QStringLiteral("dave-secret"));
        QMetaObject::invokeMethod(login->window(), "signinButtonClicked");

        if (configured) {
            QVERIFY2(reached(login, [&] { return currentPage(login->window()) == QLatin1String("completePage"); }),
                     qPrintable(failure(login)));
            const kx::KXSettings stored(rv::fs::RVPath(settingsPath().toStdString()));
            QCOMPARE(qText(stored.userName()), email);
            QCOMPARE(qText(stored.server()), qText(found));
            QCOMPARE(qText(stored.userPass()), QStringLiteral("dave-secret"));
            QCOMPARE(qText(stored.syncPath()), syncFolder());
            QVERIFY(stored.isRuntimePaused());
            QVERIFY(runtime->isLoggedIn());
            QVERIFY(!runtime->isRunning());
            QVERIFY(QFileInfo(syncFolder()).isDir());
        } else if (manualWithFound) {
            QVERIFY(waitFor([&] { return login->window()->objectName() == QLatin1String("ManualLogin"); }));
            QVERIFY(!login->isAutomatic());
            QCOMPARE(settings->server(), qText(found));
            QVERIFY(!QFileInfo::exists(settingsPath()));
        } else {
            QVERIFY(waitFor([&] { return currentPage(login->window()) == QLatin1String("failurePage"); }));
            QCOMPARE(failure(login), failed);
            QVERIFY(!QFileInfo::exists(settingsPath()));
        }
    }

    // The manual wizard from the welcome page to the running runtime: the typed server is checked
    // and kept, the folder configured, and "Sync Now" stores the sync mode, unpauses and starts.
    void manualChainStarts() {
        startServer(false);
        QCOMPARE(server->control("POST", "reset",
                                 R"({"files": [{"user": "alice", "path": "Documents/hello.txt", "text": "hello"}]})")
                     .status,
                 200);
        KXUILogin* login = openWizard();
        QVERIFY(login != nullptr);
        // Typed with "http://": the user's own choice of plain http.
        QObject* window = manualWizard(login, qText(server->httpUrl()), QLatin1String(kPassword));
        QVERIFY(window != nullptr);
        // The login name: the server module's start asks for the default folders at the principal
        // named by the login, which the test server knows by login name only.
        login->viewModel()->settings()->setEmail(QStringLiteral("alice"));
        QCOMPARE(step(window), 2);
        QMetaObject::invokeMethod(window, "next");  // account -> validation
        QVERIFY2(reached(login, [&] { return step(window) == 3; }), qPrintable(failure(login)));
        const bool entryInstalled = installedEntryThere();
        QMetaObject::invokeMethod(window, "next");  // folders -> configuration
        QVERIFY2(reached(login, [&] { return step(window) == 4; }), qPrintable(failure(login)));
        const kx::KXSettings stored(rv::fs::RVPath(settingsPath().toStdString()));
        QCOMPARE(qText(stored.server()), qText(server->httpUrl()));
        QVERIFY(stored.isRuntimePaused());
        // "Run on System Startup" is on in the file, and so the program starts at login.
        QCOMPARE(stored.getValue(kx::KXSettings::kCommon, "startup", false), true);
        if (entryInstalled)
            QVERIFY2(QFileInfo::exists(autostartEntry()), qPrintable(autostartEntry()));
        else
            qWarning("The install lies outside the build tree: the autostart entry is not looked at");

        QSignalSpy started(window, SIGNAL(startSync()));
        QMetaObject::invokeMethod(window, "next");  // Sync Now: the animation, then the start
        QVERIFY(waitFor([&] { return started.count() == 1; }));
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kDeadlineMs));
        QVERIFY(runtime->isRunning());
        QVERIFY(!runtime->getSettings().isRuntimePaused());
        QCOMPARE(runtime->getSettings().getValue(kx::KXSettings::kProduct, "syncMode", int64_t{-1}), int64_t{0});
    }

    // A self-signed server typed into the manual wizard: accepted, it is trusted for its host and
    // the typed server is checked again (never replaced by discovery); refused, nothing is trusted.
    void selfSignedCertificateInTheManualWizard_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }
    void selfSignedCertificateInTheManualWizard() {
        QFETCH(bool, accept);
        startServer(true);
        KXUILogin* login = openWizard();
        QVERIFY(login != nullptr);
        QObject* window = manualWizard(login, qText(server->httpsUrl()), QLatin1String(kPassword));
        QVERIFY(window != nullptr);
        int shown = 0;
        driver.whenShown([&shown](QQuickWindow*) { ++shown; },
                         [accept](QQuickWindow* dialog) {
                             if (accept)
                                 DialogDriver::click(dialog, DialogDriver::item(dialog, "confirmation"));
                             DialogDriver::act(dialog, accept ? DialogAct::Primary : DialogAct::Secondary);
                         });
        QMetaObject::invokeMethod(window, "next");
        if (accept) {
            QVERIFY2(reached(login, [&] { return step(window) == 3; }), qPrintable(failure(login)));
            QCOMPARE(login->viewModel()->settings()->server(), qText(server->httpsUrl()));
            QVERIFY(KXSSLCertificateStore::isUserCertificateTrusted("127.0.0.1",
                                                                     certificateOf(server->selfSignedFile())));
            QVERIFY(QFileInfo::exists(trustedPath()));
        } else {
            QVERIFY(waitFor([&] { return !failure(login).isEmpty(); }));
            QCOMPARE(failure(login), QStringLiteral("Remote server (127.0.0.1) uses invalid SSL certificate."));
            QCOMPARE(step(window), 2);
            QVERIFY(!QFileInfo::exists(trustedPath()));
        }
        QCOMPARE(shown, 1);
    }

    // A revoked certificate is never offered for trust: no question, nothing trusted.
    void revokedCertificateIsNeverOffered() {
        startServer(true);
        KXUILogin* login = openWizard();
        QVERIFY(login != nullptr);
        int shown = 0;
        driver.whenShown([&shown](QQuickWindow*) { ++shown; },
                         [](QQuickWindow* dialog) { DialogDriver::act(dialog, DialogAct::Primary); });
        const KXSSLCertificate leaf = certificateOf(server->selfSignedFile());
        login->onServerCertificateFailure(QStringLiteral("127.0.0.1"), leaf, KXSSLCertificate::Revoked);
        QCOMPARE(failure(login), QStringLiteral("Remote server (127.0.0.1) uses invalid SSL certificate."));
        QTest::qWait(200);
        QCOMPARE(shown, 0);
        QVERIFY(!KXSSLCertificateStore::isUserCertificateTrusted("127.0.0.1", leaf));
        QVERIFY(!QFileInfo::exists(trustedPath()));
    }
};

// What goes wrong on the way to a configured account.
class KXUILoginFailureTest : public KXUILoginFixture {
    Q_OBJECT

private slots:
    // The runtime's login refuses the account while it is configured (the password changed on the
    // server after the check): the wizard shows it and stays on its step.
    void loginFailingAtConfigurationIsShown() {
        startServer(false);
        KXUILogin* login = nullptr;
        QObject* window = signedInAtFolderStep(login);
        QVERIFY2(window != nullptr, qPrintable(login == nullptr ? QString() : failure(login)));
        QCOMPARE(server->control("POST", "users", R"({"login": "alice", "password": "changed", "email": "alice@example.test"})")
                     .status,
                 200);
        QMetaObject::invokeMethod(window, "next");
        QVERIFY(waitFor([&] { return !failure(login).isEmpty(); }));
        QCOMPARE(step(window), 3);
        QVERIFY(!runtime->isLoggedIn());
    }

    // A folder the settings file cannot name is refused with its reason before anything is
    // written: no settings file, no folder, no account stored.
    void unstorableFolderRefusedBeforeAnyWrite() {
        startServer(false);
        KXUILogin* login = nullptr;
        QObject* window = signedInAtFolderStep(login);
        QVERIFY2(window != nullptr, qPrintable(login == nullptr ? QString() : failure(login)));
        const QString unnamable = folder->filePath(QStringLiteral("Kes\ntrix")) + "/";
        login->viewModel()->settings()->setSyncPath(unnamable);
        QMetaObject::invokeMethod(window, "next");
        QVERIFY(waitFor([&] { return !failure(login).isEmpty(); }));
        QVERIFY2(failure(login).contains(QLatin1String("General/syncPath")), qPrintable(failure(login)));
        QVERIFY(!QFileInfo::exists(settingsPath()));
        QVERIFY(!QFileInfo::exists(unnamable));
        QCOMPARE(step(window), 3);
    }

    // A new wizard replaces one whose login check waits on a slow server: the check ends, deletes
    // itself and tells nobody; the new wizard stays as it is.
    void wizardReplacedWhileTheCheckWaits() {
        startServer(false);
        QCOMPARE(server->control("POST", "faults",
                                 R"({"method": "HEAD", "path": "^/webdav/$", "count": 1, "action": "delay", "delay_ms": 3000})")
                     .status,
                 200);
        KXUILogin* first = openWizard();
        QVERIFY(first != nullptr);
        QObject* window = manualWizard(first, qText(server->httpsUrl()), QLatin1String(kPassword));
        QVERIFY(window != nullptr);
        QMetaObject::invokeMethod(window, "next");
        const QPointer<QThread> check = first->lastThreadForTesting();
        QVERIFY(!check.isNull());
        const QPointer<KXUILogin> replaced(first);

        KXUILogin* second = openWizard();
        QVERIFY(second != nullptr && second != first);
        QVERIFY(waitFor([&] { return replaced.isNull(); }));
        QVERIFY(waitFor([&] { return check.isNull(); }));
        QTest::qWait(100);
        QCOMPARE(second->window()->objectName(), QStringLiteral("AutoLogin"));
        QCOMPARE(failure(second), QString());
        QVERIFY(!QFileInfo::exists(settingsPath()));
    }
};

// What the wizard's last step starts.
class KXUILoginStartTest : public KXUILoginFixture {
    Q_OBJECT

private slots:
    // A start that fails after the account was configured (its sync folder went meanwhile) is
    // shown in a warning balloon that names the failure; the runtime stays paused.
    void startFailureIsShown() {
        startServer(false);
        KXUILogin* login = nullptr;
        QObject* window = signedInAtFolderStep(login);
        QVERIFY2(window != nullptr, qPrintable(login == nullptr ? QString() : failure(login)));
        QMetaObject::invokeMethod(window, "next");
        QVERIFY2(reached(login, [&] { return step(window) == 4; }), qPrintable(failure(login)));
        QVERIFY(QDir(syncFolder()).removeRecursively());

        QStringList balloons;
        kx::ui::KXUISystemTrayWidget* tray = hub->getTrayWidget();
        QVERIFY(tray != nullptr);
        tray->setBalloonForTesting([&balloons](const QString&, const QString& message, QSystemTrayIcon::MessageIcon icon) {
            if (icon == QSystemTrayIcon::Warning)
                balloons << message;
        });
        login->onStartSync();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kDeadlineMs));
        QVERIFY(waitFor([&] { return !balloons.isEmpty(); }));
        tray->setBalloonForTesting(nullptr);
        QVERIFY2(balloons.first().contains(QLatin1String("Synchronization could not be started")),
                 qPrintable(balloons.first()));
        QVERIFY(!runtime->isRunning());
    }
};

// What closing the wizard's last page does.
class KXUILoginCompletePageTest : public KXUILoginFixture {
    Q_OBJECT

private slots:
    // The automatic wizard's complete page sends the paused start exactly once, whether it is
    // closed or cancelled, and the runtime stays paused.
    void closingTheCompletePage_data() {
        QTest::addColumn<bool>("cancelFirst");
        QTest::newRow("closed") << false;
        QTest::newRow("cancelled") << true;
    }
    void closingTheCompletePage() {
        QFETCH(bool, cancelFirst);
        startServer(false);
        KXUILogin* login = openWizard();
        QVERIFY(login != nullptr);
        QObject* window = login->window();
        kx::ui::KXSettingsViewModel* settings = login->viewModel()->settings();
        settings->setServer(qText(server->httpsUrl()));
        settings->setEmail(QLatin1String(kUser));
        settings->setPassword(QLatin1String(kPassword));
        QSignalSpy paused(window, SIGNAL(startPausedSync()));
        QSignalSpy started(window, SIGNAL(startSync()));
        login->onCredentialsChanged(QLatin1String(kUser), QLatin1String(kPassword), qText(server->httpsUrl()));
        QVERIFY2(reached(login, [&] { return currentPage(window) == QLatin1String("completePage"); }),
                 qPrintable(failure(login)));
        if (cancelFirst) {
            auto* cancel = window->findChild<QQuickItem*>(QStringLiteral("cancelButton"));
            QVERIFY(cancel != nullptr);
            QMetaObject::invokeMethod(cancel, "clicked");
        }
        QMetaObject::invokeMethod(window, "close");
        QCOMPARE(paused.count(), 1);
        QCOMPARE(started.count(), 0);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kDeadlineMs));
        QVERIFY(runtime->getSettings().isRuntimePaused());
        QVERIFY(!runtime->isRunning());
    }
};

}  // namespace

BRINDLE_QT_TEST(KXUILoginTest)
BRINDLE_QT_TEST(KXUILoginFailureTest)
BRINDLE_QT_TEST(KXUILoginStartTest)
BRINDLE_QT_TEST(KXUILoginCompletePageTest)

#include "tst_KXUILogin.moc"
