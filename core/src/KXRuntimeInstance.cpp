#include "core/src/KXRuntimeInstance.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>

#include "core/src/KXTimedLog.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/db/RVDBSession.h"
#include "corelib/fs/RVDirectoryIterator.h"
#include "corelib/fs/RVFile.h"
#include "corelib/net/RVInternetConnection.h"
#include "webdav/KXServerAddress.h"
#include "webdav/KXServerExceptions.h"

namespace kx {

namespace {

using timed::Clock;

constexpr char kModulesPath[] = "path/to/modules";
constexpr char kMetadataDatabase[] = "kxmetadata.db";
constexpr char kSqliteConnector[] = "sqlite";
constexpr char kJournalUuidName[] = "uuid";
constexpr char kMarkerUserName[] = "user";

using timed::millisecondsSince;
using timed::seconds;

// Runs one step of a module. A failure is logged with `logLine` and thrown on as a runtime failure
// with `message`, an rv::RVException kept as its cause.
template <class Step>
void moduleStep(Step&& step, const std::string& logLine, const std::string& message) {
    try {
        step();
    } catch (const rv::RVException& e) {
        RV_LOG_INFO("{0}", logLine);
        throw KXRuntimeException(message, e, 0);
    } catch (...) {
        RV_LOG_INFO("{0}", logLine);
        throw KXRuntimeException(message, 0);
    }
}


// Opens the timer at construction; close() logs its closing line.
class Timer {
public:
    explicit Timer(const char* name) : name(name) { timed::log('/', "{0}\n", name); }
    void close() const { timed::log('\\', "{0}: Total time {1}s\n", name, seconds(millisecondsSince(begin))); }

private:
    const char* name;
    Clock::time_point begin = Clock::now();
};

// True when the marker of the sync folder `root` can be read and names a user other than `user`.
bool markerNamesAnotherUser(const std::string& root, const std::string& user) {
    nlohmann::json marker;
    if (KXSyncPath::readMarker(rv::fs::RVPath(root).makeDirectory(), marker) != KXSyncPath::MarkerRead::Ok)
        return false;
    const auto owner = marker.find(kMarkerUserName);
    return owner != marker.end() && owner->is_string() && !owner->get_ref<const std::string&>().empty() &&
           owner->get_ref<const std::string&>() != user;
}

// The task's state between runs: the first result and every change reach the callback.
struct ConnectivityTask {
    std::function<bool()> probe;
    std::function<void(bool)> callback;
    bool firstRun = true;
    bool lastState = false;

    int operator()(std::chrono::system_clock::time_point) {
        const bool connected = probe();
        if (!firstRun && connected == lastState)
            return KXRuntimeInstance::kConnectivityPeriodMs;
        callback(connected);
        firstRun = false;
        lastState = connected;
        return KXRuntimeInstance::kConnectivityPeriodMs;
    }
};

}  // namespace

// ---- construction -----------------------------------------------------------------------------

KXRuntimeInstance::KXRuntimeInstance(const rv::fs::RVPath& path, rv::RVAutoPtr<KXIContextNotificationListener> listener,
                                     const ModuleLoader& loader)
    : outputCounter(new KXQueueCounter<KXOutputQueue>),
      inputCounter(new KXQueueCounter<KXInputQueue>),
      settingsPath(path),
      settings(path),
      tasks(std::make_unique<rv::threads::RVBackgroundTaskManager>()) {
    contextInstance = new KXContextInstance(settings.getAppWritablePath());
    contextInstance->setNotificationListener(listener);
    contextInstance->outputQueue().listener = outputCounter;
    contextInstance->inputQueue().listener = inputCounter;
    contextInstance->exceptionRelay.handler = [this](std::exception_ptr exception) { relay(std::move(exception)); };
    relayThread.start();
    reachabilityThread.start();
    if (loader)
        loader(*this);
    else
        loadModules(kModulesPath);
}

KXRuntimeInstance::~KXRuntimeInstance() {
    // First nothing new reaches the application's handler, and a handler still running ends (it
    // may pause or stop: the object is still whole).
    closing = true;
    ++reachabilityGeneration;
    relayThread.stop(false);
    relayThread.stop(true);
    reachabilityThread.stop(false);
    reachabilityThread.stop(true);
    try {
        Lock lock(operations);
        stopLocked();
    } catch (const rv::RVException& e) {
        RV_LOG_ERROR("Cannot stop the runtime at its end: {0}\n", e.message());
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot stop the runtime at its end: {0}\n", e.what());
    } catch (...) {
        RV_LOG_ERROR("Cannot stop the runtime at its end: unknown failure\n");
    }
    try {
        if (contextInstance)
            contextInstance->wait();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot wait for the queues at the runtime's end: {0}\n", e.what());
    } catch (...) {
        RV_LOG_ERROR("Cannot wait for the queues at the runtime's end: unknown failure\n");
    }
    // The task manager is joined first: its task calls into this object.
    tasks.reset();
    if (contextInstance)
        contextInstance->exceptionRelay.handler = nullptr;
    if (diffPool)
        diffPool->handler = nullptr;
    diffPool.reset();
    moduleList.clear();
    modulesByName.clear();
    local = nullptr;
    contextInstance = nullptr;
}

void KXRuntimeInstance::loadModules(const std::string&) {
    // The concrete modules come through the loader the application passes; without one the
    // runtime has none, and login fails for want of a server module.
    RV_LOG_ERROR("No sync modules were given to the runtime\n");
}

void KXRuntimeInstance::addModule(rv::RVAutoPtr<KXISyncModule> module) {
    if (!module)
        throw rv::RVNullPointerException("Empty sync module.", 0);
    module->setContext(contextInstance);
    moduleList.push_back(module);
    modulesByName.emplace(module->name(), module);
}

void KXRuntimeInstance::setLocalModule(rv::RVAutoPtr<KXILocalSyncModule> module) {
    if (!module)
        throw rv::RVNullPointerException("Empty local module.", 0);
    module->setContext(contextInstance);
    local = module;
}

rv::RVAutoPtr<KXISyncModule> KXRuntimeInstance::getModuleByName(const std::string& name) const {
    const auto found = modulesByName.find(name);
    return found == modulesByName.end() ? rv::RVAutoPtr<KXISyncModule>() : found->second;
}

KXSettings KXRuntimeInstance::getSettings() const {
    std::lock_guard<std::mutex> guard(settingsMutex);
    return settings;
}

namespace {

// Sets one named value on `settings`; false (logged) for a name it cannot set.
bool applySettingsChange(KXSettings& settings, const KXSettingsChange& change) {
    const std::string* text = std::get_if<std::string>(&change.value);
    const bool* flag = std::get_if<bool>(&change.value);
    if (change.section == KXSettings::kGeneral) {
        if (change.key == "syncPath" && text != nullptr)
            settings.setSyncPath(*text);
        else if (change.key == "mountPoint" && text != nullptr)
            settings.setMountPoint(*text);
        else if (change.key == "language" && text != nullptr)
            settings.setLanguage(*text);
        else if (change.key == "mountDirectory" && flag != nullptr)
            settings.setShouldMountDir(*flag);
        else {
            RV_LOG_ERROR("Setting {0}/{1} cannot be set to this value\n", change.section, change.key);
            return false;
        }
        return true;
    }
    if (change.section == KXSettings::kProduct && change.key == "userPass") {
        if (text == nullptr) {
            RV_LOG_ERROR("Setting {0}/{1} cannot be set to this value\n", change.section, change.key);
            return false;
        }
        settings.setUserPass(*text);
        return true;
    }
    std::visit([&](const auto& value) { settings.setValue(change.section, change.key, value); }, change.value);
    return true;
}

}  // namespace

bool KXRuntimeInstance::changeSettings(const std::vector<KXSettingsChange>& changes) {
    std::lock_guard<std::mutex> guard(settingsMutex);
    // Changed on a copy: the settings in memory change only once the file holds them.
    KXSettings next = settings;
    bool applied = true;
    try {
        for (const KXSettingsChange& change : changes)
            applied = applied && applySettingsChange(next, change);
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot change the settings: {0}\n", e.what());
        applied = false;
    }
    if (!applied || !next.serialize()) {
        RV_LOG_ERROR("The settings were not changed: {0} refused them\n", settingsPath.toString());
        return false;
    }
    settings = std::move(next);
    return true;
}

void KXRuntimeInstance::setReachabilityProbe(ReachabilityProbe newProbe) {
    Lock lock(operations);
    probe = std::move(newProbe);
}

void KXRuntimeInstance::setDiffPoolSetup(DiffPoolSetup setup) {
    Lock lock(operations);
    diffPoolSetup = std::move(setup);
}

bool KXRuntimeInstance::isRunning() const {
    const KXRuntimeState now = state;
    return now == KXRuntimeStateStarting || now == KXRuntimeStateRunning;
}

bool KXRuntimeInstance::isNotRunning() const {
    const KXRuntimeState now = state;
    return now == KXRuntimeStateSuspended || now == KXRuntimeStateStopped;
}

void KXRuntimeInstance::wait() { contextInstance->wait(); }

rv::RVAutoPtr<KXISyncModule> KXRuntimeInstance::firstModule() const {
    if (moduleList.empty())
        throw std::out_of_range("The runtime has no server module.");
    if (!moduleList.front())
        throw rv::RVNullPointerException("Empty sync module.", 0);
    return moduleList.front();
}

rv::RVAutoPtr<KXILocalSyncModule> KXRuntimeInstance::requireLocal() const {
    if (!local)
        throw rv::RVNullPointerException("Empty local module.", 0);
    return local;
}

rv::RVAutoPtr<KXIContextNotificationListener> KXRuntimeInstance::listener() const {
    return contextInstance ? contextInstance->notification() : rv::RVAutoPtr<KXIContextNotificationListener>();
}

void KXRuntimeInstance::relay(std::exception_ptr exception) {
    if (closing)
        return;
    // The future is not kept: the handler reports nothing back.
    static_cast<void>(relayThread.push([this, exception] {
        try {
            exceptionRelay.callHandler(exception);
        } catch (const rv::RVException& e) {
            RV_LOG_ERROR("The exception handler failed: {0}\n", e.message());
        } catch (const std::exception& e) {
            RV_LOG_ERROR("The exception handler failed: {0}\n", e.what());
        }
    }));
}

// ---- connectivity -----------------------------------------------------------------------------

void KXRuntimeInstance::onConnectionStateChanged(bool connected) {
    online = connected;
    RV_LOG_INFO("Network changed {0}\n", connected ? 1 : 0);
    if (auto notification = listener()) {
        notification->network(connected);
        notification->networkChanged(connected);
    }
    if (closing)
        return;
    // The start runs on the reachability thread: this thread holds the task manager's mutex, which
    // login and stop need while they hold the operations' mutex.
    const uint64_t generation = reachabilityGeneration;
    static_cast<void>(reachabilityThread.push([this, generation] {
        try {
            Lock lock(operations);
            // Stopped: only login and move bring the runtime back.
            if (generation != reachabilityGeneration || closing || state == KXRuntimeStateStopped)
                return;
            protectedStartLocked();
        } catch (const rv::RVException& e) {
            RV_LOG_ERROR("Cannot follow the network change: {0}\n", e.message());
        } catch (const std::exception& e) {
            RV_LOG_ERROR("Cannot follow the network change: {0}\n", e.what());
        }
    }));
}

void KXRuntimeInstance::scheduleConnectivityLocked() {
    // Safe under the operations' mutex: the task's callback never waits for it.
    tasks->removeTask(kConnectivityTaskName);
    ConnectivityTask task;
    if (probe) {
        task.probe = probe;
    } else {
        std::string host;
        std::string port;
        KXServerAddress::probeTarget(getSettings().server(), host, port);
        if (host.empty())
            task.probe = [] { return true; };
        else
            task.probe = [host, port] { return rv::net::hasInternetConnection(host, port); };
    }
    task.callback = [this](bool connected) { onConnectionStateChanged(connected); };
    tasks->addTask(kConnectivityTaskName, task, 0);
    tasks->start();
}

// ---- start, pause, stop -----------------------------------------------------------------------

bool KXRuntimeInstance::start() { return protectedStart(); }

bool KXRuntimeInstance::protectedStart() {
    Lock lock(operations);
    return protectedStartLocked();
}

void KXRuntimeInstance::startUnguarded() {
    Lock lock(operations);
    startLocked();
}

void KXRuntimeInstance::pause(bool wait, bool notify) {
    Lock lock(operations);
    pauseLocked(wait, notify);
}

void KXRuntimeInstance::stop() {
    Lock lock(operations);
    stopLocked();
}

bool KXRuntimeInstance::protectedStartLocked() {
    if (!online) {
        pauseLocked(true, false);
        state = KXRuntimeStateOffline;
        return true;
    }
    try {
        startLocked();
        return true;
    } catch (const KXAuthenticationException&) {
        relay(std::current_exception());
    } catch (const KXRuntimeException&) {
        pauseLocked(true, true);
        relay(std::current_exception());
    } catch (const rv::RVException& e) {
        pauseLocked(true, true);
        if (auto notification = listener())
            notification->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                                 rv::RVString::format("Start exception: {0}", e.message()));
    } catch (...) {
        if (auto notification = listener())
            notification->notify(KXIContextNotificationListener::NOTIFY_WARNING, "Start exception!");
    }
    return false;
}

void KXRuntimeInstance::startLocked() {
    if (!loggedIn)
        return;
    // A running engine, or one whose start stopped halfway (a refused login), is not started again:
    // its queues' workers would be started twice. The tray's own setState(2) before start is no
    // start under way.
    const KXRuntimeState now = state;
    if (now == KXRuntimeStateRunning || (now == KXRuntimeStateStarting && engineStarted))
        return;
    if (getSettings().isRuntimePaused()) {
        state = KXRuntimeStateSuspended;
        if (auto notification = listener())
            notification->runtimeSuspended();
        return;
    }
    if (!online) {
        state = KXRuntimeStateOffline;
        if (auto notification = listener())
            notification->network(false);
        return;
    }
    state = KXRuntimeStateStarting;
    const Timer timer("KXRuntimeInstanceStart");
    if (auto notification = listener())
        notification->runtimeStarting();

    engineStarted = true;
    contextInstance->start();

    const rv::RVAutoPtr<KXILocalSyncModule> localSide = requireLocal();
    moduleStep([&] { localSide->start(); }, "Cannot start local module!\n", "Cannot start local module!");

    int64_t modulesMilliseconds = 0;
    for (const rv::RVAutoPtr<KXISyncModule>& module : moduleList) {
        if (!module)
            throw rv::RVNullPointerException("Empty sync module.", 0);
        const std::string name = module->name();
        const auto begin = Clock::now();
        try {
            module->start();
        } catch (const KXAuthenticationException&) {
            RV_LOG_INFO("Cannot authenticate module {0}\n", name);
            throw;
        } catch (const rv::RVException& e) {
            RV_LOG_INFO("Cannot start module {0}\n", name);
            throw KXRuntimeException(rv::RVString::format("Cannot start module {0}", name), e, 0);
        } catch (...) {
            RV_LOG_INFO("Cannot start module {0}\n", name);
            throw KXRuntimeException(rv::RVString::format("Cannot start module {0}", name), 0);
        }
        modulesMilliseconds += millisecondsSince(begin);
    }

    if (!diffPool)
        throw rv::RVNullPointerException("No diff pool before login.", 0);
    diffPool->start(true);

    timed::log('\\', "{0}: Total time {1}s\n", "ModulesStart", seconds(modulesMilliseconds));
    timer.close();
    state = KXRuntimeStateRunning;
    if (auto notification = listener())
        notification->runtimeStarted();
}

void KXRuntimeInstance::pauseLocked(bool wait, bool notify) {
    ++reachabilityGeneration;
    state = KXRuntimeStateSuspending;
    const Timer timer("KXRuntimeInstancePause");
    if (notify)
        if (auto notification = listener())
            notification->runtimeSuspending();
    stopDiffPoolLocked();
    contextInstance->forceStopAndClear();
    engineStarted = false;

    const rv::RVAutoPtr<KXILocalSyncModule> localSide = requireLocal();
    moduleStep([&] { localSide->stop(true); }, "Cannot pause local module!\n", "Cannot stop local module!");
    for (const rv::RVAutoPtr<KXISyncModule>& module : moduleList) {
        if (!module)
            throw rv::RVNullPointerException("Empty sync module.", 0);
        moduleStep([&] { module->stop(wait); },
                   rv::RVString::format("Cannot stop module {0}\n", module->getLocalMountPoint()), "Cannot stop module!");
    }
    timer.close();
    state = KXRuntimeStateSuspended;
    if (notify)
        if (auto notification = listener())
            notification->runtimeSuspended();
}

void KXRuntimeInstance::stopDiffPoolLocked() {
    if (!diffPool)
        return;
    diffPool->stop(true);
    // A pool that stopped itself (a refused login, a missing folder) is not joined by stop.
    diffPool->joinStopped();
}

void KXRuntimeInstance::stopLocked() {
    ++reachabilityGeneration;
    state = KXRuntimeStateStopping;
    const Timer timer("KXRuntimeInstanceStop");
    stopDiffPoolLocked();
    contextInstance->forceStopAndClear();
    engineStarted = false;

    RV_LOG_INFO("Stopping local module\n");
    const rv::RVAutoPtr<KXILocalSyncModule> localSide = requireLocal();
    moduleStep([&] { localSide->stop(true); }, "Cannot stop local module!\n", "Cannot stop local module!");
    RV_LOG_INFO("Stopped local module\n");

    for (const rv::RVAutoPtr<KXISyncModule>& module : moduleList) {
        if (!module)
            throw rv::RVNullPointerException("Empty sync module.", 0);
        const std::string name = module->name();
        RV_LOG_INFO("Stopping module {0}\n", name);
        moduleStep([&] { module->stop(true); }, rv::RVString::format("Cannot stop module {0}\n", name),
                   "Cannot stop module!");
        RV_LOG_INFO("Stopped module {0}\n", name);
    }

    // Joining is safe here: the connectivity task never waits for the operations' mutex.
    RV_LOG_INFO("Stopping task manager\n");
    tasks->stop(true);
    RV_LOG_INFO("Stopped task manager\n");

    const KXSettings current = getSettings();
    if (current.shouldMountDir())
        rv::fs::RVPath::deleteMountPoint("", current.syncPath());
    timer.close();
    // A report that came while the task manager was being stopped queued its start after the first
    // move of the generation.
    ++reachabilityGeneration;
    state = KXRuntimeStateStopped;
}

// ---- login and account operations -------------------------------------------------------------

void KXRuntimeInstance::login(bool) {
    Lock lock(operations);
    const KXSettings current = getSettings();
    const uint32_t settingsState = current.getSettingsState();
    // The shell answers a folder of another user with a reset of the sync state and a second login;
    // it knows that case only by its exception.
    if (settingsState == (KXSettings::kStateSyncFolderUnusable | KXSettings::kStateForeignMarker) &&
        markerNamesAnotherUser(current.syncPath(), current.userName())) {
        RV_LOG_ERROR("Sync dir does not belong to the current user.\n");
        throw KXMismatchUserException(0);
    }
    if (settingsState != 0)
        throw rv::RVInvalidArgumentException(0);
    // The cache folder and the modules change below: a running engine stops first.
    if (engineStarted)
        pauseLocked(true, false);
    initSyncPathLocked(current);
    contextInstance->setCacheDir(cachePath);
    requireLocal()->setRootDirectory(rv::fs::RVPath(current.syncPath()).makeDirectory());
    for (const auto& [name, module] : modulesByName) {
        if (!module)
            throw rv::RVNullPointerException("Empty sync module.", 0);
        const KXSettingsSection section = current.getSection(name);
        module->init(section);
    }
    if (current.shouldMountDir())
        rv::fs::RVPath::createMountPoint(current.mountPoint(), current.syncPath(), true);
    else
        rv::fs::RVPath::deleteMountPoint("", current.syncPath());

    const rv::RVAutoPtr<KXISyncModule> server = firstModule();
    stopDiffPoolLocked();
    diffPool.reset();
    diffPool = std::make_unique<KXDiffPool>(server, requireLocal(), contextInstance);
    diffPool->handler = [this](std::exception_ptr exception) { relay(std::move(exception)); };
    installMarkerCheckLocked(current);
    if (diffPoolSetup)
        diffPoolSetup(*diffPool);

    state = KXRuntimeStateSuspended;
    if (auto notification = listener())
        notification->runtimeSuspended();
    scheduleConnectivityLocked();
    loggedIn = true;
}

void KXRuntimeInstance::installMarkerCheckLocked(const KXSettings& current) {
    const rv::fs::RVPath root = rv::fs::RVPath(current.syncPath()).makeDirectory();
    const std::string user = current.userName();
    if (diffPool)
        diffPool->setMarkerCheck(KXSyncPath::markerCheck(root, user, contextInstance));
    contextInstance->setSyncFolderCheck([root, user](const KXContextInstance& context) {
        return KXSyncPath::bindsToJournal(root, user, context);
    });
}

bool KXRuntimeInstance::initSyncPath() {
    Lock lock(operations);
    return initSyncPathLocked(getSettings());
}

bool KXRuntimeInstance::initSyncPathLocked(const KXSettings& current) {
    const std::string user = current.userName();
    marker = std::make_unique<KXSyncPath>(rv::fs::RVPath(current.syncPath()).makeDirectory(), current.cacheDir());
    KXFileStorage& journal = *contextInstance->files();
    const std::string uuid = journal.metadata().get(kJournalUuidName, "");

    const bool existed = marker->state() == 0;
    if (existed)
        marker->loadMetadata();
    // A marker that cannot be opened, or names no user, answers kMissing like one that is not there.
    const int verdict = marker->validate(user, uuid);
    if (verdict == KXSyncPath::kOtherUser) {
        RV_LOG_ERROR("Sync dir does not belong to the current user.\n");
        throw KXMismatchUserException(0);
    }
    const bool otherJournal = verdict == KXSyncPath::kMissing || verdict == KXSyncPath::kOtherUuid ||
                              (verdict == KXSyncPath::kNoUuid && !uuid.empty());
    // A folder that is not the journal's (emptied, unmounted, replaced) would read as every file
    // deleted locally, and the server's copies would go.
    if (otherJournal && !journal.isEmpty()) {
        RV_LOG_ERROR("Sync dir does not belong to the current sync journal.\n");
        throw KXMismatchUUIDException(0);
    }

    // A cache folder or marker that cannot be made is logged there; the login goes on, and the diff
    // thread's marker check stops the passes until the folder is bound.
    static_cast<void>(marker->initialize(user, uuid));
    if (otherJournal && existed) {
        // An empty journal pairs by content; from now on the folder is this journal's.
        marker->updateMetadata("user", user);
        marker->updateMetadata(kJournalUuidName, uuid);
        if (!marker->commit())
            RV_LOG_ERROR("Cannot write the sync folder marker in {0}\n", current.syncPath());
    }
    cachePath = marker->cachePath();
    syncFolderLock = marker->lockFile();
    // No effect on this platform; the result tells nothing.
    static_cast<void>(syncFolderLock.lock());
    return true;
}

void KXRuntimeInstance::logout() {
    Lock lock(operations);
    stopDiffPoolLocked();
    contextInstance->forceStopAndClear();
    engineStarted = false;
    {
        std::lock_guard<std::mutex> guard(settingsMutex);
        if (!settings.clearAllData())
            RV_LOG_ERROR("Cannot clear the settings file {0}\n", settingsPath.toString());
    }
    clearStateLocked();
    if (auto notification = listener())
        notification->reboot();
}

void KXRuntimeInstance::resetAccountAndReload(bool reboot) {
    Lock lock(operations);
    stopDiffPoolLocked();
    contextInstance->forceStopAndClear();
    engineStarted = false;
    if (!changeSettings({{KXSettings::kProduct, "userPass", std::string()}}))
        RV_LOG_ERROR("Cannot store the settings after the account reset\n");
    if (reboot)
        if (auto notification = listener())
            notification->reboot();
}

void KXRuntimeInstance::clearState() noexcept {
    try {
        Lock lock(operations);
        clearStateLocked();
    } catch (const std::system_error& e) {
        RV_LOG_ERROR("Cannot clear the account state: {0}\n", e.what());
    }
}

namespace {

bool tableExists(rv::db::RVDBSession& session, const std::string& name) {
    int present = 0;
    session << "select count(*) from sqlite_master where type = 'table' and name = " << rv::db::use(name)
            << rv::RVSharedPtr<rv::db::RVDBAbstractExtraction>(new rv::db::RVDBExtraction<int>(present))
            << rv::db::now;
    return present != 0;
}

}  // namespace

void KXRuntimeInstance::clearStateLocked() noexcept {
    try {
        resetSyncStateLocked();
        const std::string database = settingsPath.dirPath().toString() + kMetadataDatabase;
        rv::db::RVDBSession session(kSqliteConnector, database, 0);
        // Each table is made by the part that first uses it, so any of them may not exist yet; a
        // missing one must not leave the others (the previous account's ignore list) in place.
        if (tableExists(session, "roots_mapping"))
            session << "delete from roots_mapping" << rv::db::now;
        if (tableExists(session, "path_ignore"))
            session << "delete from path_ignore" << rv::db::now;
        if (tableExists(session, "kx_cache"))
            session << "delete from kx_cache" << rv::db::now;
    } catch (const rv::RVException& e) {
        RV_LOG_ERROR("Cannot clear the account state: {0}\n", e.message());
        RV_LOG_ERROR("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot clear the account state: {0}\n", e.what());
        RV_LOG_ERROR("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
    } catch (...) {
        RV_LOG_ERROR("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
    }
}

void KXRuntimeInstance::resetSyncState() {
    Lock lock(operations);
    resetSyncStateLocked();
}

void KXRuntimeInstance::quiesceLocked() {
    if (engineStarted) {
        pauseLocked(true, true);
        return;
    }
    stopDiffPoolLocked();
    contextInstance->forceStopAndClear();
}

void KXRuntimeInstance::resetSyncStateLocked() {
    // The journal's own connection would wait for a transaction of the diff thread or a worker.
    quiesceLocked();
    const KXSettings current = getSettings();
    KXFileStorage& journal = *contextInstance->files();
    journal.deleteAll();
    const std::string uuid = journal.metadata().get(kJournalUuidName, "");
    if (!marker) {
        // Before any login (the start-up offers the reset for a folder of another user).
        marker = std::make_unique<KXSyncPath>(rv::fs::RVPath(current.syncPath()).makeDirectory(),
                                              current.cacheDir());
        if (marker->state() == 0) {
            try {
                marker->loadMetadata();
            } catch (const rv::RVException& e) {
                // Rewritten whole below.
                RV_LOG_ERROR("Cannot read the sync folder marker, writing a new one: {0}\n", e.message());
            }
        }
    }
    if (marker->state() != 0)
        return;
    // The user agreed to the reset, so the folder is this account's from now on; without the user
    // the next login would fail as before.
    marker->updateMetadata("user", current.userName());
    marker->updateMetadata(kJournalUuidName, uuid);
    if (!marker->commit())
        throw KXRuntimeException("Cannot write the sync folder marker.", 0);
}

int32_t KXRuntimeInstance::reloadSettings(bool notifyModules) {
    Lock lock(operations);
    KXSettings current;
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> guard(settingsMutex);
        result = static_cast<int32_t>(settings.deserialize());
        current = settings;
    }
    if (result != 0 || !notifyModules)
        return result;
    for (const auto& [name, module] : modulesByName) {
        if (!module)
            throw rv::RVNullPointerException("Empty sync module.", 0);
        const KXSettingsSection section = current.getSection(name);
        module->onSettingsChanged(section);
    }
    return result;
}

// ---- sync-folder move --------------------------------------------------------------------------

namespace {

namespace stdfs = std::filesystem;

// What the copy made, so that only that is deleted at the old place and, on failure, at the new.
struct CopiedEntry {
    std::string relative;
    stdfs::file_type type = stdfs::file_type::none;
    uintmax_t size = 0;
    stdfs::file_time_type modified;
};

std::string withoutSlash(std::string text) {
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool entryExists(const std::string& path) {
    std::error_code error;
    return stdfs::symlink_status(withoutSlash(path), error).type() != stdfs::file_type::not_found && !error;
}

rv::RVInvalidArgumentException moveFailure(const std::string& text) { return rv::RVInvalidArgumentException(text, 0); }

// Copies every entry below `from` to `to` (which exists), parents first, recording each.
void copyTree(const std::string& from, const std::string& to, std::vector<CopiedEntry>& made) {
    rv::fs::RVRecursiveDirectoryIterator it{rv::fs::RVPath(from)};
    const rv::fs::RVRecursiveDirectoryIterator end;
    for (; it != end; it.next()) {
        const std::string source = withoutSlash(it->path());
        if (source.size() <= from.size() || source.compare(0, from.size(), from) != 0)
            throw moveFailure("Move dir failed");
        CopiedEntry entry;
        entry.relative = source.substr(from.size());
        const std::string target = to + entry.relative;
        std::error_code error;
        const stdfs::file_status status = stdfs::symlink_status(source, error);
        entry.type = status.type();
        if (!error && entry.type == stdfs::file_type::directory) {
            if (!rv::fs::RVFile(target).mkdir())
                throw moveFailure("Create dir failed");
            made.push_back(entry);
            continue;
        }
        if (!error && entry.type == stdfs::file_type::symlink) {
            // The link itself: its target may lie outside the sync folder.
            stdfs::copy_symlink(source, target, error);
            if (error)
                throw moveFailure("Move dir failed");
            made.push_back(entry);
            continue;
        }
        if (error || entry.type != stdfs::file_type::regular)
            throw moveFailure("Move dir failed");
        entry.size = stdfs::file_size(source, error);
        if (!error)
            entry.modified = stdfs::last_write_time(source, error);
        if (error || !rv::fs::RVPath::copy(rv::fs::RVPath(source), rv::fs::RVPath(target)))
            throw moveFailure("Move dir failed");
        made.push_back(entry);
        // The journal knows the files by their times: a copy with a new time would read as changed.
        stdfs::last_write_time(target, entry.modified, error);
        if (error)
            throw moveFailure("Move dir failed");
    }
}

// The entry is still what the copy read: nothing changed it since.
bool unchanged(const std::string& path, const CopiedEntry& entry) {
    std::error_code error;
    const stdfs::file_status status = stdfs::symlink_status(path, error);
    if (error || status.type() != entry.type)
        return false;
    if (entry.type != stdfs::file_type::regular)
        return true;
    const uintmax_t size = stdfs::file_size(path, error);
    if (error || size != entry.size)
        return false;
    const stdfs::file_time_type modified = stdfs::last_write_time(path, error);
    return !error && modified == entry.modified;
}

// Deletes below `root` what the copy made, children before parents, a folder only when empty, and
// `root` itself when it is empty then. True when `root` is gone.
bool removeCopied(const std::string& root, const std::vector<CopiedEntry>& made, bool checkUnchanged) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        const std::string path = root + it->relative;
        std::error_code error;
        if (it->type != stdfs::file_type::directory && checkUnchanged && !unchanged(path, *it)) {
            RV_LOG_INFO("Kept {0}: it changed after the copy\n", path);
            continue;
        }
        if (!stdfs::remove(path, error) || error) {
            if (entryExists(path))
                RV_LOG_INFO("Cannot delete {0}: {1}\n", path, error.message());
        }
    }
    std::error_code error;
    static_cast<void>(stdfs::remove(withoutSlash(root), error));
    return !entryExists(root);
}

}  // namespace

void KXRuntimeInstance::move(const rv::fs::RVPath& path) {
    Lock lock(operations);
    moveLocked(path);
}

void KXRuntimeInstance::moveLocked(const rv::fs::RVPath& path) {
    rv::fs::RVPath destPath(path);
    destPath.makeDirectory();
    const std::string dest = destPath.toString();
    if (entryExists(dest))
        throw moveFailure(rv::RVString::format("Destination path '{0}' exists", dest));
    const KXSettings before = getSettings();
    const std::string old = rv::fs::RVPath(before.syncPath()).makeDirectory().toString();
    // A folder moved into itself would copy without end, and then be deleted with its copy.
    if (dest.compare(0, old.size(), old) == 0 || !rv::fs::RVFile(old).directoryExists())
        throw moveFailure(rv::RVString::format("Cannot move '{0}' to '{1}'", old, dest));

    stopLocked();
    static_cast<void>(syncFolderLock.unlock());

    rv::fs::RVPath destParent(destPath);
    destParent.makeParent();
    bool renamed = false;
    bool copiedAll = false;
    std::vector<CopiedEntry> made;
    try {
        if (rv::fs::RVPath(old).onSameDevice(destParent)) {
            if (!rv::fs::RVPath::move(rv::fs::RVPath(old), destPath))
                throw moveFailure(rv::RVString::format("Cannot move '{0}' to '{1}'", old, dest));
            renamed = true;
        } else {
            if (!rv::fs::RVFile(destPath).mkdir())
                throw moveFailure(rv::RVString::format("Destination path '{0}' is not writable", dest));
            copiedAll = true;  // dest is ours from here on, even half filled
            copyTree(old, dest, made);
        }
        KXSettings moved = before;
        moved.setSyncPath(dest);
        try {
            initSyncPathLocked(moved);
        } catch (const rv::RVException& e) {
            throw KXRuntimeException("Cannot initialize sync path.", e, 0);
        }
        contextInstance->setCacheDir(cachePath);
        requireLocal()->setRootDirectory(destPath);
        installMarkerCheckLocked(moved);
        // The settings name the new place only from here on, in memory and in the file at once.
        if (!changeSettings({{KXSettings::kGeneral, "syncPath", dest}}))
            throw KXRuntimeException("Cannot store settings.", 0);
    } catch (...) {
        // Back to the old folder, which is whole: the settings file still names it.
        if (renamed && !rv::fs::RVPath::move(destPath, rv::fs::RVPath(old)))
            RV_LOG_ERROR("Cannot move '{0}' back to '{1}'\n", dest, old);
        if (copiedAll && !removeCopied(dest, made, false))
            RV_LOG_ERROR("Cannot delete the partial copy at {0}\n", dest);
        try {
            const KXSettings current = getSettings();
            initSyncPathLocked(current);
            contextInstance->setCacheDir(cachePath);
            requireLocal()->setRootDirectory(rv::fs::RVPath(old));
            installMarkerCheckLocked(current);
            scheduleConnectivityLocked();
            static_cast<void>(protectedStartLocked());
        } catch (const std::exception& e) {
            RV_LOG_ERROR("Cannot bind the sync folder {0} again: {1}\n", old, e.what());
        }
        throw;
    }

    const KXSettings current = getSettings();
    if (current.shouldMountDir())
        rv::fs::RVPath::createMountPoint(current.mountPoint(), current.syncPath(), true);
    else
        rv::fs::RVPath::deleteMountPoint("", current.syncPath());
    // Reachability reports must go on at the new place.
    scheduleConnectivityLocked();
    const bool started = protectedStartLocked();

    if (renamed) {
        // After a rename nothing at the old place is ours.
        if (entryExists(old))
            if (auto notification = listener())
                notification->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                                     rv::RVString::format("The old sync folder {0} was left in place.", old));
        return;
    }
    if (!started)
        return;
    if (!removeCopied(old, made, true)) {
        if (auto notification = listener())
            notification->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                                 rv::RVString::format("The old sync folder {0} was left in place.", old));
        throw moveFailure("Delete old sync root failed.");
    }
}

}  // namespace kx
