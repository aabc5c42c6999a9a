// The application object. run() builds what one run of the program consists of, in order (the
// application folder, the database connector, the certificate store, the single-instance guard, the
// notification bridge with its conflict solver, the runtime with its failure handler), runs the
// event loop, then stops the runtime off the GUI thread while the GUI thread keeps serving events;
// a run that returns rv::RVApplication::kRestartCode is followed by a new object (processEntry).
//
// The static facades are the way in for every other part of the program: callable from any thread,
// they reach the GUI thread through queued calls. Until the user-interface hub exists, the ones
// that would show something are logged and dropped, and a question counts as not asked.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QStringList>

#include "core/src/KXRuntimeInstance.h"
#include "core/src/KXSettings.h"
#include "corelib/RVRef.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/platform/RVApplication.h"

class KXQtNotification;
class KXUIMain;

namespace kx {
class KXSyncStateException;
}
class X11WMs;

class AppDelegate : public QObject, public rv::RVApplication {
    Q_OBJECT

public:
    static constexpr char kVersionText[] = "13.0.1";
    static constexpr char kLockFileName[] = "tarq.ravik.kestrix.lock";
    static constexpr char kTrustedFileName[] = "trusted.pem";
    static constexpr char kSettingsFileName[] = "settings.ini";
    // A start that found another instance on its folder but could not hand it its arguments (or,
    // with "-quit", could not see it end).
    static constexpr int kNotHandedOverCode = 1;
    static constexpr int kFirstTaskDelayMs = 100;
    static constexpr int kForwardRetryMs = 500;
    static constexpr unsigned long kCleanupStepMs = 100;
    static constexpr unsigned long kRemoveRetryMs = 200;
    // The autostart entry's name as the start-up manager knows it.
    static constexpr char kStartUpName[] = "Kestrix Brindle";

    AppDelegate();
    ~AppDelegate() override;

    int run(int argc, char** argv) override;

    // Runs application objects while they ask for a restart; the last run's result.
    static int processEntry(int argc, char** argv);

    // The folder of the settings, the lock file and the databases ("Kestrix/Brindle/" in the
    // user's configuration folder), ending with "/".
    static QString applicationFolder();

    // ---- facades ----
    static AppDelegate* getInstance();
    static void showTrayBaloonMessage(const std::string& title, const std::string& message);
    static void showLoginDialog(int visiblePage);
    static void showAccountDetailDialog();
    static void changeLanguage(const std::string& lang);
    static void signedIn();
    // Ends the event loop with the code; kRestartCode starts the program afresh.
    static void exit(int code);
    static void setTrayIconTooltip(const std::string& tooltip);
    static void setTrayIcon(const std::string& iconName);
    // True when the user chose the yes button.
    static bool showYesNoDialog(const std::string& title, const std::string& message, const std::string& yesTxt,
                                const std::string& noTxt);
    static bool showQuitDialog(const std::string& title, const std::string& message);
    static bool runtimeIsRunning();
    // Throws rv::RVNullPointerException without a runtime.
    static void runtimeStop();
    // Throws rv::RVException "Getting uninitilized runtime from AppDelegate!" without one.
    static rv::RVAutoPtr<kx::KXRuntimeInstance> getRuntime();
    // The same exception without a hub.
    static KXUIMain* getUIMain();
    static void runtimeReloadSettings();

    // The translation of `text` in the context "rv", as UTF-8.
    static std::string trText(const char* text);

    // Ends the run in order: an open conflict question closed, the listener disabled, the runtime
    // stopped and released on a pool thread while this (GUI) thread keeps processing events. Runs
    // once; later calls do nothing.
    void performCleanup();

    // Acts on one option of an argument list (program first): this process's own after a login or
    // for "-uninstall" (`startNow`), or one a later start forwarded, whose paths must be absolute.
    // "crashme" ends only a debug build, and only for its own arguments. GUI thread.
    void checkCommandLineParameters(const QStringList& arguments, bool startNow);

    // ---- copying into the sync folder and applying settings ----
    // What one copy request did: the files copied, and the warning that ended it early (empty: none).
    struct CopyResult {
        int copied = 0;
        QString warning;
    };
    // Copies files and folders into `target`, a folder relative to the sync folder ("" the sync
    // folder itself; ".." components as the main window's parent row passes them), on the global
    // thread pool; the bridge then announces the files or shows the warning. Returns at once.
    static void copyFilesIntoSync(const QStringList& files, const QString& target);
    // The copy itself on the calling thread, into the sync folder `syncPath`. Compared by canonical
    // paths, a source that holds the target or lies in it ends the request; files already there
    // stay; symbolic links inside a copied folder are skipped.
    static CopyResult copyIntoSync(const QStringList& files, const QString& target, const QString& syncPath);
    // One file or folder tree; the number of files copied. A symbolic link is not copied, nor
    // followed, and nothing is written through a link at the destination.
    static int copyFilesRecursively(const QString& source, const QString& destination);
    // The language, the mount point and the autostart entry of this install. Any thread.
    static void onSettingsChanged(const kx::KXSettings& settings);

    // ---- seams for tests ----
    // The runtime the facades hand out, for an object whose run() is not called.
    void setRuntimeForTesting(rv::RVAutoPtr<kx::KXRuntimeInstance> held);
    // The hub the facades hand out, for an object whose run() is not called (null: none).
    void setUIMainForTesting(KXUIMain* hub) { uiMain = hub; }
    // The modules the runtimes of later runs get, instead of the program's own.
    static void setModuleLoaderForTesting(kx::KXRuntimeInstance::ModuleLoader loader);
    // Called on the GUI thread just before the event loop runs (empty: none).
    static void setEventLoopHookForTesting(std::function<void(AppDelegate&)> hook);
    KXQtNotification* notificationForTesting() const { return notification.get(); }

private slots:
    void onForwardedArguments(const QStringList& arguments);

private:
    // The question of a start with "-uninstall": Yes removes the program's own files and keeps the
    // user's, No only the autostart entry, Cancel ends the run with 1.
    void askUninstall();
    // What an uninstall removes besides the user's files, whatever the answer.
    static void removeStartUpEntries(const kx::KXSettings& settings);
    // The main window, opened and activated as "Open Brindle" does.
    void openMainWindow();
    // The share dialog: it comes with the window that shows it.
    void openShareDialog(const QString& path);
    // The busy indicator of the main window while it is open; any thread. A closed window stays so.
    static void setMainWindowBusy(bool busy);

    // The bridge's item and total-progress signals to the tray widget's.
    void connectTrayToBridge();
    // The runtime refused a sync-state database: the user is told why before the program ends.
    static void refuseStart(const kx::KXSyncStateException& refusal);
    // Once per run, when the runtime set damaged databases aside: one warning naming the kept files.
    void tellSetAsideDatabases(const kx::KXRuntimeInstance& held);
    // The decision of the start table, carried out.
    void startupTask(bool silent);
    void startNormally();
    void askResync(const char* message);
    // Trusts a server certificate still kept in the settings, then rewrites the settings file.
    void moveServerCertificate();
    // Stops and releases the runtime on this (pool) thread.
    void stopRuntimeTask();
    rv::RVAutoPtr<kx::KXRuntimeInstance> heldRuntime() const;

    // The check of the stored login on a thread of its own; its result reaches the hub.
    void startLoginCheck(const kx::KXSettings& settings);
    // The hub, or null (logged with the facade's name and detail) when there is none.
    static KXUIMain* hubFor(const char* facade, const std::string& detail = std::string());
    // The answer, or none when the question could not be shown.
    static std::optional<bool> askYesNo(const std::string& title, const std::string& message,
                                        const std::string& yesTxt, const std::string& noTxt);

    bool cleanupStarted = false;  // GUI thread
    bool starting = true;         // GUI thread
    // The runtime's listener; the runtime holds a reference too.
    rv::RVAutoPtr<KXQtNotification> notification;
    // Made and deleted on the GUI thread; the facades read it from any thread.
    std::atomic<KXUIMain*> uiMain{nullptr};
    // This run's window-manager description: it owns the style the QML helper shows, so the style
    // stays valid for the whole run even after a later run installs its own description.
    rv::RVSharedPtr<X11WMs> windowManager;
    mutable std::mutex runtimeMutex;
    rv::RVAutoPtr<kx::KXRuntimeInstance> runtime;  // guarded by runtimeMutex
    // Set by the stop task once it released the runtime; ends performCleanup's event loop.
    std::atomic<bool> runtimeReleased{false};
};
