// Whole runs of the application object in this process, in a temporary configuration folder:
// the restart loop, the quit while the runtime takes its time to stop, and what a start does with
// the settings file and a server certificate still kept there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QQuickWindow>
#include <QMetaType>
#include <QTimer>

#include "core/src/KXSettings.h"
#include "main/qt/SingleApplication.h"
#include "main/src/AppDelegate.h"
#include "main/qt/KXDesktopOpener.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/KXUISystemTrayWidget.h"
#include "main/qt/Models/KXUIMenuDataModel.h"
#include "main/src/KXQtNotification.h"
#include "tests/core/src/RuntimeFixture.h"
#include "tests/main/src/ProgramFolders.h"
#include "tests/support/Files.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/WaitFor.h"
#include "webdav/KXSSLCertificate.h"
#include "webdav/KXSSLCertificateStore.h"

namespace {

namespace stdfs = std::filesystem;
using State = kx::KXRuntimeInstance::KXRuntimeState;

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class AppDelegateTest : public ::testing::Test, protected brindle::test::ProgramFolders {
protected:
    void TearDown() override {
        AppDelegate::setEventLoopHookForTesting(nullptr);
        AppDelegate::setModuleLoaderForTesting(nullptr);
    }

    // A whole account; the server is a closed port here, so nothing leaves the machine.
    void writeSettings(const std::string& server = "https://127.0.0.1:1/", const std::string& certificate = "") {
        writeAccount(server, "alice@x.org", "secret", certificate);
    }
};

// A file the runtime reports synced, on a runtime thread, reaches the tray widget's recent files
// through the bridge: the thread waits until the GUI thread has listed it.
TEST_F(AppDelegateTest, BridgeItemsReachTheTrayWidget) {
    writeSettings();
    AppDelegate::setModuleLoaderForTesting([](kx::KXRuntimeInstance& runtime) {
        runtime.setLocalModule(rv::RVAutoPtr<kx::test::ScriptedLocalModule>(new kx::test::ScriptedLocalModule));
    });
    std::thread reporting;
    std::atomic<bool> reported{false};
    int listed = -1;
    std::string name;
    AppDelegate::setEventLoopHookForTesting([&](AppDelegate& application) {
        KXQtNotification* bridge = application.notificationForTesting();
        reporting = std::thread([bridge, &reported] {
            bridge->itemChanged(kx::KXFile(rv::fs::RVPath("Docs/report.txt")));
            reported = true;
        });
        auto* look = new QTimer(QCoreApplication::instance());
        QObject::connect(look, &QTimer::timeout, [&] {
            if (!reported)
                return;
            kx::ui::KXUIWidgetDataModel* files =
                AppDelegate::getUIMain()->getTrayWidget()->model()->recentFilesModel();
            listed = files->count();
            if (listed > 0)
                name = files->at(0)->filepath().toStdString();
            QCoreApplication::quit();
        });
        look->start(20);
        // Ends a run whose item never arrived, so that the test fails instead of hanging.
        QTimer::singleShot(120000, QCoreApplication::instance(), [] { AppDelegate::exit(1); });
    });
    EXPECT_EQ(runProgram(), 0);
    if (reporting.joinable())
        reporting.join();
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(name, "Docs/report.txt");
}

// A run that ends with the restart code is followed by a new application object in the same
// process: it is the first instance again, gets a runtime of its own, and finds the meta-types of
// the first run registered.
TEST_F(AppDelegateTest, RestartBuildsANewApplicationObject) {
    writeSettings();
    int runs = 0;
    std::vector<int> certificateTypes;
    AppDelegate::setEventLoopHookForTesting([&](AppDelegate&) {
        ++runs;
        certificateTypes.push_back(QMetaType::type("KXSSLCertificate"));
        EXPECT_TRUE(AppDelegate::getRuntime());
        const int code = runs == 1 ? AppDelegate::kRestartCode : 0;
        QTimer::singleShot(0, QCoreApplication::instance(), [code] { AppDelegate::exit(code); });
    });
    brindle::test::StdoutCapture log;
    EXPECT_EQ(runProgram(), 0);
    const std::string output = log.finish();
    EXPECT_EQ(runs, 2);
    ASSERT_EQ(certificateTypes.size(), 2u);
    EXPECT_NE(certificateTypes[0], QMetaType::UnknownType);
    EXPECT_EQ(certificateTypes[0], certificateTypes[1]);
    EXPECT_EQ(occurrences(output, "Running application 13.0.1"), 2u) << output;
    // Once per run, although aboutToQuit and the end of run both ask for it.
    EXPECT_EQ(occurrences(output, "perform cleanup\n"), 2u) << output;
    EXPECT_EQ(occurrences(output, "application exit, code -2147483648"), 1u) << output;
    EXPECT_EQ(occurrences(output, "application exit, code 0"), 1u) << output;
    EXPECT_EQ(AppDelegate::getInstance(), nullptr);
}

// A server module whose stop takes its time, as one ending a long upload does, and that tells on
// which threads it was stopped and destroyed.
struct ModuleThreads {
    std::atomic<std::thread::id> stopped{};
    std::atomic<std::thread::id> destroyed{};
    std::atomic<bool> slow{false};
};

class SlowStoppingModule : public kx::test::ScriptedServerModule {
public:
    explicit SlowStoppingModule(ModuleThreads& threads) : threads(threads) {}
    ~SlowStoppingModule() override { threads.destroyed = std::this_thread::get_id(); }

    bool stop(bool wait) override {
        if (threads.slow) {
            threads.stopped = std::this_thread::get_id();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        return ScriptedServerModule::stop(wait);
    }

private:
    ModuleThreads& threads;
};

TEST_F(AppDelegateTest, QuitKeepsServingEventsUntilTheRuntimeIsReleasedOffTheGuiThread) {
    writeSettings();
    ModuleThreads threads;
    AppDelegate::setModuleLoaderForTesting([&threads](kx::KXRuntimeInstance& runtime) {
        runtime.setLocalModule(rv::RVAutoPtr<kx::test::ScriptedLocalModule>(new kx::test::ScriptedLocalModule));
        runtime.addModule(rv::RVAutoPtr<SlowStoppingModule>(new SlowStoppingModule(threads)));
    });
    std::thread::id guiThread;
    std::atomic<int> ticksWhileStopping{0};
    bool quitting = false;
    AppDelegate::setEventLoopHookForTesting([&](AppDelegate&) {
        guiThread = std::this_thread::get_id();
        rv::RVAutoPtr<kx::KXRuntimeInstance> runtime = AppDelegate::getRuntime();
        runtime->setReachabilityProbe([] { return true; });
        runtime->setDiffPoolSetup([](kx::KXDiffPool& pool) { pool.setFreeSpaceProbe([] { return uint64_t{1} << 40; }); });
        // The start task logs in: the account's server cannot be reached, so at once.
        auto* ticker = new QTimer(QCoreApplication::instance());
        QObject::connect(ticker, &QTimer::timeout, [&] {
            if (quitting)
                ++ticksWhileStopping;
        });
        ticker->start(20);
        auto* poll = new QTimer(QCoreApplication::instance());
        QObject::connect(poll, &QTimer::timeout, [&quitting, poll, runtime]() mutable {
            if (!runtime || runtime->getState() != State::KXRuntimeStateRunning)
                return;
            poll->stop();
            runtime = nullptr;
            quitting = true;
            QCoreApplication::quit();
        });
        threads.slow = true;
        poll->start(10);
    });
    brindle::test::StdoutCapture log;
    EXPECT_EQ(runProgram(), 0);
    const std::string output = log.finish();

    EXPECT_GE(ticksWhileStopping, 5) << "the GUI thread stopped serving events while the runtime stopped";
    ASSERT_NE(threads.stopped.load(), std::thread::id());
    EXPECT_NE(threads.stopped.load(), guiThread);
    // The stop task dropped the last reference: the runtime, and its modules, ended on its thread.
    EXPECT_EQ(threads.destroyed.load(), threads.stopped.load());
    EXPECT_EQ(occurrences(output, "perform cleanup done\n"), 1u) << output;
    EXPECT_NE(output.find("Stopped module Kestrix"), std::string::npos) << output;
}

// What the tray's actions reached: the desktop's handlers.
class RecordingDesktop : public kx::ui::KXDesktopService {
public:
    explicit RecordingDesktop(std::vector<std::string>& acted) : acted(acted) {}
    bool openUrl(const QUrl& url) override {
        acted.push_back("open " + url.toString().toStdString());
        return true;
    }
    bool openItemInFolder(const rv::fs::RVPath& item) override {
        acted.push_back("show " + item.toString());
        return true;
    }

private:
    std::vector<std::string>& acted;
};

// While the runtime takes its time to stop, the tray takes no click: the icon opens neither the
// widget nor a window, and no entry of the settings menu or of the icon's own menu acts (pause,
// pin, folder, preferences, help, log out). Quit is left out: the program is quitting already.
TEST_F(AppDelegateTest, TrayTakesNoClickWhileTheRuntimeStops) {
    writeSettings();
    ModuleThreads threads;
    AppDelegate::setModuleLoaderForTesting([&threads](kx::KXRuntimeInstance& runtime) {
        runtime.setLocalModule(rv::RVAutoPtr<kx::test::ScriptedLocalModule>(new kx::test::ScriptedLocalModule));
        runtime.addModule(rv::RVAutoPtr<SlowStoppingModule>(new SlowStoppingModule(threads)));
    });
    const QString quitText = QStringLiteral("Quit Kestrix Brindle");
    std::vector<std::string> acted;
    RecordingDesktop desktop(acted);
    std::vector<std::string> clicked;
    bool widgetShown = false;
    bool quitting = false;
    AppDelegate::setEventLoopHookForTesting([&](AppDelegate&) {
        rv::RVAutoPtr<kx::KXRuntimeInstance> runtime = AppDelegate::getRuntime();
        runtime->setReachabilityProbe([] { return true; });
        runtime->setDiffPoolSetup([](kx::KXDiffPool& pool) { pool.setFreeSpaceProbe([] { return uint64_t{1} << 40; }); });
        kx::ui::KXUISystemTrayWidget* tray = AppDelegate::getUIMain()->getTrayWidget();
        tray->setOpenMainWindowForTesting([&acted] { acted.push_back("main window"); });
        tray->setShowSettingsForTesting([&acted] { acted.push_back("preferences"); });
        tray->setShowLoginDialogForTesting([&acted](int) { acted.push_back("login wizard"); });
        tray->setTaskRunnerForTesting([&acted](const std::function<void()>&) { acted.push_back("pause or resume"); });
        tray->setDesktopServiceForTesting(&desktop);
        // Where the desktop does not tell where the icon is, the icon has its own menu.
        tray->setIconGeometryForTesting(QRect());
        kx::ui::KXUIMenuDataModel* menu = tray->model()->settingsMenuModel();
        auto* poll = new QTimer(QCoreApplication::instance());
        QObject::connect(poll, &QTimer::timeout, [&, poll, tray, menu, runtime]() mutable {
            if (!quitting) {
                const bool signedInMenu = menu->count() > 0 && menu->get(0, QStringLiteral("text")).toString() ==
                                                                   QStringLiteral("Pause syncing");
                if (!runtime || runtime->getState() != State::KXRuntimeStateRunning || !signedInMenu)
                    return;
                runtime = nullptr;
                threads.slow = true;
                quitting = true;
                QCoreApplication::quit();
                return;
            }
            // Once, while performCleanup serves events during the stop.
            poll->stop();
            emit tray->trayIcon()->activated(QSystemTrayIcon::Trigger);
            emit tray->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
            for (int row = 0; row < menu->count(); ++row) {
                const QString text = menu->get(row, QStringLiteral("text")).toString();
                if (text == QLatin1String("-") || text == quitText)
                    continue;
                clicked.push_back(text.toStdString());
                menu->onTriggered(row);
            }
            // By text, each looked up afresh: an entry that acts rebuilds the icon's menu.
            QStringList iconEntries;
            for (QAction* action : tray->trayIconMenu()->actions())
                if (!action->isSeparator() && action->text() != quitText)
                    iconEntries << action->text();
            for (const QString& text : iconEntries) {
                for (QAction* action : tray->trayIconMenu()->actions()) {
                    if (action->text() != text)
                        continue;
                    clicked.push_back("icon menu: " + text.toStdString());
                    action->trigger();
                    break;
                }
            }
            widgetShown = tray->widgetWindow() != nullptr && tray->widgetWindow()->isVisible();
        });
        poll->start(10);
        // Ends a run that never got to the stop, so that the test fails instead of hanging.
        QTimer::singleShot(120000, QCoreApplication::instance(), [] { AppDelegate::exit(1); });
    });
    brindle::test::StdoutCapture log;
    EXPECT_EQ(runProgram(), 0);
    const std::string output = log.finish();

    EXPECT_GE(clicked.size(), 7u) << ::testing::PrintToString(clicked);
    EXPECT_EQ(acted, std::vector<std::string>{}) << ::testing::PrintToString(clicked);
    EXPECT_FALSE(widgetShown);
    const kx::KXSettings settings{rv::fs::RVPath(settingsPath.string())};
    EXPECT_EQ(settings.userName(), "alice@x.org") << "logged out while stopping";
    EXPECT_FALSE(settings.getValue(kx::KXSettings::kCommon, "widgetPinned", false));
    EXPECT_NE(output.find("The tray is off while the program stops"), std::string::npos) << output;
}

struct CertificateCase {
    const char* name;
    const char* server;
};

const CertificateCase kCertificateCases[] = {
    {"BareHostAndPort", "files.kestrix.test:8443"},
    {"BareHost", "files.kestrix.test"},
    {"Https", "https://files.kestrix.test/"},
    {"HttpsWithPort", "https://files.kestrix.test:8443/webdav/"},
};

class AppDelegateCertificate : public AppDelegateTest, public ::testing::WithParamInterface<CertificateCase> {};

// The certificate is trusted for the host the server module will connect to, whatever form the
// stored address has, and leaves the settings file, which every start rewrites.
TEST_P(AppDelegateCertificate, StoredCertificateMovesToTheStoreForTheServersHost) {
    brindle::test::TestCertificate certificate(brindle::test::TestCertificate::Options{});
    const std::string base64 = KXSSLCertificate::x5092Base64(certificate.x509());
    ASSERT_FALSE(base64.empty());
    writeSettings(GetParam().server, base64);
    AppDelegate::setEventLoopHookForTesting([](AppDelegate&) {
        QTimer::singleShot(0, QCoreApplication::instance(), [] { AppDelegate::exit(0); });
    });
    EXPECT_EQ(runProgram(), 0);

    const auto trusted = KXSSLCertificateStore::getUserCertificates();
    ASSERT_EQ(trusted.count("files.kestrix.test"), 1u);
    EXPECT_EQ(trusted.at("files.kestrix.test").getBase64(), base64);
    EXPECT_NE(brindle::test::readAll(appFolder / "trusted.pem").find("files.kestrix.test"), std::string::npos);
    const kx::KXSettings settings{rv::fs::RVPath(settingsPath.string())};
    EXPECT_EQ(settings.serverCertificate(), "");
    EXPECT_EQ(settings.server(), GetParam().server);
    EXPECT_EQ(settings.userName(), "alice@x.org");
}

INSTANTIATE_TEST_SUITE_P(Table, AppDelegateCertificate, ::testing::ValuesIn(kCertificateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A first start writes no settings file: the start table must still find none.
TEST_F(AppDelegateTest, FirstStartLeavesNoSettingsFileAndStaysQuiet) {
    AppDelegate::setEventLoopHookForTesting([](AppDelegate&) {
        // After the start task's 100 ms.
        QTimer::singleShot(1000, QCoreApplication::instance(), [] { AppDelegate::exit(0); });
    });
    brindle::test::StdoutCapture log;
    char program[] = "kestrixbr";
    char silent[] = "-silent";
    char* argv[] = {program, silent, nullptr};
    EXPECT_EQ(AppDelegate::processEntry(2, argv), 0);
    const std::string output = log.finish();
    EXPECT_FALSE(stdfs::exists(settingsPath));
    EXPECT_NE(output.find("Starting in the silent mode. No login dialog shown."), std::string::npos) << output;
    EXPECT_EQ(output.find("showLoginDialog"), std::string::npos) << output;
}

// A list that a later start forwards before the start task has run waits until it has: a "-quit"
// ends the run only after the start task.
TEST_F(AppDelegateTest, ForwardedListWaitsForTheStartTask) {
    writeSettings();
    AppDelegate::setEventLoopHookForTesting([](AppDelegate&) {
        auto* app = qobject_cast<SingleApplication*>(QCoreApplication::instance());
        ASSERT_NE(app, nullptr);
        emit app->commandlineParamsReceived({QStringLiteral("kestrixbr"), QStringLiteral("-quit")});
        // Ends a run whose "-quit" was lost, so that the test fails instead of hanging.
        QTimer::singleShot(60000, QCoreApplication::instance(), [] { AppDelegate::exit(1); });
    });
    brindle::test::StdoutCapture log;
    EXPECT_EQ(runProgram(), 0);
    const std::string output = log.finish();
    const size_t started = output.find("Settings state ");
    const size_t parsed = output.find("parsing command line arguments, startNow: false");
    ASSERT_NE(started, std::string::npos) << output;
    ASSERT_NE(parsed, std::string::npos) << output;
    EXPECT_LT(started, parsed) << output;
}

// A server module whose stop asks the user about a conflict and waits for the answer, as a
// runtime thread that raised one just as the user quit keeps the runtime's stop waiting.
class AskingOnStopModule : public kx::test::ScriptedServerModule {
public:
    std::atomic<bool> ask{false};
    std::atomic<int> answer{-1};  // -1 not asked, 0 false, 1 true

    bool stop(bool wait) override {
        if (ask.exchange(false)) {
            kx::KXConflictTable table{{"Gone/", {}}};
            answer = AppDelegate::getInstance()->notificationForTesting()->solveConflict(table) ? 1 : 0;
        }
        return ScriptedServerModule::stop(wait);
    }
};

// The user quits while a conflict question is open: the question closes with the answer false, and
// the one the runtime's stop raises is answered so without a box, so the run ends by itself.
TEST_F(AppDelegateTest, QuitWithAConflictQuestionOpenEnds) {
    writeSettings();
    rv::RVAutoPtr<AskingOnStopModule> module(new AskingOnStopModule);
    AppDelegate::setModuleLoaderForTesting([module](kx::KXRuntimeInstance& runtime) {
        runtime.setLocalModule(rv::RVAutoPtr<kx::test::ScriptedLocalModule>(new kx::test::ScriptedLocalModule));
        runtime.addModule(module);
    });
    std::atomic<int> openAnswer{-1};
    std::thread asking;
    bool quitting = false;
    int boxesAfterQuit = 0;
    AppDelegate::setEventLoopHookForTesting([&](AppDelegate& application) {
        rv::RVAutoPtr<kx::KXRuntimeInstance> runtime = AppDelegate::getRuntime();
        runtime->setReachabilityProbe([] { return true; });
        runtime->setDiffPoolSetup([](kx::KXDiffPool& pool) { pool.setFreeSpaceProbe([] { return uint64_t{1} << 40; }); });
        module->ask = true;
        asking = std::thread([&openAnswer, &application] {
            kx::KXConflictTable table{{"Photos/", {}}, {"Docs/", {}}};
            openAnswer = application.notificationForTesting()->solveConflict(table) ? 1 : 0;
        });
        auto* look = new QTimer(QCoreApplication::instance());
        QObject::connect(look, &QTimer::timeout, [&quitting, &boxesAfterQuit, runtime]() mutable {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            if (quitting) {
                // Answered only so that a failing run ends.
                ++boxesAfterQuit;
                box->buttons().front()->click();
                return;
            }
            if (!runtime || runtime->getState() != State::KXRuntimeStateRunning)
                return;
            runtime = nullptr;
            quitting = true;
            QCoreApplication::quit();
        });
        look->start(20);
        // Ends a run whose question was never shown, so that the test fails instead of hanging.
        QTimer::singleShot(120000, QCoreApplication::instance(), [] { AppDelegate::exit(1); });
    });
    EXPECT_EQ(runProgram(), 0);
    if (asking.joinable())
        asking.join();
    EXPECT_TRUE(quitting);
    EXPECT_EQ(openAnswer, 0);
    EXPECT_EQ(module->answer, 0);
    EXPECT_EQ(boxesAfterQuit, 0);
}

}  // namespace
