// The sync engine's spine, one per running application: it owns the settings, the context with its
// two queues, the local and server modules, the diff pool, the background task manager and the
// marker of the bound sync folder, and moves through a small state machine that login, start, pause,
// stop, move, logout and the account operations drive from any thread.
//
// Threads: every state-changing operation runs under one mutex, so two of them never interleave.
// The settings have a lock of their own that no operation holds across a module or network step.
// Nothing that mutex guards is ever waited for by a thread the operations join or wait for: the
// reachability task only records the result, tells the listener and queues the start for the
// runtime's own reachability thread; the exceptions of the context, the queues and the diff pool
// reach the application's handler (`exceptionRelay.handler`) on the runtime's relay thread, never on
// the thread that reported them, so the handler may pause, stop or reset the account. Pending
// relays and reachability starts are dropped at destruction. Never drop the last reference on the
// relay thread (inside the handler).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/KXDiffPool.h"
#include "core/src/KXIContextNotificationListener.h"
#include "core/src/KXISyncModule.h"
#include "core/src/KXQueueCounter.h"
#include "core/src/KXRuntimeExceptions.h"
#include "core/src/KXSettings.h"
#include "core/src/KXSyncPath.h"
#include "corelib/RVRef.h"
#include "corelib/RVThreadException.h"
#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVPath.h"
#include "corelib/threads/RVBackgroundTaskManager.h"
#include "corelib/threads/RVSThreadQueue.h"

namespace kx {

// One named setting and its new value. The keys of "General" (syncPath, mountPoint, mountDirectory,
// language) are the settings' typed values; "userPass" of "Kestrix" takes the plain password, which
// is stored enciphered; any other key of another section is stored as it is.
struct KXSettingsChange {
    std::string section;
    std::string key;
    std::variant<std::string, int64_t, bool> value;
};

class KXRuntimeInstance : public rv::RVRef {
public:
    enum KXRuntimeState : int32_t {
        KXRuntimeStateStarting = 2,
        KXRuntimeStateRunning = 3,
        KXRuntimeStateSuspending = 4,
        KXRuntimeStateSuspended = 5,
        KXRuntimeStateStopping = 8,
        KXRuntimeStateStopped = 9,
        KXRuntimeStateOffline = 10,
    };

    static constexpr char kConnectivityTaskName[] = "_connection_state_notifier";
    static constexpr int32_t kConnectivityPeriodMs = 1000;

    // Creates the sync modules once the context exists: it calls setLocalModule and addModule.
    using ModuleLoader = std::function<void(KXRuntimeInstance& runtime)>;
    // One reachability probe; true when the account's server can be reached.
    using ReachabilityProbe = std::function<bool()>;
    // Called with each new diff pool before it first starts.
    using DiffPoolSetup = std::function<void(KXDiffPool& pool)>;

    // `settingsPath`: "settings.ini" in the application folder, read at once. Throws when the
    // context's databases cannot be opened.
    KXRuntimeInstance(const rv::fs::RVPath& settingsPath, rv::RVAutoPtr<KXIContextNotificationListener> listener,
                      const ModuleLoader& loader = ModuleLoader());
    ~KXRuntimeInstance() override;
    KXRuntimeInstance(const KXRuntimeInstance&) = delete;
    KXRuntimeInstance& operator=(const KXRuntimeInstance&) = delete;

    // Registry; set up before login, from the loader or right after construction.
    void loadModules(const std::string& path);
    void addModule(rv::RVAutoPtr<KXISyncModule> module);
    void setLocalModule(rv::RVAutoPtr<KXILocalSyncModule> module);
    rv::RVAutoPtr<KXISyncModule> getModuleByName(const std::string& name) const;
    const std::vector<rv::RVAutoPtr<KXISyncModule>>& modules() const { return moduleList; }

    // Set before login. Empty probe: the account's server from the stored address.
    void setReachabilityProbe(ReachabilityProbe probe);
    void setDiffPoolSetup(DiffPoolSetup setup);

    // The settings have a lock of their own, which the operations take only around their settings
    // reads and writes, never across a module or network step: a reader or writer on the GUI thread
    // never waits for a start. getSettings is a copy of the current settings.
    KXSettings getSettings() const;
    // Applies the changes to the current settings and writes the file, all under the settings lock,
    // so two writers never write back each other's older copy. False (logged) when a change names
    // nothing it can set or the file refuses the result (a value that would not read back, a write
    // that failed): the settings in memory and on disk are then as they were.
    [[nodiscard]] bool changeSettings(const std::vector<KXSettingsChange>& changes);
    rv::RVAutoPtr<KXContextInstance> getContext() const { return contextInstance; }
    KXContextInstance* context() const { return contextInstance.get(); }
    rv::RVAutoPtr<KXILocalSyncModule> localModule() const { return local; }
    rv::threads::RVBackgroundTaskManager& taskManager() { return *tasks; }
    bool isLoggedIn() const { return loggedIn; }
    bool isOnline() const { return online; }
    bool isRunning() const;
    bool isNotRunning() const;
    KXRuntimeState getState() const { return state; }
    void setState(KXRuntimeState newState) { state = newState; }
    void wait();

    // Throws KXMismatchUserException (the sync folder's marker names another user),
    // rv::RVInvalidArgumentException (settings not ready for another reason), KXMismatchUUIDException,
    // or what a module's init throws.
    void login(bool flag);
    bool initSyncPath();
    void logout();
    void resetAccountAndReload(bool reboot);
    void clearState() noexcept;
    void resetSyncState();
    int32_t reloadSettings(bool notifyModules);
    // Throws rv::RVInvalidArgumentException or KXRuntimeException.
    void move(const rv::fs::RVPath& path);

    bool start();
    bool protectedStart();
    void startUnguarded();
    void pause(bool wait, bool notify);
    void stop();

    // The reachability task's callback; runs on the task manager's thread.
    void onConnectionStateChanged(bool connected);

    // The application assigns `handler` right after construction; it is called on the relay thread.
    rv::RVThreadException exceptionRelay;

private:
    using Lock = std::unique_lock<std::mutex>;

    bool protectedStartLocked();
    void startLocked();
    void pauseLocked(bool wait, bool notify);
    void stopLocked();
    void stopDiffPoolLocked();
    bool initSyncPathLocked(const KXSettings& current);
    void resetSyncStateLocked();
    void clearStateLocked() noexcept;
    // Diff thread and workers stopped, as the journal's reset needs; pauses a running engine.
    void quiesceLocked();
    void scheduleConnectivityLocked();
    // The diff thread checks before each pass, and the server executor before each delete, that
    // the bound folder's marker is still ours.
    void installMarkerCheckLocked(const KXSettings& current);
    void moveLocked(const rv::fs::RVPath& dest);
    // Hands the exception to the application's handler on the relay thread.
    void relay(std::exception_ptr exception);
    rv::RVAutoPtr<KXISyncModule> firstModule() const;
    rv::RVAutoPtr<KXILocalSyncModule> requireLocal() const;
    rv::RVAutoPtr<KXIContextNotificationListener> listener() const;

    rv::RVAutoPtr<KXQueueCounter<KXOutputQueue>> outputCounter;
    rv::RVAutoPtr<KXQueueCounter<KXInputQueue>> inputCounter;
    std::atomic<bool> online{false};
    rv::fs::RVFileLock syncFolderLock;  // guarded by operations
    rv::fs::RVPath settingsPath;
    rv::fs::RVPath cachePath;           // guarded by operations
    mutable std::mutex settingsMutex;
    KXSettings settings;                // guarded by settingsMutex
    std::unique_ptr<KXDiffPool> diffPool;  // guarded by operations
    std::vector<rv::RVAutoPtr<KXISyncModule>> moduleList;
    std::map<std::string, rv::RVAutoPtr<KXISyncModule>> modulesByName;
    rv::RVAutoPtr<KXILocalSyncModule> local;
    rv::RVAutoPtr<KXContextInstance> contextInstance;
    std::unique_ptr<rv::threads::RVBackgroundTaskManager> tasks;
    std::unique_ptr<KXSyncPath> marker;  // guarded by operations; none until login
    std::atomic<KXRuntimeState> state{KXRuntimeStateStopped};
    std::atomic<bool> loggedIn{false};

    // Every state-changing operation holds it for its whole run.
    std::mutex operations;
    // The context's workers were started and not stopped since.
    bool engineStarted = false;  // guarded by operations
    ReachabilityProbe probe;     // guarded by operations
    DiffPoolSetup diffPoolSetup;  // guarded by operations
    // Moves on at every pause, stop and destruction: a reachability start queued before is dropped.
    std::atomic<uint64_t> reachabilityGeneration{0};
    std::atomic<bool> closing{false};
    rv::threads::RVSThreadQueue reachabilityThread;
    rv::threads::RVSThreadQueue relayThread;
};

}  // namespace kx
