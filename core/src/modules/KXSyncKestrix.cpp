/*
 * Connects the sync to an account on a WebDAV server: it logs in, lists folders, opens downloads
 * and passes on change notifications. A context must be set first; init then discovers the
 * account's root and builds the clients, executor, mapping and listeners, start loads the folder
 * tree and sets the threads going, and stop halts them but keeps the parts. Parts that other
 * threads ask for are swapped and copied under partsMutex, while stopping and server requests
 * happen outside it. Listings join the account's own folders with those other users share, using a
 * table that is read again when stale or old.
 */
#include "core/src/modules/KXSyncKestrix.h"

#include <algorithm>
#include <utility>

#include "core/src/modules/KXRootMapper.h"
#include "core/src/modules/KXSyncKestrixDirectoryList.h"
#include "core/src/modules/KXSyncKestrixDownloadStream.h"
#include "core/src/modules/KXSyncKestrixWatcherListener.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "corelib/net/RVInternetConnection.h"
#include "webdav/KXNotificationClientConnectionEventListener.h"
#include "webdav/KXServerAddress.h"
#include "webdav/KXSyncKestrixACLManager.h"
#include "webdav/KXSyncKestrixAutoconfig.h"

namespace kx::module {

namespace {

using rv::fs::RVPath;

constexpr char kSettingsServer[] = "server";
constexpr char kSettingsUserName[] = "userName";
constexpr char kSettingsUserPass[] = "userPass";
constexpr char kSettingsUuid[] = "uuid";
constexpr char kSettingsSyncMode[] = "syncMode";

constexpr char kUploadAgent[] = "KestrixBrindle-{1}-upload{0}";
constexpr char kDownloadAgent[] = "KestrixBrindle-{1}-download{0}";
constexpr char kListingAgent[] = "KestrixBrindle-{1}-listing{0}";
constexpr char kAclAgent[] = "KestrixBrindle-{1}-acl{0}";
constexpr char kThrowAwayAgent[] = "KestrixBrindle-{1}-tmp{0}";

// Every user's collection lies directly in it, named after the user; the principal is asked there.
constexpr char kAllUsersRoot[] = "/webdav/";
constexpr char kPrincipalsFolder[] = "users/";  // below kAllUsersRoot
constexpr char kDavNamespace[] = "DAV:";
constexpr char kPrincipalProperty[] = "current-user-principal";
constexpr char kCalDavNamespace[] = "urn:ietf:params:xml:ns:caldav";
constexpr char kHomeSetProperty[] = "calendar-home-set";

// What local listings and watchers pass for the directory itself.
constexpr char kSelfOwnerName[] = "__self__";

// The numbers are the values the settings carry under "syncMode", so renumbering changes what
// existing settings mean.
enum SyncMode : int64_t { kOwnFolders = 0, kAllFolders = 1, kCustomSelection = 2 };

// A missing key throws, so a login cannot go on with an empty server, name or password.
std::string settingsText(const KXSettingsSection& settings, const char* key) {
    const auto found = settings.find(key);
    if (found == settings.end())
        throw rv::RVInvalidArgumentException(rv::RVString::format("Settings have no {0}", key), 0);
    return rv::RVRefAnyCast<std::string>(found->second);
}

// Addresses name the same account whatever their letter case.
bool isSameAccount(const std::string& name, const std::string& userName) {
    return rv::RVString::toUpper(name) == rv::RVString::toUpper(userName);
}

// The account's name in the principal's path ("/webdav/users/<name>/"): the server's own spelling
// of the login, which its access lists use. Taken only when it is the typed login in another letter
// case; otherwise the typed login stays, and the log says why.
std::string accountNameOf(const std::string& principal, const std::string& typed) {
    // For "/webdav/users/Anna/" and the typed "anna", cutting the 14-character prefix and the last
    // slash leaves "Anna", which matches apart from case and is returned.
    const std::string prefix = std::string(kAllUsersRoot) + kPrincipalsFolder;
    std::string name;
    if (principal.compare(0, prefix.size(), prefix) == 0)
        name = principal.substr(prefix.size());
    if (!name.empty() && name.back() == '/')
        name.pop_back();
    // A principal outside the prefix left the name empty, so for a login that is not empty it ends
    // here too.
    if (!isSameAccount(name, typed)) {
        RV_LOG_ERROR("The principal {0} does not name {1}: access lists are read for the login as typed\n",
                     principal, typed);
        return typed;
    }
    return name;
}

// The process's account API client; the user interface reads it while a login may replace it.
std::mutex apiMutex;
KXSyncKestrix::AccountApi apiSlot;  // guarded by apiMutex

}  // namespace

// Makes the shared-folder table stale before the remote change listener marks a folder that was
// just shared (or taken away), so the listing that follows reads it under the right root.
class KXSyncKestrix::ShareAwareListener : public KXNotificationClientListener {
public:
    ShareAwareListener(KXSyncKestrix& module, rv::RVAutoPtr<KXNotificationClientListener> inner)
        : module(module), inner(std::move(inner)) {}

    void onDirectoryCreated(const std::string& owner, const std::string& id) override {
        inner->onDirectoryCreated(owner, id);
    }
    void onSharedDirectoryCreated(const std::string& owner, const std::string& id) override {
        module.markShareTableStale();
        inner->onSharedDirectoryCreated(owner, id);
    }
    void onDirectoryRenamed(const std::string& owner, const std::string& id, const std::string& parent) override {
        inner->onDirectoryRenamed(owner, id, parent);
    }
    // A share taken away arrives as a deleted folder of its owner.
    void onDirectoryDeleted(const std::string& owner, const std::string& id) override {
        module.markShareTableStale();
        inner->onDirectoryDeleted(owner, id);
    }
    void onFileCreated(const std::string& owner, const std::string& item, const std::string& folder) override {
        inner->onFileCreated(owner, item, folder);
    }
    void onFileModified(const std::string& owner, const std::string& item, const std::string& folder) override {
        inner->onFileModified(owner, item, folder);
    }
    void onFileDeleted(const std::string& owner, const std::string& item, const std::string& folder) override {
        inner->onFileDeleted(owner, item, folder);
    }

private:
    // A plain reference: the module must stop the notification client before it goes, which its
    // destructor does through retireParts.
    KXSyncKestrix& module;
    rv::RVAutoPtr<KXNotificationClientListener> inner;
};

// The server sends nothing again that changed while the connection was down: every subscription
// after the first of a client asks for a full diff.
class KXSyncKestrix::SubscriptionListener : public KXNotificationClientConnectionEventListener {
public:
    explicit SubscriptionListener(KXContextInstance* context) : context(context) {}

    void onOpened() override {}
    void onError() override {}
    void onSuccess(const std::string&) override {}
    void onFailure(const std::string&) override {}
    void onSubscribe(const std::string&) override {
        // The first call sees 0 and returns; the second sees 1 and asks for the diff. init makes a
        // new listener for each client, so a new login starts again at 0.
        if (subscriptions++ == 0)
            return;
        RV_LOG_INFO("Notifications subscribed again: changes made meanwhile are looked for in full\n");
        context->requestFullDiff();
    }
    void onClosed() override {}

private:
    KXContextInstance* context;  // outlives the notification client; not counted, as the listener's
    int subscriptions = 0;       // on the notification thread only
};

KXSyncKestrix::KXSyncKestrix() = default;

// The notification client and the access list manager call back into this module, so they are
// stopped before any member goes.
KXSyncKestrix::~KXSyncKestrix() {
    retireParts();
    if (ownApi) {
        // Stopped before apiMutex is taken, so callers of api() do not wait for the shutdown.
        ownApi->stop(true);
        std::lock_guard<std::mutex> lock(apiMutex);
        // Another instance may have put its own client into the slot since; that one has to stay.
        if (apiSlot.get() == ownApi.get())
            apiSlot = AccountApi();
    }
    ownApi = AccountApi();
    context = nullptr;
}

// ---- account API slot ---------------------------------------------------------------------------

KXSyncKestrix::AccountApi KXSyncKestrix::api() {
    // The caller gets its own handle, so a login that replaces the slot does not take the client
    // away from a call in progress.
    std::lock_guard<std::mutex> lock(apiMutex);
    if (!apiSlot)
        throw rv::RVNullPointerException("WSAPI is null.", 0);
    return apiSlot;
}

// "name@domain" splits into two parts and gives "domain"; a name without "@" or with several gives
// "".
std::string KXSyncKestrix::domainOf(const std::string& userName) {
    std::vector<std::string> parts;
    rv::RVString::split(userName, "@", [&parts](const std::string& part) { parts.push_back(part); });
    return parts.size() == 2 ? parts[1] : std::string();
}

// ---- context and parts --------------------------------------------------------------------------

void KXSyncKestrix::setContext(rv::RVAutoPtr<KXContextInstance> newContext) { context = std::move(newContext); }

KXContextInstance& KXSyncKestrix::requireContext() const {
    if (!context)
        throw rv::RVNullPointerException("Context not set, call setContext(...) first.", 0);
    return *context;
}

// Hands out a counted copy: retireParts may take the executor out while the caller still works
// with it.
rv::RVAutoPtr<KXCommandsProcessor> KXSyncKestrix::executor() const {
    std::lock_guard<std::mutex> lock(partsMutex);
    return commands;
}

rv::RVAutoPtr<KXCommandsProcessor> KXSyncKestrix::requireExecutor() const {
    rv::RVAutoPtr<KXCommandsProcessor> held = executor();
    if (!held)
        throw rv::RVNullPointerException("The server module has no executor: no login succeeded", 0);
    return held;
}

rv::RVAutoPtr<cmd::KXICommandVisitor> KXSyncKestrix::getCommandsProcessor() { return executor(); }

std::shared_ptr<KXIRootMapper> KXSyncKestrix::getRootMapping() {
    std::lock_guard<std::mutex> lock(partsMutex);
    return rootMapper;
}

std::shared_ptr<KXIACLManager> KXSyncKestrix::aclManagerForTesting() const {
    std::lock_guard<std::mutex> lock(partsMutex);
    return aclManager;
}

// The account API is looked up at each call and not captured, so the manager follows a new login.
// Callers may hold partsMutex here, so neither this method nor the manager's construction may run
// the path resolver, which takes that mutex.
std::shared_ptr<KXIACLManager> KXSyncKestrix::newAclManager() {
    // A folder of another user's share is asked at that user's collection, not below the account root.
    return std::make_shared<KXSyncKestrixACLManager>(aclClient, [] { return api(); }, [this](const std::string& path) {
        // The leading slashes go so that the path counts as relative to the sync folder:
        // "/ben/Docs" becomes "ben/Docs" and then "ben/Docs/".
        std::string relative = path;
        while (!relative.empty() && relative.front() == '/')
            relative.erase(0, 1);
        RVPath folder(relative);
        folder.makeDirectory();
        return requireExecutor()->resolveSharePath(folder).toString(RVPath::STYLE_UNIX);
    });
}

std::shared_ptr<KXIACLManager> KXSyncKestrix::createAclManager() {
    std::shared_ptr<KXIACLManager> manager;
    bool created = false;
    {
        // The check and the creation share one lock, so two callers at the same moment get the
        // same manager.
        std::lock_guard<std::mutex> lock(partsMutex);
        if (!aclManager) {
            aclManager = newAclManager();
            created = true;
        }
        manager = aclManager;
    }
    // Started after the lock is released, because a running manager resolves paths through
    // executor(), which takes partsMutex. A manager that init made is returned as it is and waits
    // for start().
    if (created)
        manager->start();
    return manager;
}

// Takes down what the last login built, and does nothing harmful when there was none. The account
// API client is not included: init and the destructor stop it themselves.
void KXSyncKestrix::retireParts() {
    // Each is stopped and joined before anything it uses is replaced.
    if (notificationClient)
        notificationClient->stop(true);
    // Goes first, since its listener uses the executor, the mapping and the change database
    // released further down.
    notificationClient.reset();
    std::shared_ptr<KXIACLManager> manager;
    rv::RVAutoPtr<KXCommandsProcessor> oldCommands;
    {
        // The parts are only moved out under the lock. Stopping the manager with it held could
        // deadlock, as its thread may be waiting for the same mutex in executor().
        std::lock_guard<std::mutex> lock(partsMutex);
        manager = std::move(aclManager);
        oldCommands = std::move(commands);
        rootMapper.reset();
    }
    // Whoever still holds the manager holds a stopped one: its client goes with this module.
    if (manager)
        manager->stop(true);
    // Removed from the output queue before a new login registers its own executor for the same
    // mount point.
    if (oldCommands && context)
        static_cast<void>(context->outputQueue().unregisterVisitor(getLocalMountPoint(), oldCommands.get()));
    changes = nullptr;
    // The table belonged to the executor just retired, so the next listing has to read it again.
    shareTableStale = true;
}

// ---- login --------------------------------------------------------------------------------------

bool KXSyncKestrix::initLocalPath(const std::string& server, bool plainHttp, const std::string& userName,
                                  const std::string& password) {
    // The typed name stands until discovery succeeds, so a login that fails halfway does not keep
    // the name of an earlier account.
    accountName = userName;
    KXWebdavClient discovery;
    if (!discovery.init(server, userName, password, plainHttp))
        return false;
    discovery.setUserAgent(kThrowAwayAgent);

    // The map is question and answer in one: the key names the property, and propfind fills the
    // empty inner map with values by path. The root therefore goes from "/webdav/" to the
    // principal, such as "/webdav/users/anna/", and from there to the home, such as
    // "/webdav/anna/".
    KXWebdavClient::PropertyMap principal{{{kDavNamespace, kPrincipalProperty}, {}}};
    discovery.propfind(kAllUsersRoot, principal);
    const auto& principals = principal[{kDavNamespace, kPrincipalProperty}];
    // The answer is looked up under the very path that was asked; an entry for another path or an
    // empty value fails the login.
    const auto principalPath = principals.find(kAllUsersRoot);
    if (principalPath == principals.end() || principalPath->second.empty()) {
        RV_LOG_ERROR("The server names no principal for {0}\n", userName);
        return false;
    }

    // The principal's calendar home is what this module uses as the root of the account's files.
    KXWebdavClient::PropertyMap home{{{kCalDavNamespace, kHomeSetProperty}, {}}};
    discovery.propfind(principalPath->second, home);
    const auto& homes = home[{kCalDavNamespace, kHomeSetProperty}];
    const auto homePath = homes.find(principalPath->second);
    if (homePath == homes.end() || homePath->second.empty()) {
        RV_LOG_ERROR("The server names no home collection for {0}\n", principalPath->second);
        return false;
    }
    // The directory form matters for later ancestor checks and relative paths, which would
    // otherwise take the last part for a file name.
    RVPath root(homePath->second);
    root.makeDirectory();
    rootDirectory = root;
    // Set only after both answers were good, together with the root.
    accountName = accountNameOf(principalPath->second, userName);
    return true;
}

// Builds everything anew for each login, in an order where each part finds what it needs. On
// failure it returns false or throws, and the parts of the earlier login are gone by then, so
// executor() stays null until a login gets far enough.
bool KXSyncKestrix::init(const KXSettingsSection& section) {
    // Asked before anything is retired, so a call without a context throws and changes nothing.
    KXContextInstance& current = requireContext();
    retireParts();

    const std::string server = settingsText(section, kSettingsServer);
    const std::string userName = settingsText(section, kSettingsUserName);
    const std::string uuid = settingsText(section, kSettingsUuid);
    // The settings hold the password encrypted; only the decrypted text is passed to the clients.
    const std::string password =
        rv::crypto::decryptString(settingsText(section, kSettingsUserPass), rv::crypto::RVPassPhrase::get());
    const std::string domain = domainOf(userName);
    // A provisional root made from the typed name; successful discovery replaces it with the one
    // the server gives.
    rootDirectory = RVPath(std::string(kAllUsersRoot) + userName + "/");

    KXServerAddress address;
    if (!KXServerAddress::parse(server, address))
        return false;
    // Only an address the user typed with "http://" lets the login go without TLS.
    const bool plainHttp = address.isPlainHttp();
    if (!initLocalPath(server, plainHttp, userName, password))
        return false;

    // Each role has a client of its own, so their requests carry different agents and the upload
    // and download speeds can be read apart.
    const std::pair<KXWebdavClient*, const char*> roles[] = {
        {&downloadClient, kDownloadAgent}, {&uploadClient, kUploadAgent},
        {&listingClient, kListingAgent}, {&aclClient, kAclAgent}};
    for (const auto& [client, agent] : roles) {
        if (!client->init(server, userName, password, plainHttp))
            return false;
        // The login itself uses the typed name, while the account name set here is the server's
        // spelling. The root path must be set before the mapping copies the listing client,
        // because the mapping reads it from its copy.
        client->setInstanceUUID(uuid);
        client->setAccountName(accountName);
        client->setRootPath(rootDirectory.toString(RVPath::STYLE_UNIX));
        client->setUserAgent(agent);
    }

    // Both the notification client and the account API connect to this one address.
    const std::string url = address.websocketUrl();
    KXNotificationClient::Options notificationOptions;
    notificationOptions.socket = socketOptions;
    notificationOptions.userChosePlainHttp = plainHttp;
    notificationClient = std::make_shared<KXNotificationClient>(url, userName, domain, password, notificationOptions);
    rv::RVAutoPtr<KXNotificationClientConnectionEventListener> subscriptions(new SubscriptionListener(&current));
    notificationClient->setConnectionEventListener(subscriptions);

    // The same database path goes to the account API and, further down, to the folder-id mapping.
    RVPath metadata(current.getWritablePath());
    metadata.makeDirectory();
    metadata.setFileName(KXContextInstance::kIgnoreListFileName);
    KXSyncKestrixWSAPI::Options apiOptions;
    apiOptions.queue.socket = socketOptions;
    apiOptions.queue.userChosePlainHttp = plainHttp;
    // The old client is stopped before the new one is made, so two of them do not work on the same
    // database file.
    if (ownApi)
        ownApi->stop(true);
    ownApi = AccountApi(new KXSyncKestrixWSAPI(metadata.toString(), url, userName, password, apiOptions));
    {
        // Published before it is started, so api() already returns the new client while that one
        // starts up.
        std::lock_guard<std::mutex> lock(apiMutex);
        apiSlot = ownApi;
    }
    // The account's own server, as the runtime probes it: an account whose server is reachable
    // starts its account API at once, whether or not the internet is.
    if (rv::net::hasInternetConnection(address.host, std::to_string(address.port))) {
        RV_LOG_INFO("Starting WS API Manager.\n");
        ownApi->start();
    }

    {
        std::lock_guard<std::mutex> lock(partsMutex);
        aclManager = newAclManager();  // started with the module
    }

    // Needs the discovered root and the initialised upload client, so it cannot be made any
    // earlier.
    rv::RVAutoPtr<KXCommandsProcessor> newCommands(new KXCommandsProcessor(uploadClient, rootDirectory));
    // Set before the executor is registered, since the queue may hand it a command from then on.
    newCommands->setContext(context);
    {
        std::lock_guard<std::mutex> lock(partsMutex);
        commands = newCommands;
    }
    // retireParts took out the earlier executor, so this one is the queue's.
    current.outputQueue().registerVisitor(getLocalMountPoint(), rv::RVAutoPtr<cmd::KXICommandVisitor>(newCommands));

    // Made before the listener below, which is given this same object.
    changes = new KXDiffDatabase(*current.files());
    // The mapping copies the client and names its requests in the User-Agent itself.
    std::shared_ptr<KXIRootMapper> mapper = std::make_shared<KXRootMapper>(metadata, listingClient);
    {
        std::lock_guard<std::mutex> lock(partsMutex);
        rootMapper = mapper;
    }
    rv::RVAutoPtr<KXNotificationClientListener> listener(new ShareAwareListener(
        *this, rv::RVAutoPtr<KXNotificationClientListener>(
                   new sync::kestrix::KXSyncKestrixWatcherListener(this, changes, context))));
    // Attached while the client is still idle; start() runs it later, so no notification finds it
    // without a listener.
    notificationClient->setListener(listener);

    // Reads the shared folders for the settings given.
    return onSettingsChanged(section);
}

bool KXSyncKestrix::onSettingsChanged(const KXSettingsSection& section) {
    // A caller may pass the module's own stored settings, in which case there is nothing to copy.
    if (&section != &settings) {
        std::lock_guard<std::mutex> lock(partsMutex);
        settings = section;
    }
    // Copied into the filter below, which stays in the blacklist after this call has returned.
    const std::string userName = settingsText(section, kSettingsUserName);
    const auto mode = section.find(kSettingsSyncMode);
    // Settings without a mode count as own folders only.
    const int64_t syncMode = mode == section.end() ? kOwnFolders : rv::RVRefAnyCast<int64_t>(mode->second);

    std::shared_ptr<KXBlacklist> blacklist = requireContext().getBlacklist();
    switch (syncMode) {
        case kOwnFolders:
            blacklist->clear(false);
            // True for a folder of another account, which is what limits this mode to the user's
            // own: with the login "anna", a folder owned by "ben" gives true and one owned by
            // "Anna" false. Paths with a file name and the directory's own entry always give
            // false.
            blacklist->setFilter([userName](const RVPath& path, const std::string& owner) {
                if (!path.getFileName().empty() || owner == kSelfOwnerName)
                    return false;
                return !isSameAccount(owner, userName);
            });
            break;
        case kCustomSelection:
            // Only the owner filter goes; the patterns stay, because in this mode they are the
            // user's selection.
            blacklist->setFilter(KXBlacklist::Filter());
            break;
        default:  // all folders, and any mode this version does not know
            blacklist->clear(false);
            blacklist->setFilter(KXBlacklist::Filter());
            break;
    }
    // Without a login there is no executor to hold the table, and reading it would throw. The
    // refresh is forced because the table is read with the settings, which may just have changed.
    if (executor())
        refreshShareTable(true);
    return true;
}

// ---- start and stop -----------------------------------------------------------------------------

bool KXSyncKestrix::start() {
    RV_LOG_INFO("Authorize client.\n");
    KXWebdavClient::AuthState state = KXWebdavClient::AuthOk;
    // Returns before any thread is started when the server does not accept the login.
    if (!listingClient.isAuthenticated(state))
        return false;

    RV_LOG_INFO("Fetch tree.\n");
    // A tree that cannot be read does not prevent the start: the mapping keeps its rows and asks
    // the server for missing folders.
    try {
        std::shared_ptr<KXIRootMapper> mapper = getRootMapping();
        if (!mapper)
            throw rv::RVNullPointerException("The server module has no folder-id mapping", 0);
        // Done before the notification client starts, so that the ids in the first notifications
        // are resolved against the fresh tree.
        mapper->storeTree(getDirectoryList(RVPath(), true, true, KXIDirectoryList::LIST_DIRECTORIES));
    } catch (const rv::RVException& e) {
        RV_LOG_INFO("Fetch tree failed {0}.\n", e.message());
    }

    RV_LOG_INFO("Fetch default roots.\n");
    defaultRoots = listingClient.getDefaultRoots();
    // The executor gets the default folders before notifications begin; without a login this
    // throws.
    requireExecutor()->setSystemPaths(defaultRoots);

    if (notificationClient) {
        RV_LOG_INFO("Starting remote FS Watcher.\n");
        notificationClient->start();
    } else {
        RV_LOG_ERROR("KXSyncModule: Watcher is null!\n");
    }
    // init already started it if the server was reachable then, so only a client that is not
    // running is started.
    if (ownApi && !ownApi->isRunning()) {
        RV_LOG_INFO("Starting WS API Manager.\n");
        ownApi->start();
    }
    if (std::shared_ptr<KXIACLManager> manager = aclManagerForTesting(); manager && !manager->isRunning()) {
        RV_LOG_INFO("Starting ACL API Manager.\n");
        manager->start();
    }
    return true;
}

bool KXSyncKestrix::stop(bool wait) {
    // Stopped first, so that no new remote change comes in while the other two shut down.
    if (notificationClient)
        notificationClient->stop(wait);
    if (std::shared_ptr<KXIACLManager> manager = aclManagerForTesting(); manager && manager->isRunning()) {
        RV_LOG_INFO("Stopping ACL Manager.\n");
        manager->stop(wait);
        RV_LOG_INFO("Stoped ACL Manager.\n");
    }
    if (ownApi && ownApi->isRunning()) {
        RV_LOG_INFO("Stopping WS API Manager.\n");
        ownApi->stop(wait);
        RV_LOG_INFO("Stoped WS API Manager.\n");
    }
    return true;
}

// ---- listings -----------------------------------------------------------------------------------

RVPath KXSyncKestrix::getDefaultDirectory() const {
    // Filled by start(), so before that the result is an empty path, the same as for a folder
    // outside the root.
    if (defaultRoots.empty())
        return RVPath();
    // The set's own order differs between runs; the root check must move files to one folder.
    const std::string first = *std::min_element(defaultRoots.begin(), defaultRoots.end());
    RVPath folder(first);
    folder.makeDirectory();
    if (!rootDirectory.isAncestorOf(folder)) {
        RV_LOG_ERROR("The default folder {0} is not below the account root {1}\n", first, rootDirectory.toString());
        return RVPath();
    }
    // With the root "/webdav/anna/", "/webdav/anna/Documents/" gives "Documents/".
    return folder.relative(rootDirectory);
}

void KXSyncKestrix::refreshShareTable(bool force) {
    // Taken before the request, so the table's age counts from when the reading began and not from
    // when it ended.
    const Clock::time_point started = now();
    {
        std::lock_guard<std::mutex> lock(shareTableMutex);
        // Skips the request only if nobody forced it, no share changed and the last reading is
        // recent enough.
        if (!force && !shareTableStale && started - shareTableRead < kShareTableLifetime)
            return;
    }
    rv::RVAutoPtr<KXCommandsProcessor> held = requireExecutor();
    KXSettingsSection current;
    {
        // The settings are copied so that partsMutex is free during the server request.
        std::lock_guard<std::mutex> lock(partsMutex);
        current = settings;
    }
    // Cleared first: a share notification that comes while the table is read makes it stale again.
    shareTableStale = false;
    try {
        held->refreshSharedAddr(current, KXWebdavClient(listingClient));
    } catch (...) {
        // The table is still out of date after a failure, so the next listing tries again; the
        // exception goes on to the caller, who gets no listing made with old shares.
        shareTableStale = true;
        throw;
    }
    std::lock_guard<std::mutex> lock(shareTableMutex);
    // Two refreshes can overlap; taking the later time keeps one that began earlier but ended last
    // from setting the clock back.
    shareTableRead = std::max(shareTableRead, started);
}

rv::RVAutoPtr<KXIDirectoryList> KXSyncKestrix::getDirectoryList(const RVPath& path, bool recursive, bool filtered,
                                                                KXIDirectoryList::ListFilter filter) {
    std::shared_ptr<KXBlacklist> blacklist = filtered ? requireContext().getBlacklist() : nullptr;
    // Has to come before the share lookups below, as they decide which root a path is listed
    // under.
    refreshShareTable(false);
    rv::RVAutoPtr<KXCommandsProcessor> held = requireExecutor();
    // A named folder is one listing under one root; the empty path means the whole sync folder,
    // put together from several.
    if (!path.isEmpty()) {
        // Inside another user's share the path names its place below that user's collection.
        const RVPath root = held->isPathShared(path).isEmpty() ? rootDirectory : RVPath(kAllUsersRoot);
        return rv::RVAutoPtr<KXIDirectoryList>(
            new KXSyncKestrixDirectoryList(listingClient, path, root, blacklist, recursive, filter, false));
    }

    // Starts with the account's own folders; the shares are added to this same listing.
    rv::RVAutoPtr<KXSyncKestrixDirectoryList> listing(
        new KXSyncKestrixDirectoryList(listingClient, RVPath(), rootDirectory, blacklist, recursive, filter, true));
    if ((filter & KXIDirectoryList::LIST_DIRECTORIES) != 0) {
        for (const KXFile& shared : held->getSharedAddrData()) {
            // One folder per user who shares with the account, standing for that user.
            KXFile owner = shared;
            RVPath ownerPath(shared.path);
            // Reduces a share such as "ben/Docs/" to "ben/", the folder that holds all shares of
            // that user.
            ownerPath.removeSubDirs();
            ownerPath.setFileName("");
            owner.path = ownerPath.toString(RVPath::STYLE_UNIX);
            // Copied from the share, the key would still point to the share's path, so it is made
            // again for the owner's folder.
            owner.pathReverse = KXFile::generateLookupKey(owner);
            owner.collectionId = shared.collectionOwner;
            owner.displayName = shared.collectionOwner;
            owner.isAccountRoot = true;
            listing->addDir(owner);
            // A listing of a shared folder leaves out the folder itself; the tree needs its record,
            // so that its id maps to its place.
            if (recursive)
                listing->addDir(shared);
        }
    }
    if (recursive) {
        for (const RVPath& shared : held->getSharedAddr()) {
            // "webdav/ben/Docs/" becomes "ben/Docs/". Listed under "/webdav/", its entries then
            // carry paths that start with "ben/", as they lie in the sync folder.
            RVPath folder(shared);
            folder.removeDir();  // "webdav"
            const rv::RVAutoPtr<KXSyncKestrixDirectoryList> below(new KXSyncKestrixDirectoryList(
                listingClient, folder, RVPath(kAllUsersRoot), nullptr, recursive, filter, false));
            for (const auto& entry : below->dirs)
                listing->addDir(entry.second);
            for (const auto& entry : below->files)
                listing->addFile(entry.second);
        }
    }
    return rv::RVAutoPtr<KXIDirectoryList>(listing);
}

bool KXSyncKestrix::getDirectories(std::vector<RVPath>& directories, std::vector<RVPath>& ignoredPaths,
                                   std::set<std::string>& defaultFolders) {
    // A copy, so the agent set here does not change the client that regular listings use.
    KXWebdavClient client(listingClient);
    client.setUserAgent(kThrowAwayAgent);

    // Listed without a blacklist, so folders that are excluded now are offered as well; the
    // exclusions are reported separately in ignoredPaths.
    const rv::RVAutoPtr<KXSyncKestrixDirectoryList> own(new KXSyncKestrixDirectoryList(
        client, RVPath(), rootDirectory, nullptr, true, KXIDirectoryList::LIST_DIRECTORIES, true));
    for (const auto& entry : own->dirs)
        directories.emplace_back(entry.second.path);

    ignoredPaths = requireContext().getBlacklist()->patterns();

    // Asked from the server here and not taken from defaultRoots, which is empty until start() has
    // run.
    for (const std::string& root : client.getDefaultRoots()) {
        RVPath folder(root);
        folder.makeDirectory();
        if (!rootDirectory.isAncestorOf(folder))
            continue;
        // The names go out without the trailing slash: "Documents/" is reported as "Documents".
        std::string text = folder.relative(rootDirectory).toString(RVPath::STYLE_UNIX);
        if (!text.empty())
            text.pop_back();
        defaultFolders.insert(text);
    }

    // A folder can turn up twice, once as a share and once below another share: with "ben/A/" and
    // "ben/A/B/" both shared, the second is also found under the first.
    std::set<std::string> seen;
    const auto addShared = [&](RVPath serverPath) {
        serverPath.removeDir();  // "webdav"
        const std::string text = serverPath.toString(RVPath::STYLE_UNIX);
        if (seen.insert(text).second)
            directories.push_back(serverPath);
    };
    const std::vector<RVPath> shared = requireExecutor()->getAllSharedAddr(client);
    for (const RVPath& folder : shared)
        addShared(folder);
    for (const RVPath& folder : shared) {
        const rv::RVAutoPtr<KXSyncKestrixDirectoryList> below(new KXSyncKestrixDirectoryList(
            client, RVPath(), folder, nullptr, true, KXIDirectoryList::LIST_DIRECTORIES, false));
        // Entries are relative to the share, so "B/" below "webdav/ben/A/" is joined to
        // "webdav/ben/A/B/" and added as "ben/A/B/".
        for (const auto& entry : below->dirs)
            addShared(RVPath::joinInside(folder, entry.second.path));
    }
    return true;
}

// The path is resolved first, so a file inside another user's share is fetched from that user's
// collection. The module keeps no pointer to the new stream; it belongs to the caller.
KXInputStream* KXSyncKestrix::getInputStream(const RVPath& path, uint64_t size) {
    const RVPath serverPath = requireExecutor()->resolveSharePath(path);
    return new KXSyncKestrixDownloadStream(downloadClient, serverPath, static_cast<size_t>(size), downloadTransfers);
}

// Does nothing; remote changes reach the sync through the notification listener and the listings.
void KXSyncKestrix::delta(rv::RVAutoPtr<KXILocalSyncModule>) {}

double KXSyncKestrix::getDownloadSpeed() const { return downloadClient.getDownloadSpeed(); }

double KXSyncKestrix::getUploadSpeed() const { return uploadClient.getUploadSpeed(); }

std::string KXSyncKestrix::resolveDomain(const std::string& email, const std::string& password) {
    // Without a configured name server the default discovery is used; otherwise the same lookup
    // runs against the given one with default timeouts.
    if (nameServer.empty())
        return KXSyncKestrixAutoconfig().resolveDomain(email, password);
    KXSyncKestrixAutoconfig discovery(nameServer,
                                      KXSyncKestrixAutoconfig::metadataCall(KXWebDavMetadata::Timeouts()));
    return discovery.resolveDomain(email, password);
}

bool KXSyncKestrix::validateLogin(const std::string&, const std::string&) { return true; }

}  // namespace kx::module
