// The application object's command line: the option of a list, carried out, and the uninstall
// question of a start with "-uninstall".
#include <cstdlib>
#include <exception>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QThread>

#include "core/src/KXSyncPath.h"
#include "core/src/modules/KXSyncKestrix.h"
#include "corelib/RVLog.h"
#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVPath.h"
#include "corelib/platform/RVStartUpManager.h"
#include "main/qt/KXCommandLine.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/KXUIMainWindow.h"
#include "main/qt/KXUISystemTrayWidget.h"
#include "main/src/AppDelegate.h"

namespace {

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// Must stay equal to the literal "rv" in the QT_TRANSLATE_NOOP lines: the macro only marks a text
// for extraction, the lookup happens in askUninstall() with this context, and a mismatch would
// show the English text.
constexpr char kTextContext[] = "rv";
constexpr char kUninstallQuestion[] =
    QT_TRANSLATE_NOOP("rv", "Do you want to delete the user settings stored on this computer?");
// %1 takes the sync folder's path through arg(), so a translation has to keep it.
constexpr char kFilesStay[] = QT_TRANSLATE_NOOP("rv", "The files in %1 stay on this computer.");
constexpr char kConfirmation[] = QT_TRANSLATE_NOOP("rv", "Confirmation");

std::string text(const QString& value) { return value.toStdString(); }

// Removes one entry of the sync folder that the program made; a link is removed, never followed.
void removeProgramEntry(const rv::fs::RVPath& path) {
    rv::fs::RVFile entry(path);
    if (!entry.exists())
        return;
    // rm() reports success as 0 and rmdir() as true, so both results are brought to one meaning
    // here. A failure is only logged, and the caller goes on with the next entry.
    const bool removed = entry.isDirectory() ? entry.rmdir() : entry.rm() == 0;
    if (!removed)
        RV_LOG_ERROR("Cannot remove {0} at the uninstall: it stays\n", path.toString());
}

}  // namespace

void AppDelegate::checkCommandLineParameters(const QStringList& arguments, bool startNow) {
    RV_LOG_INFO("parsing command line arguments, startNow: {0}, params: {1}\n", startNow,
                text(arguments.join(QLatin1Char(' '))));
    if (arguments.isEmpty())
        return;
    // Taken once, so the readiness test and the copy step below work with the same runtime.
    const rv::RVAutoPtr<kx::KXRuntimeInstance> held = heldRuntime();
    // Without a runtime the account counts as not ready, just as with settings in any state other
    // than kStateReady.
    const bool accountReady = held && held->getSettings().getSettingsState() == kx::KXSettings::kStateReady;
    const kx::ui::KXCommandDecision decision =
        kx::ui::decideCommandLine(arguments, startNow, accountReady, kDebugBuild, QDir::currentPath());
    using Step = kx::ui::KXCommandStep;
    switch (decision.step) {
        case Step::Nothing:
            RV_LOG_INFO("The command line does nothing: {0}\n", text(decision.why));
            return;
        case Step::Crash:
            RV_LOG_INFO("crashme: the debug build ends itself as asked\n");
            std::abort();
        case Step::OpenMainWindow:
            openMainWindow();
            return;
        case Step::ShowLogin:
            showLoginDialog(KXUIMain::kFirstLoginPage);
            return;
        case Step::ToggleWidget: {
            // uiMain is atomic and read once into a local, so the null test and the use see the
            // same hub.
            KXUIMain* hub = uiMain;
            kx::ui::KXUISystemTrayWidget* tray = hub != nullptr ? hub->getTrayWidget() : nullptr;
            if (tray == nullptr) {
                RV_LOG_INFO("No tray widget to show\n");
                return;
            }
            // Goes through the handler of a plain click on the tray icon, so the option and the
            // click behave alike.
            tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
            return;
        }
        case Step::CopyIntoSync: {
            rv::RVAutoPtr<kx::KXISyncModule> server = held->getModuleByName(kx::module::KXSyncKestrix::kModuleName);
            // Without the server module the target stays empty, which copyFilesIntoSync() takes as
            // the sync folder itself.
            const QString target =
                server ? QString::fromStdString(server->getDefaultDirectory().toString()) : QString();
            copyFilesIntoSync(decision.paths, target);
            return;
        }
        case Step::OpenShareDialog:
            openShareDialog(decision.paths.front());
            return;
        case Step::AskUninstall:
            askUninstall();
            return;
        case Step::Quit:
            // This only asks the event loop to end with code 0; control still returns to the
            // caller first.
            QCoreApplication::quit();
            return;
    }
}

void AppDelegate::openMainWindow() {
    KXUIMain* hub = uiMain;
    if (hub == nullptr) {
        RV_LOG_INFO("No main window to open: the user interface is not there\n");
        return;
    }
    // Qt does not support exceptions passing through its event loop, so a failure to open the
    // window is logged here and the run goes on.
    try {
        hub->openMainWindow();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot open the main window: {0}\n", e.what());
    }
}

void AppDelegate::openShareDialog(const QString& path) {
    KXUIMain* hub = uiMain;
    if (hub == nullptr) {
        RV_LOG_INFO("No share dialog for {0}: the user interface is not there\n", text(path));
        return;
    }
    try {
        // Emits the window's own signal from outside; what appears depends on what is connected to
        // it.
        emit hub->getMainWindow()->showShareDialog(path);
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot open the share dialog for {0}: {1}\n", text(path), e.what());
    }
}

// Shared by the Yes and No answers of askUninstall(). The mount point is touched only if the
// settings ask for one, and a failed unregistration does not stop the uninstall.
void AppDelegate::removeStartUpEntries(const kx::KXSettings& settings) {
    if (settings.shouldMountDir())
        rv::fs::RVPath::deleteMountPoint(std::string(), settings.syncPath());
    if (!rv::platform::RVStartUpManager::unregisterApplication(kStartUpName))
        RV_LOG_ERROR("The autostart entry stays\n");
}

void AppDelegate::askUninstall() {
    const rv::RVAutoPtr<kx::KXRuntimeInstance> held = heldRuntime();
    // A copy by value, because the sync path and cache folder are still needed after
    // performCleanup() has released the runtime. Without a runtime, default settings stand in.
    const kx::KXSettings settings = held ? held->getSettings() : kx::KXSettings();
    const QString syncPath = QString::fromStdString(settings.syncPath());
    QString question = QCoreApplication::translate(kTextContext, kUninstallQuestion);
    // The second line appears only when a sync folder is known. With "/home/u/Sync" the box shows
    // the question, then "The files in /home/u/Sync stay on this computer." The same test guards
    // the removal in that folder further down.
    if (!syncPath.isEmpty())
        question += QLatin1Char('\n') + QCoreApplication::translate(kTextContext, kFilesStay).arg(syncPath);
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate(kTextContext, kConfirmation), question,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    box.raise();
    // exec() runs an event loop of its own, so other GUI events are still served while the
    // question is open.
    const int answer = box.exec();
    RV_LOG_INFO("Uninstall question answered {0}\n", answer);
    switch (answer) {
        case QMessageBox::Yes: {
            const rv::fs::RVPath appFolder(applicationFolder().toStdString());
            removeStartUpEntries(settings);
            // Has to come before the folder is deleted: the settings and databases live there, and
            // the runtime must have stopped using them. When run() reaches its own cleanup later,
            // that call does nothing.
            performCleanup();
            rv::internal::RVLogUniversal::setFile(std::string());
            // At most two attempts, kRemoveRetryMs (200 ms) apart. If both fail, the folder stays,
            // the error is logged and the remaining steps still run.
            if (!rv::fs::RVFile(appFolder).rmdir()) {
                // Something of the ending run may still be closing a file there.
                QThread::msleep(kRemoveRetryMs);
                if (!rv::fs::RVFile(appFolder).rmdir())
                    RV_LOG_ERROR("Cannot remove the application folder {0}\n", appFolder.toString());
            }
            // The user's files may not all be on the server yet: only what the program made goes.
            if (!syncPath.isEmpty()) {
                rv::fs::RVPath root(settings.syncPath());
                root.makeDirectory();
                // Only two entries leave the sync folder, the marker and the cache folder; each is
                // removed on its own, so a failure with one does not keep the other.
                removeProgramEntry(rv::fs::RVPath::join(root, rv::fs::RVPath(kx::KXSyncPath::kMarkerName)));
                removeProgramEntry(rv::fs::RVPath::join(root, settings.cacheDir()));
            }
            QCoreApplication::quit();
            return;
        }
        case QMessageBox::No:
            // The application folder is kept, so nothing has to be stopped beforehand here; the
            // runtime ends with the run.
            removeStartUpEntries(settings);
            QCoreApplication::quit();
            return;
        case QMessageBox::Cancel:
            // Escape or closing the box also arrives here, since QMessageBox reports its Cancel
            // button for both. Nothing has been removed, and the code 1 tells this ending from the
            // 0 of the Yes and No answers.
            QCoreApplication::exit(1);
            return;
        // Any other result removes nothing and leaves the event loop running.
        default:
            return;
    }
}
