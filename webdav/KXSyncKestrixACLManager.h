// The sharing manager: runs every access-list exchange with the server as a job on its own worker
// thread, one at a time in request order, and keeps per folder the last list it read so that a
// folder opened again is shown at once. Requests come from one caller thread (the user interface's);
// notifications arrive on the worker, except the caller's own preview. The WebDAV client and the
// account API outlive the manager. Destruction waits for the running job; waiting jobs are dropped.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "corelib/RVSharedPtr.h"
#include "corelib/threads/RVSThreadQueue.h"
#include "webdav/KXIACLManager.h"
#include "webdav/KXSyncKestrixWSAPI.h"
#include "webdav/KXWebDavACL.h"
#include "webdav/KXWebdavClient.h"

namespace kx {

class KXSyncKestrixACLManager : public KXIACLManager {
public:
    using AccountApi = rv::RVSharedPtr<KXSyncKestrixWSAPI>;
    // The process's account API client; throws rv::RVNullPointerException ("WSAPI is null.") or
    // returns an empty pointer when there is none, which fails the job that needed an avatar.
    using AccountApiSource = std::function<AccountApi()>;

    // The server path of a folder the caller names (a path relative to the sync folder); empty, or
    // an exception, when it has none. A folder another user shares lies outside the account root.
    using ServerPathSource = std::function<std::string(const std::string& path)>;

    // Without a path source, a folder's server path is its path below the client's root path.
    explicit KXSyncKestrixACLManager(KXWebdavClient& client, AccountApiSource accountApi = AccountApiSource(),
                                     ServerPathSource serverPath = ServerPathSource());
    ~KXSyncKestrixACLManager() override;

    // The folder's cached share list, adding an empty entry on first use. A path that does not stay
    // below the account root gets an entry without server path, whose jobs fail without a request.
    KXACLList initAclForPath(const std::string& path);

    void getACL(const std::string& path, bool preview) override;
    // Previews the cached list (busy when a load follows) and, while running, queues a load.
    void getACLUsers(const std::string& path, bool preview, bool withAllUsers) override;
    // Changes are queued even while stopped and run after the next start.
    void addACL(const std::string& path, const std::string& user, KXACLUserPermissions permission) override;
    void updateACL(const std::string& path, const std::string& user, KXACLUserPermissions permission) override;
    void removeACL(const std::string& path, const std::string& user) override;
    void allUsers() override;
    void start() override;
    void stop(bool wait) override;
    bool isRunning() const override;
    void onHandlerSet(Handler handler) override;

private:
    using Clock = std::chrono::steady_clock;

    // The avatar requests of one job: after one went unanswered the others would wait as long.
    struct AvatarRound {
        bool skipRequests = false;
    };

    void fetchAclTask(const std::string& path, bool withAllUsers);
    void changeAclTask(const std::string& path, const std::function<void(KXWebDavACL&)>& change);
    void allUsersTask();
    // After a failed change the dialog must show what the server holds: reload it (aclChanged
    // follows), or put back the entry as it was before the job when that fails too.
    void showServerStateAfterFailure(const std::string& path, const KXWebDavACL& before, const Handler& handler,
                                     AvatarRound& round);

    // The cache entry is copied out and written back under the mutex, never held across a request.
    KXWebDavACL entryCopy(const std::string& path);
    void storeEntry(const std::string& path, const KXWebDavACL& acl);
    // Reads the folder's list from the server into a copy of the entry and stores it.
    KXWebDavACL loadEntry(const std::string& path);
    // `lastStep` set: one timed step line per user.
    void fillAvatars(KXACLList& list, AvatarRound& round, Clock::time_point* lastStep);
    AccountApi accountApiOrThrow() const;
    std::string serverPathOf(const std::string& path) const;

    KXWebdavClient& client;
    const AccountApiSource accountApi;
    const ServerPathSource serverPath;
    rv::threads::RVSThreadQueue queue;
    std::mutex cacheMutex;
    std::map<std::string, KXWebDavACL> cache;  // guarded by cacheMutex; keyed by the caller's path
};

}  // namespace kx
