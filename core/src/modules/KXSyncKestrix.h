// The server module: the server side of the sync runtime. It finds the account's home collection,
// owns the four WebDAV connections (upload, download, listing, sharing), the change-notification
// client with its listener, the sharing manager, the command executor, the folder-id mapping and
// the process's account API client; it starts and stops them with the runtime, applies the sync
// mode to the ignore list, and gives the diff its server listings and download streams.
//
// Contract: setContext first; init at every login (it may run again on the same object after a
// failed login: the parts of the earlier run are stopped, joined and taken out of the output queue
// before their successors come); start and stop with the runtime, any number of times. init, start
// and stop come from the runtime's threads, one at a time; listings and streams from the diff
// thread (listings also from the starting thread, never at once); getDirectories from a pool task
// on a copy of the listing client; createAclManager and api() from the user interface. Failures
// are thrown (rv::RVException and the server exceptions); false means the server did not answer as
// it must (no home collection, no session, not authorised).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/KXISyncModule.h"
#include "core/src/common/KXDiffDatabase.h"
#include "core/src/modules/KXCommandsProcessor.h"
#include "core/src/modules/KXTransferThreads.h"
#include "corelib/RVAny.h"
#include "corelib/RVRef.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/fs/RVPath.h"
#include "webdav/KXIACLManager.h"
#include "webdav/KXNotificationClient.h"
#include "webdav/KXSyncKestrixWSAPI.h"
#include "webdav/KXWebdavClient.h"

namespace kx::module {

class KXSyncKestrix : public KXISyncModule {
public:
    static constexpr char kModuleName[] = "Kestrix";
    // How long a listing may use the table of shared folders before it is read again; a share
    // notification makes it stale at once.
    static constexpr std::chrono::seconds kShareTableLifetime{5};

    using Clock = std::chrono::steady_clock;
    using AccountApi = rv::RVSharedPtr<KXSyncKestrixWSAPI>;

    KXSyncKestrix();
    ~KXSyncKestrix() override;
    KXSyncKestrix(const KXSyncKestrix&) = delete;
    KXSyncKestrix& operator=(const KXSyncKestrix&) = delete;

    std::string name() const override { return kModuleName; }
    // The key of the executor in the output queue.
    std::string getLocalMountPoint() const override { return std::string(); }
    rv::fs::RVPath getRootDirectory() const override { return rootDirectory; }
    // The first default folder in sorted order, relative to the root; empty before the first start.
    rv::fs::RVPath getDefaultDirectory() const override;
    rv::RVAutoPtr<cmd::KXICommandVisitor> getCommandsProcessor() override;
    void setContext(rv::RVAutoPtr<KXContextInstance> newContext) override;
    rv::RVAutoPtr<KXIDirectoryList> getDirectoryList(const rv::fs::RVPath& path, bool recursive, bool filtered,
                                                     KXIDirectoryList::ListFilter filter) override;
    // The server folder tree for the folder choice: every folder (own ones relative to the root,
    // shared ones as owner/folder/...), the ignore list's entries, and the default folders relative
    // to the root without their trailing "/".
    bool getDirectories(std::vector<rv::fs::RVPath>& directories, std::vector<rv::fs::RVPath>& ignoredPaths,
                        std::set<std::string>& defaultRoots) override;
    KXInputStream* getInputStream(const rv::fs::RVPath& path, uint64_t size) override;
    void delta(rv::RVAutoPtr<KXILocalSyncModule> local) override;
    // False after "Authorize client." when the listing client is not let in; nothing is started.
    bool start() override;
    bool stop(bool wait) override;
    bool init(const KXSettingsSection& settings) override;
    bool onSettingsChanged(const KXSettingsSection& settings) override;
    double getDownloadSpeed() const override;
    double getUploadSpeed() const override;
    std::shared_ptr<KXIRootMapper> getRootMapping() override;
    // Lets kx::KXOutsideDomainException and the refused-address exception through.
    std::string resolveDomain(const std::string& email, const std::string& password) override;
    bool validateLogin(const std::string& user, const std::string& password) override;
    std::shared_ptr<KXIACLManager> createAclManager() override;

    // The process's account API client; throws rv::RVNullPointerException ("WSAPI is null.") before
    // the first init and after the module that made it is gone.
    static AccountApi api();
    // The account's domain: what follows the only "@" of the user name; empty without exactly one.
    static std::string domainOf(const std::string& userName);
    // Finds the account's home collection (PROPFIND of "/webdav/" for the principal, then of the
    // principal for its calendar home) and makes it the root directory; false when an answer lacks it.
    // The principal's name, the server's spelling of the login, becomes the account name under which
    // the clients look up the account's own rights in access lists. `plainHttp` is the parsed server
    // address's choice.
    bool initLocalPath(const std::string& server, bool plainHttp, const std::string& userName,
                       const std::string& password);

    // The executor with its own type; null before init made one.
    rv::RVAutoPtr<KXCommandsProcessor> executor() const;
    // Seams for the tests: the DNS server discovery asks ("a.b.c.d:port"); the WebSocket options of
    // the notification and account API clients made by later inits; the clock of the share table.
    void setNameServerForTesting(const std::string& server) { nameServer = server; }
    void setSocketOptionsForTesting(const KXWebsocketClient::Options& options) { socketOptions = options; }
    void setShareTableClockForTesting(std::function<Clock::time_point()> clock) { shareClock = std::move(clock); }
    // What start fetches, without a start.
    void setDefaultRootsForTesting(const std::unordered_set<std::string>& roots) { defaultRoots = roots; }
    KXNotificationClient* notificationClientForTesting() const { return notificationClient.get(); }
    std::shared_ptr<KXIACLManager> aclManagerForTesting() const;

private:
    class ShareAwareListener;
    class SubscriptionListener;

    // Stops and joins the parts an earlier init made and takes its executor out of the output queue;
    // the first step of a new init and of the destructor.
    void retireParts();
    // On the account's sharing client; not started.
    std::shared_ptr<KXIACLManager> newAclManager();
    KXContextInstance& requireContext() const;
    rv::RVAutoPtr<KXCommandsProcessor> requireExecutor() const;
    // The shared-folder table as a listing may use it: read again when stale.
    void refreshShareTable(bool force);
    void markShareTableStale() { shareTableStale = true; }
    Clock::time_point now() const { return shareClock ? shareClock() : Clock::now(); }

    rv::fs::RVPath rootDirectory;
    // The login as the server spells it (initLocalPath); what the settings store and the server is
    // sent stays the typed one.
    std::string accountName;
    // Mutable for the speed queries, which any thread may ask.
    mutable KXWebdavClient uploadClient;
    mutable KXWebdavClient downloadClient;
    // Kept for every download stream's GET on downloadClient, instead of a thread a file.
    std::shared_ptr<KXTransferThreads> downloadTransfers = std::make_shared<KXTransferThreads>();
    KXWebdavClient listingClient;
    KXWebdavClient aclClient;
    std::unordered_set<std::string> defaultRoots;
    rv::RVAutoPtr<KXContextInstance> context;
    std::shared_ptr<KXNotificationClient> notificationClient;
    rv::RVAutoPtr<KXDiffDatabase> changes;
    KXSettingsSection settings;

    // The parts other threads ask for (the notification thread, the user interface).
    mutable std::mutex partsMutex;
    std::shared_ptr<KXIRootMapper> rootMapper;   // guarded by partsMutex
    std::shared_ptr<KXIACLManager> aclManager;   // guarded by partsMutex
    rv::RVAutoPtr<KXCommandsProcessor> commands;  // guarded by partsMutex
    AccountApi ownApi;  // the client this module put into the process-wide slot

    // A listing refreshes the table first when it is stale or older than its lifetime; a settings
    // change may refresh it beside a listing.
    std::atomic<bool> shareTableStale{true};
    mutable std::mutex shareTableMutex;
    Clock::time_point shareTableRead{};  // guarded by shareTableMutex
    std::function<Clock::time_point()> shareClock;

    std::string nameServer;
    KXWebsocketClient::Options socketOptions;
};

}  // namespace kx::module
