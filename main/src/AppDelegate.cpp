/*
 * Runs the program from its first line to its exit code. processEntry() builds a fresh object per
 * round and repeats while run() asks for a restart; run() prepares the folder, the log and the
 * certificates, passes the single-instance guard, makes the notification, the runtime and the hub
 * in that order, and queues the start task for the event loop. performCleanup() stops the runtime
 * on a pool thread before it deletes the hub. Threads share the runtime under runtimeMutex through
 * counted copies, and the static facades look up the live object on each call.
 */
#include "main/src/AppDelegate.h"

#include <exception>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QIcon>
#include <QWindow>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "core/src/KXSettings.h"
#include "core/src/common/KXSyncStateException.h"
#include "core/src/modules/KXSyncKestrix.h"
#include "core/src/modules/KXSyncLocal.h"
#include "corelib/RVArch.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVPath.h"
#include "corelib/net/RVInternetConnection.h"
#include "corelib/platform/RVDesktops.h"
#include "corelib/platform/RVResourceManager.h"
#include "main/qt/KXUIConflictSolver.h"
#include "main/qt/KXUIHelper.h"
#include "main/qt/KXUISystemTrayWidget.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/Login/KestrixLoginValidationThread.h"
#include "main/qt/Models/KXSettingsViewModel.h"
#include "main/qt/SingleApplication.h"
#include "main/qt/X11WMs.h"
#include "main/qt/internal/KXWindowReportForTesting.h"
#include "main/src/KXMetaTypes.h"
#include "main/src/KXQtNotification.h"
#include "main/src/KXRuntimeFailureHandler.h"
#include "main/src/KXStartTable.h"
#include "main/src/KXSyncStateNotice.h"
#include "webdav/KXSSLCertificate.h"
#include "webdav/KXSSLCertificateStore.h"
#include "webdav/KXServerAddress.h"

namespace {

// The ending slash matters: run() appends the log file's name straight to the folder's text.
constexpr char kApplicationFolder[] = "Kestrix/Brindle/";
constexpr char kLogFilePattern[] = "log-{0:%Y-%m-%d}.rvlog";
constexpr char kWindowIcon[] = ":qml/images/Icon.ico";
constexpr char kResourceSchema[] = ":";
// Has to equal the context in the QT_TRANSLATE_NOOP calls below, or trText() finds no translation
// and returns the source text.
constexpr char kTextContext[] = "rv";
constexpr char kUninitialized[] = "Getting uninitilized runtime from AppDelegate!";
constexpr char kUninstallArgument[] = "-uninstall";
constexpr char kQuitArgument[] = "-quit";
constexpr char kSilentArgument[] = "-silent";

// The two seams are not members, so they outlast a restart. run() copies each out under this mutex
// and uses the copy after unlocking, so a hook may call the setters itself without blocking on the
// lock.
std::mutex seamsMutex;
kx::KXRuntimeInstance::ModuleLoader moduleLoaderForTesting;  // guarded by seamsMutex
std::function<void(AppDelegate&)> eventLoopHookForTesting;    // guarded by seamsMutex

// The program's sync modules: the local folder module and the server module "Kestrix".
void loadSyncModules(kx::KXRuntimeInstance& runtime) {
    runtime.setLocalModule(rv::RVAutoPtr<kx::KXILocalSyncModule>(new kx::KXSyncLocal));
    runtime.addModule(rv::RVAutoPtr<kx::KXISyncModule>(new kx::module::KXSyncKestrix));
}

// Facade calls that would show something while no user interface exists.
void dropped(const char* facade, const std::string& detail = std::string()) {
    RV_LOG_INFO("{0} dropped, there is no user interface yet: {1}\n", facade, detail);
}

// The program's own name is the first entry, so two entries mean exactly one argument. A list of
// program, "-quit" and "-silent" has three and matches none of the commands: run() then treats it
// as a plain start.
bool onlyArgument(const QStringList& arguments, const char* argument) {
    return arguments.size() == 2 && arguments.at(1) == QLatin1String(argument);
}

}  // namespace

AppDelegate::AppDelegate() = default;

// After a full run performCleanup() has emptied the member and nothing is left to do. A runtime is
// still here when the start failed after it was stored, for example by an exception from
// moveServerCertificate().
AppDelegate::~AppDelegate() {
    rv::RVAutoPtr<kx::KXRuntimeInstance> left;
    {
        std::lock_guard<std::mutex> lock(runtimeMutex);
        // Taken out under the mutex but stopped outside it: stop() may wait for runtime threads,
        // and one of them calling heldRuntime() would otherwise wait for this lock in turn.
        left = std::move(runtime);
        runtime = nullptr;
    }
    if (!left)
        return;
    try {
        // An exception that left a destructor would end the process, so a failed stop is only
        // logged.
        left->stop();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot stop the runtime at the application's end: {0}\n", e.what());
    }
}

QString AppDelegate::applicationFolder() {
    const rv::fs::RVPath folder = rv::fs::RVPath::join(rv::fs::RVPath::appDataLocal(), rv::fs::RVPath(kApplicationFolder));
    return QString::fromStdString(folder.toString());
}

int AppDelegate::processEntry(int argc, char** argv) {
    int result = 0;
    // The object ends with the loop's body, before the condition is tested, so the old round's
    // runtime and style are released before the next round builds its own. The result lives
    // outside the body because the condition cannot see names declared in it.
    do {
        AppDelegate application;
        result = application.run(argc, argv);
    } while (result == kRestartCode);
    return result;
}

int AppDelegate::run(int argc, char** argv) {
    windowManager = kxui::wmfactory();
    // Set before the application object and the user interface exist, so resource lookups made by
    // either already know the theme folder.
    rv::RVResourceManager::instance().setWindowManager(windowManager);
    // Paths that begin with a colon name files compiled into the program. QFile can see those,
    // while the system's file calls cannot.
    rv::RVResourceManager::instance().registerSchema(
        kResourceSchema, [](const std::string& path) { return QFile::exists(QString::fromStdString(path)); });
    // Qt reads this attribute when the application object is built; set after that it has no
    // effect.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    kx::ui::registerMetaTypes();

    const std::string folder = applicationFolder().toStdString();
    if (!rv::fs::RVFile(folder).directoryExists() && !rv::fs::RVFile(folder).mkdirs()) {
        // Logged before the log file is set, as that file would lie in the folder that could not
        // be made.
        RV_LOG_ERROR("Cannot create the application folder {0}: the program cannot run\n", folder);
        return 1;
    }
    rv::internal::RVLogUniversal::setFile(folder + rv::RVString::format(kLogFilePattern, rv::RVDateTimeNow()));
    rv::RVLogBase::info(__FILE__, __LINE__, rv::logHeader('=') + "Running application {0} ({1}) on {2}\n",
                        kVersionText, rv::RVArch::CompiledArch.toString(), windowManager->description());
    rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);

    const QString lockPath = QString::fromStdString(folder + kLockFileName);
    const std::string trustedPath = folder + kTrustedFileName;
    RV_LOG_INFO("Loading root certificates from the system and user certificates from {0}\n", trustedPath);
    KXSSLCertificateStore::createInstance(trustedPath);
    RV_LOG_INFO("Loaded system root trusted certificates: {0}\n", KXSSLCertificateStore::getSystemCertificates().size());
    RV_LOG_INFO("Loaded user trusted certificates: {0}\n", KXSSLCertificateStore::getUserCertificates().size());

    int result = 0;
    {
        // The enclosing block ends this object, and with it the instance lock, before run()
        // returns. A restart round can therefore become the first instance again instead of
        // finding the lock held by its own process.
        SingleApplication app(argc, argv, lockPath);
        app.setWindowIcon(QIcon(QLatin1String(kWindowIcon)));
        // The program lives on in the tray with its windows closed, so the loop has to be ended by
        // an explicit quit or exit.
        app.setQuitOnLastWindowClosed(false);
        const QStringList arguments = app.arguments();
        RV_LOG_INFO("Starting single application at {0}, merged args: {1}\n", lockPath.toStdString(),
                    arguments.join(QLatin1Char(' ')).toStdString());
        // Connected before the loop runs, so a list that arrives during the start is not lost:
        // onForwardedArguments() holds it back until the start task has begun.
        connect(&app, &SingleApplication::commandlineParamsReceived, this, &AppDelegate::onForwardedArguments);

        const bool uninstall = onlyArgument(arguments, kUninstallArgument);
        const bool quit = onlyArgument(arguments, kQuitArgument);
        const bool silent = onlyArgument(arguments, kSilentArgument);
        // The guard logged why: another instance runs on this folder and did not get the arguments.
        if (app.isRunning() && !app.hasForwarded())
            return kNotHandedOverCode;
        // By now the guard has handed the command to a running instance, if there is one, and this
        // process waits for that instance to end. With no other instance the wait returns at once.
        if (quit || uninstall) {
            RV_LOG_INFO("waiting for the first instance to exit\n");
            app.waitForFirstInstanceExit();
            RV_LOG_INFO("waiting done\n");
            // Still not the first instance: the wait failed, and the other one may still run.
            if (app.isRunning())
                return kNotHandedOverCode;
        }
        // A plain start whose arguments were taken ends here with success, and so does "-quit" in
        // every case. "-uninstall" goes on as the first instance, because its work needs the
        // runtime and the hub made below.
        if (quit || app.isRunning())
            return 0;

        // The style belongs to the window manager description, which this object holds. The helper
        // is destroyed on the failure paths below or in performCleanup(), so it ends before the
        // style does.
        kx::ui::KXUIHelper::getInstance()->setStyle(windowManager->style());
        try {
            // The solver connects its question to itself, blocking the runtime thread that asks.
            notification = new KXQtNotification(std::make_unique<kx::ui::KXUIConflictSolver>());
            kx::ui::registerItemMetaType();
            kx::KXRuntimeInstance::ModuleLoader loader = loadSyncModules;
            {
                std::lock_guard<std::mutex> lock(seamsMutex);
                if (moduleLoaderForTesting)
                    loader = moduleLoaderForTesting;
            }
            rv::RVAutoPtr<kx::KXRuntimeInstance> made(
                new kx::KXRuntimeInstance(rv::fs::RVPath(folder + kSettingsFileName), notification, loader));
            // Before anything can fail on a runtime thread; the handler runs on the relay thread.
            made->exceptionRelay.handler = kx::ui::KXRuntimeFailureHandler(made.get(), notification);
            {
                std::lock_guard<std::mutex> lock(runtimeMutex);
                // Stored only after the failure handler is in place, so no facade can hand out a
                // runtime without one.
                runtime = made;
            }
            // Has to follow the store above, since it reaches the runtime through heldRuntime().
            moveServerCertificate();
        } catch (const kx::KXSyncStateException& e) {
            RV_LOG_ERROR("Cannot create the sync runtime: {0}\n", e.what());
            // This refusal is told in a dialog that needs no hub, as none exists yet. The other
            // failures, caught below, go to the log alone.
            refuseStart(e);
            kx::ui::KXUIHelper::destroyInstance();
            return 1;
        } catch (const std::exception& e) {
            RV_LOG_ERROR("Cannot create the sync runtime: {0}\n", e.what());
            kx::ui::KXUIHelper::destroyInstance();
            return 1;
        }
        // From here on the facades find a hub and stop dropping their calls.
        uiMain = new KXUIMain(this);
        connectTrayToBridge();
        // A sync mode is applied on a pool thread; language, mount point and autostart are the GUI
        // thread's.
        kx::ui::KXSettingsViewModel::setSettingsApplier([this](const kx::KXSettings& applied) {
            // The settings are copied into the lambda, so the pool thread's object may be gone by
            // the time the GUI thread runs this.
            QMetaObject::invokeMethod(this, [applied] { onSettingsChanged(applied); }, Qt::QueuedConnection);
        });
        connect(&app, &QCoreApplication::aboutToQuit, this, &AppDelegate::performCleanup);

        if (uninstall) {
            // The timer fires only once events are served, so the task runs inside the event loop
            // and its dialogs have a working user interface.
            QTimer::singleShot(kFirstTaskDelayMs, this,
                               [this, arguments] { checkCommandLineParameters(arguments, true); });
        } else if (!rv::platform::desktops::RVDesktops::isInstalled()) {
            RV_LOG_INFO("Running from nonstandard location: {0}\n", rv::fs::RVPath::imageFile().toString());
            QTimer::singleShot(kFirstTaskDelayMs, this, [this, silent] {
                const std::optional<bool> leave = askYesNo(
                    trText(QT_TRANSLATE_NOOP("rv", "Warning")),
                    trText(QT_TRANSLATE_NOOP("rv", "The application is not installed, some features may not "
                                                   "function properly")),
                    trText(QT_TRANSLATE_NOOP("rv", "Quit")), trText(QT_TRANSLATE_NOOP("rv", "Run anyway")));
                // No answer, as when the question could not be shown, counts as "Run anyway": the
                // start goes on.
                if (leave.value_or(false)) {
                    QTimer::singleShot(kFirstTaskDelayMs, qApp, &QCoreApplication::quit);
                    return;
                }
                startupTask(silent);
            });
        } else {
            QTimer::singleShot(kFirstTaskDelayMs, this, [this, silent] { startupTask(silent); });
        }

        std::function<void(AppDelegate&)> hook;
        {
            std::lock_guard<std::mutex> lock(seamsMutex);
            hook = eventLoopHookForTesting;
        }
        // The start task is queued but has not run at this point, so a test can still change what
        // it will find.
        if (hook)
            hook(*this);
        kx::ui::internal::startWindowReportForTesting(this);
        result = QCoreApplication::exec();
        performCleanup();
        // The applier holds a pointer to this object, which ends with this round; left in place, a
        // later settings change would call into a destroyed object.
        kx::ui::KXSettingsViewModel::setSettingsApplier(nullptr);
        RV_LOG_INFO("application exit, code {0}\n", result);
    }
    return result;
}

// ---- start ------------------------------------------------------------------------------------

void AppDelegate::moveServerCertificate() {
    // Moves a certificate kept in the settings to the user's certificate file and then blanks the
    // settings entry. If the address does not parse or the certificate cannot be added, the entry
    // stays and the next start tries again.
    const rv::RVAutoPtr<kx::KXRuntimeInstance> held = heldRuntime();
    const kx::KXSettings settings = held->getSettings();
    std::vector<kx::KXSettingsChange> changes;
    const std::string certificate = settings.serverCertificate();
    // Starts as true, so a setting that is already empty is written back empty like one that was
    // just moved.
    bool trusted = true;
    if (!certificate.empty()) {
        // The address as the server module connects to it: a bare "host:8443" has a host too.
        KXServerAddress address;
        trusted = KXServerAddress::parse(settings.server(), address) &&
                  kx::ssl::addUserCertificate(address.host, KXSSLCertificate(certificate));
        if (!trusted)
            RV_LOG_ERROR("Cannot move the server certificate of the settings into {0}: it stays in the settings\n",
                         kTrustedFileName);
    }
    if (trusted)
        changes.push_back({kx::KXSettings::kProduct, "serverCertificate", std::string()});
    // A first start has no settings file, and the start task must still find none.
    if (!QFileInfo::exists(QString::fromStdString(settings.filePath().toString())))
        return;
    // Runs with an empty list too, when the certificate could not be moved.
    if (!held->changeSettings(changes))
        RV_LOG_ERROR("Cannot rewrite the settings file at start\n");
}

void AppDelegate::refuseStart(const kx::KXSyncStateException& refusal) {
    const kx::ui::KXStartRefusal told = kx::ui::startRefusal(refusal);
    // The exception stopped the runtime from being set up, so run() will make no hub. The text
    // becomes a single-button question that stands on its own, and the button pressed does not
    // matter, only whether the dialog appeared.
    const int answer = KXUIMain::askWithoutHub(
        {told.title.toStdString(), told.message.toStdString(), {told.button.toStdString()}, true});
    if (answer == KXUIMain::kNotShown)
        RV_LOG_ERROR("The user could not be told why the program stops: {0}\n", told.message.toStdString());
}

void AppDelegate::tellSetAsideDatabases(const kx::KXRuntimeInstance& held) {
    const QString notice = kx::ui::setAsideNotice(held.context()->setAsideDatabases());
    // An empty notice means that no database was set aside.
    if (notice.isEmpty() || !notification)
        return;
    notification->notify(kx::KXIContextNotificationListener::NOTIFY_WARNING, notice.toStdString());
}

void AppDelegate::startupTask(bool silent) {
    // Lists forwarded meanwhile wait for this flag. It is cleared before the early return and
    // before any dialog, so they are taken up whichever way the start goes.
    starting = false;
    const rv::RVAutoPtr<kx::KXRuntimeInstance> held = heldRuntime();
    if (!held)
        return;
    // Here, not where the runtime was made: the tray exists only now. A runtime made at a restart
    // finds the damaged file already set aside, so this is said once.
    tellSetAsideDatabases(*held);
    const uint32_t state = held->getSettings().getSettingsState();
    const kx::ui::KXStartAction action = kx::ui::decideStart(state, silent);
    RV_LOG_INFO("Settings state {0}: {1}\n", state, kx::ui::toString(action));
    // No default case, so a compiler that checks switches can point out an action added to the
    // enum and not handled here.
    switch (action) {
        case kx::ui::KXStartAction::ClearStateQuietly:
            held->clearState();
            RV_LOG_INFO("Starting in the silent mode. No login dialog shown.\n");
            return;
        case kx::ui::KXStartAction::ClearStateAndShowLogin:
            // The state is cleared before the dialog opens, so the login begins from an empty
            // state and not from remains of an earlier one.
            held->clearState();
            showLoginDialog(KXUIMain::kFirstLoginPage);
            return;
        case kx::ui::KXStartAction::ShowLogin:
            showLoginDialog(KXUIMain::kFirstLoginPage);
            return;
        case kx::ui::KXStartAction::ShowPasswordPage:
            showLoginDialog(KXUIMain::kPasswordPage);
            return;
        case kx::ui::KXStartAction::AskResyncMissingFolder:
            askResync(QT_TRANSLATE_NOOP("rv",
                                        "The sync diretory not found, resync (logout because of security reason) "
                                        "and download again or quit and restore sync directory."));
            return;
        case kx::ui::KXStartAction::AskResyncForeignFolder:
            askResync(KXUIMain::kForeignFolderMessage);
            return;
        case kx::ui::KXStartAction::VersionConflict:
            showQuitDialog(trText(QT_TRANSLATE_NOOP("rv", "Version conflict")),
                           trText(QT_TRANSLATE_NOOP("rv", "Please run the current application version")));
            return;
        case kx::ui::KXStartAction::NormalStart:
            startNormally();
            return;
        case kx::ui::KXStartAction::Nothing:
            return;
    }
}

// Takes the untranslated source text: QT_TRANSLATE_NOOP only marks it for the translators, and
// trText() looks it up here. Without a hub the log gets the source text, the same in every
// language.
void AppDelegate::askResync(const char* message) {
    if (KXUIMain* hub = hubFor("The resync question", message))
        hub->askResync(trText(message));
}

void AppDelegate::startNormally() {
    const rv::RVAutoPtr<kx::KXRuntimeInstance> held = heldRuntime();
    // Applied before the network is asked, so language, mount point and autostart do not wait for
    // the probe.
    onSettingsChanged(held->getSettings());
    std::string host;
    std::string port;
    // The account's own server, as the runtime's reachability probe asks it.
    KXServerAddress::probeTarget(held->getSettings().server(), host, port);
    // The probe can block for as long as the network takes, so it runs on a pool thread, and the
    // watcher brings its result back to the GUI thread. The watcher deletes itself through the
    // event loop, as it may not be deleted inside its own signal.
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, host] {
        const bool online = watcher->result();
        watcher->deleteLater();
        RV_LOG_INFO("Server {0} reachable: {1}\n", host, online ? 1 : 0);
        // Time has passed since the probe began, and a cleanup may have released the runtime or
        // deleted the hub. Both are therefore fetched anew and not captured.
        const rv::RVAutoPtr<kx::KXRuntimeInstance> current = heldRuntime();
        KXUIMain* hub = uiMain;
        if (!current || hub == nullptr)
            return;
        if (online)
            startLoginCheck(current->getSettings());
        else
            // The runtime logs in at once and waits for the network.
            hub->onLoginSuccess();
    });
    watcher->setFuture(QtConcurrent::run([host, port] {
        // Without a host there is nothing to probe. The answer is then true, which leads to the
        // login check, and that can report the bad address; false would have gone straight to
        // onLoginSuccess().
        return host.empty() || rv::net::hasInternetConnection(host, port);
    }));
}

void AppDelegate::startLoginCheck(const kx::KXSettings& settings) {
    KXServerAddress address;
    // An address that does not parse counts as not plain HTTP.
    const bool plainHttp = KXServerAddress::parse(settings.server(), address) && address.isPlainHttp();
    auto* check = new kx::ui::KestrixLoginValidationThread(QString::fromStdString(settings.userName()),
                                                           QString::fromStdString(settings.userPass()),
                                                           QString::fromStdString(settings.server()), plainHttp);
    KXUIMain* hub = uiMain;
    using Check = kx::ui::KestrixLoginValidationThread;
    // All outcomes are connected before start(), so even a check that ends at once reaches the
    // hub.
    connect(check, &Check::loginSuccess, hub, &KXUIMain::onLoginSuccess);
    connect(check, &Check::loginFailed, hub, &KXUIMain::onInvalidCredentials);
    connect(check, &Check::versionValidationFailed, hub, &KXUIMain::onServerObsolete);
    connect(check, &Check::serverCertificateFailure, hub, &KXUIMain::onServerCertificateFailure);
    connect(check, &Check::startupFailed, hub, &KXUIMain::onStartupFailed);
    check->start();
}

void AppDelegate::onForwardedArguments(const QStringList& arguments) {
    if (starting) {
        // Handled once the start task has run.
        QTimer::singleShot(kForwardRetryMs, this, [this, arguments] { onForwardedArguments(arguments); });
        // Nothing is stored: the timer's lambda carries its own copy of the list, and this method
        // runs again until the flag is cleared.
        return;
    }
    checkCommandLineParameters(arguments, false);
}

// ---- shutdown ---------------------------------------------------------------------------------

void AppDelegate::performCleanup() {
    // Reached twice at a normal end, from aboutToQuit and again after exec() returns; the second
    // call finds the flag set and does nothing.
    if (cleanupStarted)
        return;
    RV_LOG_INFO("perform cleanup\n");
    if (notification) {
        // A runtime thread waiting for the answer would keep the runtime's stop below from ending.
        notification->closeConflictQuestion();
        notification->disable();
    }
    // Set before the loop below serves events, so a quit handled in there cannot begin a second
    // cleanup.
    cleanupStarted = true;
    KXUIMain* hub = uiMain;
    if (hub != nullptr) {
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (window->isVisible())
                window->close();
        emit hub->setTrayIconTooltip(trText(QT_TRANSLATE_NOOP("rv", "Stopping...")));
        // The stop may take minutes: a click meanwhile must not open a window or pause the runtime.
        if (kx::ui::KXUISystemTrayWidget* tray = hub->getTrayWidget())
            tray->setTrayIconEnabled(false);
    }
    if (heldRuntime()) {
        // Has to be cleared before the task is started. In the other order a quick stop could set
        // the flag first, this line would wipe it out, and the loop below would never end.
        runtimeReleased = false;
        QThreadPool::globalInstance()->start([this] { stopRuntimeTask(); });
        // No limit: the GUI thread serves events for as long as the runtime takes to stop.
        while (!runtimeReleased) {
            // Sleeping alone would not do: a runtime thread that blocks on a call into the GUI
            // thread must be served here, or stop() would wait for that thread and this loop for
            // stop().
            QThread::msleep(kCleanupStepMs);
            QCoreApplication::processEvents();
        }
    }
    // Only now: the account API, which reports to the helper's profile, ended with the runtime's
    // server module. The hub destroys the helper.
    if (hub != nullptr) {
        // Cleared before the delete, so a facade called while the hub is being taken down finds
        // none and drops its call.
        uiMain = nullptr;
        delete hub;
    }
    // Needed for the path without a hub, where nothing else has destroyed the helper.
    kx::ui::KXUIHelper::destroyInstance();
    RV_LOG_INFO("perform cleanup done\n");
}

void AppDelegate::stopRuntimeTask() {
    rv::RVAutoPtr<kx::KXRuntimeInstance> held = heldRuntime();
    // Nothing may escape this block: the GUI thread waits for the flag at the end of this method,
    // so a failed stop still has to reach it.
    try {
        // The runtime can have been taken away between the check in performCleanup() and this
        // task; the exception goes to the handler below and is only logged.
        if (!held)
            throw rv::RVNullPointerException(0);
        held->stop();
    } catch (const std::exception& e) {
        RV_LOG_INFO("Cannot stop the runtime: {0}\n", e.what());
        RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
    } catch (...) {
        RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
    }
    {
        std::lock_guard<std::mutex> lock(runtimeMutex);
        // The local copy still holds a reference, so the runtime is not destroyed while the mutex
        // is locked.
        runtime = nullptr;
    }
    // The last reference goes here, so the runtime ends on this thread and not on one of its own.
    held = nullptr;
    // The last use of this object here. Once the flag is set the GUI thread goes on, and may
    // destroy the object soon after.
    runtimeReleased = true;
}

rv::RVAutoPtr<kx::KXRuntimeInstance> AppDelegate::heldRuntime() const {
    // The mutex covers only the copy. The caller's reference then keeps the runtime alive even if
    // the cleanup clears the member meanwhile, and it is null before the runtime is made and after
    // it is released.
    std::lock_guard<std::mutex> lock(runtimeMutex);
    return runtime;
}

// ---- facades ----------------------------------------------------------------------------------

AppDelegate* AppDelegate::getInstance() { return dynamic_cast<AppDelegate*>(rv::RVApplication::getInstance()); }

std::string AppDelegate::trText(const char* text) {
    return QCoreApplication::translate(kTextContext, text).toStdString();
}

// For facades that can do without a hub: a missing one is logged with the facade's name and the
// detail, and the caller gets null. getUIMain() throws in the same case.
KXUIMain* AppDelegate::hubFor(const char* facade, const std::string& detail) {
    AppDelegate* self = getInstance();
    // Loaded once into a local, so the test and the use see the same pointer even if another
    // thread clears the member in between.
    KXUIMain* hub = self != nullptr ? self->uiMain.load() : nullptr;
    if (hub == nullptr)
        dropped(facade, detail);
    return hub;
}

KXUIMain* AppDelegate::getUIMain() {
    AppDelegate* self = getInstance();
    KXUIMain* hub = self != nullptr ? self->uiMain.load() : nullptr;
    if (hub == nullptr)
        throw rv::RVException(kUninitialized, 0);
    return hub;
}

void AppDelegate::showTrayBaloonMessage(const std::string& title, const std::string& message) {
    // The signal is emitted on the calling thread, here and in the facades below. Which thread
    // does the work depends on how the receivers were connected.
    if (KXUIMain* hub = hubFor("showTrayBaloon", title + ": " + message))
        emit hub->showTrayBaloon(title, message, false);
}

void AppDelegate::showLoginDialog(int visiblePage) {
    if (KXUIMain* hub = hubFor("showLoginDialog", std::to_string(visiblePage)))
        emit hub->showLoginDialog(visiblePage);
}

void AppDelegate::showAccountDetailDialog() {
    if (KXUIMain* hub = hubFor("showAccountDetailDialog"))
        emit hub->showAccountDetailDialog();
}

void AppDelegate::changeLanguage(const std::string& lang) {
    if (KXUIMain* hub = hubFor("changeLanguage", lang))
        emit hub->changeLanguage(lang);
}

void AppDelegate::signedIn() {
    if (KXUIMain* hub = hubFor("signedIn"))
        emit hub->signedIn();
}

void AppDelegate::exit(int code) {
    AppDelegate* self = getInstance();
    QCoreApplication* app = QCoreApplication::instance();
    if (self == nullptr || app == nullptr) {
        dropped("exit", std::to_string(code));
        return;
    }
    // With a hub its receivers decide how the program ends; without one the code goes straight to
    // the event loop.
    if (KXUIMain* hub = self->uiMain) {
        emit hub->exit(code);
        return;
    }
    // Queued: the caller may be a runtime thread, and the loop ends on the GUI thread.
    QMetaObject::invokeMethod(app, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

void AppDelegate::setTrayIconTooltip(const std::string& tooltip) {
    if (KXUIMain* hub = hubFor("setTrayIconTooltip", tooltip))
        emit hub->setTrayIconTooltip(tooltip);
}

void AppDelegate::setTrayIcon(const std::string& iconName) {
    // Without an application object this returns before hubFor() could log a dropped call; a
    // missing hub alone is still logged.
    if (getInstance() == nullptr)
        return;
    if (KXUIMain* hub = hubFor("setTrayIcon", iconName))
        emit hub->setTrayIcon(iconName);
}

std::optional<bool> AppDelegate::askYesNo(const std::string& title, const std::string& message,
                                          const std::string& yesTxt, const std::string& noTxt) {
    KXUIMain* hub = hubFor("showYesNoDialog", title + ": " + message + " [" + yesTxt + "/" + noTxt + "]");
    // No value means that nobody was asked, which the caller can tell from a "no".
    if (hub == nullptr)
        return std::nullopt;
    return hub->askYesNo(title, message, yesTxt, noTxt);
}

bool AppDelegate::showYesNoDialog(const std::string& title, const std::string& message, const std::string& yesTxt,
                                  const std::string& noTxt) {
    KXUIMain* hub = hubFor("showYesNoDialog", title + ": " + message + " [" + yesTxt + "/" + noTxt + "]");
    // emit expands to nothing, so the value is the signal's own return value, the answer of a
    // receiver connected directly or blocking. A missing hub gives false, which looks like a "no";
    // askYesNo() keeps the two apart.
    return hub != nullptr && emit hub->showYesNoDialog(title, message, yesTxt, noTxt);
}

bool AppDelegate::showQuitDialog(const std::string& title, const std::string& message) {
    KXUIMain* hub = hubFor("showQuitDialog", title + ": " + message);
    return hub != nullptr && emit hub->showQuitDialog(title, message);
}

bool AppDelegate::runtimeIsRunning() {
    AppDelegate* self = getInstance();
    // True as long as a runtime is held, even one that runtimeStop() has stopped.
    return self != nullptr && self->heldRuntime();
}

void AppDelegate::runtimeStop() {
    AppDelegate* self = getInstance();
    if (self == nullptr)
        return;
    const rv::RVAutoPtr<kx::KXRuntimeInstance> held = self->heldRuntime();
    // A missing runtime is an error here, while a missing application object is passed over
    // quietly above.
    if (!held)
        throw rv::RVNullPointerException(0);
    // Stops the runtime but keeps it held, so it can be started again later.
    held->stop();
}

rv::RVAutoPtr<kx::KXRuntimeInstance> AppDelegate::getRuntime() {
    AppDelegate* self = getInstance();
    rv::RVAutoPtr<kx::KXRuntimeInstance> held = self != nullptr ? self->heldRuntime() : nullptr;
    // Both a missing application object and a missing runtime end here, so what the caller gets
    // back is never null.
    if (!held)
        throw rv::RVException(kUninitialized, 0);
    return held;
}

void AppDelegate::runtimeReloadSettings() {
    AppDelegate* self = getInstance();
    const rv::RVAutoPtr<kx::KXRuntimeInstance> held = self != nullptr ? self->heldRuntime() : nullptr;
    if (!held)
        return;
    // The reload comes between stop and start, so the new settings are in place before the runtime
    // works again. The runtime is started at the end even if it was stopped before this call.
    held->stop();
    held->reloadSettings(false);
    held->start();
}

// ---- seams ------------------------------------------------------------------------------------

void AppDelegate::setRuntimeForTesting(rv::RVAutoPtr<kx::KXRuntimeInstance> held) {
    std::lock_guard<std::mutex> lock(runtimeMutex);
    runtime = std::move(held);
}

void AppDelegate::setModuleLoaderForTesting(kx::KXRuntimeInstance::ModuleLoader loader) {
    // An empty loader brings the program's own modules back, as run() takes this one only when it
    // is set.
    std::lock_guard<std::mutex> lock(seamsMutex);
    moduleLoaderForTesting = std::move(loader);
}

void AppDelegate::setEventLoopHookForTesting(std::function<void(AppDelegate&)> hook) {
    // Takes effect in the next run() that reaches its event loop; an empty hook is not called.
    std::lock_guard<std::mutex> lock(seamsMutex);
    eventLoopHookForTesting = std::move(hook);
}

// The bridge's tray signals re-emit the tray widget's own on the runtime thread that emits them:
// the tray's item signal blocks that thread until the GUI thread has listed the item, which a
// queued hop into the GUI thread first would turn into a wait of the GUI thread on itself.
void AppDelegate::connectTrayToBridge() {
    using Tray = kx::ui::KXUISystemTrayWidget;
    KXUIMain* hub = uiMain.load();
    Tray* tray = hub != nullptr ? hub->getTrayWidget() : nullptr;
    // Needs both ends, so run() calls this after it has made the notification and the hub.
    if (tray == nullptr || !notification) {
        RV_LOG_INFO("No tray widget: the bridge's recent files and progress go nowhere\n");
        return;
    }
    // The tray is the receiver, so Qt removes these connections when it is destroyed, and no
    // disconnect is needed.
    connect(notification.get(), qOverload<KXDataModelItemPtr>(&KXQtNotification::itemChanged), tray,
            &Tray::itemChanged, Qt::DirectConnection);
    connect(notification.get(), qOverload<KXDataModelItemPtr>(&KXQtNotification::itemDeleted), tray,
            &Tray::itemDeleted, Qt::DirectConnection);
    connect(notification.get(), &KXQtNotification::totalProgressChanged, tray, &Tray::totalProgressChanged,
            Qt::DirectConnection);
}
