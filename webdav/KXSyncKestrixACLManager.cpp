/*
 * Reads and changes the access lists of folders in queued jobs and reports to a handler. The
 * public calls for a folder make a cache entry and queue a job; the job loads the list from the
 * server into that entry, works on its own copy and hands the handler a list that also carries
 * avatars. The cache is shared between callers and jobs under cacheMutex, which is not held while
 * a list is requested. A change is loaded, applied, sent and loaded again, and after a failure the
 * server's state is read once more.
 */
#include "webdav/KXSyncKestrixACLManager.h"

#include <exception>
#include <utility>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVPath.h"
#include "webdav/KXACLList.h"
#include "webdav/KXServerExceptions.h"

namespace kx {

namespace {

constexpr char kFetchAclName[] = "FetchACL";
constexpr char kFetchStep[] = "Fecth acl '{2}' {1}s\n";
constexpr char kAvatarStep[] = "Get user '{2}' avatar {1}s\n";
constexpr double kMillisecondsPerSecond = 1000.0;

// Whole milliseconds, the rest cut off: 1,234.9 ms gives 1.234.
double secondsSince(std::chrono::steady_clock::time_point start) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<double>(elapsed.count()) / kMillisecondsPerSecond;
}

void logTimed(char mark, const std::string& text) {
    rv::RVLogBase::info(__FILE__, __LINE__, rv::logHeader(mark) + "{0}", text);
}

// A step line: {1} the seconds since the previous line, {2} what the step was about.
void logStep(const char* format, std::chrono::steady_clock::time_point& last, const std::string& subject) {
    logTimed('|', rv::RVString::format(format, kFetchAclName, secondsSince(last), subject));
    // Read again after logging, so writing the line does not count towards the next step.
    last = std::chrono::steady_clock::now();
}

KXACLPermission levelOf(KXACLUserPermissions permission) {
    switch (permission) {
    case KXACL_USER_READ:
        return KXACL_READ;
    case KXACL_USER_WRITE:
        return KXACL_WRITE;
    case KXACL_USER_ALL:
        return KXACL_ALL;
    case KXACL_USER_FULL:
        return KXACL_FULL;
    default:
        return KXACL_NONE;  // sent as an empty grant
    }
}

// Jobs report through the handler; what still escapes is logged here, since the queue keeps a
// job's exception in a future nobody reads.
template <class Job>
void runLogged(Job&& job) {
    try {
        job();
    } catch (const rv::RVException& e) {
        RV_LOG_ERROR("Ignored exception: {0}:{1} {2}\n", __FILE__, __LINE__, e.message());
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Ignored exception: {0}:{1} {2}\n", __FILE__, __LINE__, e.what());
    }
}

// The list names the folder as the caller did: a folder of another user's share is read outside the
// account root, where its server path says nothing about the caller's row.
KXACLList listFor(const KXWebDavACL& acl, const std::string& root, const std::string& path) {
    KXACLList list(acl, root);
    std::string relative = path;
    while (!relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    list.path = rv::fs::RVPath(relative);
    return list;
}

}  // namespace

KXSyncKestrixACLManager::KXSyncKestrixACLManager(KXWebdavClient& webdavClient, AccountApiSource source,
                                                 ServerPathSource serverPathSource)
    : client(webdavClient), accountApi(std::move(source)), serverPath(std::move(serverPathSource)) {}

// Queued jobs hold this, so they have to end before the members they use are destroyed.
KXSyncKestrixACLManager::~KXSyncKestrixACLManager() { queue.stop(true); }

// An empty result means that the folder has no usable server path; loadEntry turns it into an
// exception before a request is made.
std::string KXSyncKestrixACLManager::serverPathOf(const std::string& path) const {
    // A path source, when given, decides alone: its failure does not fall back to the account
    // root.
    if (serverPath) {
        try {
            return serverPath(path);
        } catch (const rv::RVException& e) {
            RV_LOG_ERROR("The folder {0} has no server path ({1}): its access list stays unread\n", path, e.message());
            return std::string();
        }
    }
    const rv::fs::RVPath root(client.getRootPath());
    std::string relative = path;
    while (!relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    // Both "" and "/" name the account root itself, which counts only when it is an absolute
    // directory path.
    if (relative.empty())
        return root.isAbsolute() && root.isDirectoryPath() ? root.toString(rv::fs::RVPath::STYLE_UNIX) : std::string();
    rv::fs::RVPath joined;
    if (!rv::fs::RVPath::tryJoinInside(root, relative, joined)) {
        RV_LOG_ERROR("The folder {0} is not below the account root {1}: its access list stays unread\n", path,
                     root.toString());
        return std::string();
    }
    return joined.toString(rv::fs::RVPath::STYLE_UNIX);
}

KXACLList KXSyncKestrixACLManager::initAclForPath(const std::string& path) {
    const std::string root = client.getRootPath();
    std::lock_guard<std::mutex> lock(cacheMutex);
    auto entry = cache.find(path);
    if (entry == cache.end()) {
        KXWebDavACL acl;
        // serverPathOf runs with cacheMutex held, so the path source must not call back into
        // anything that takes it. It runs only when the entry is made; later calls reuse the path
        // kept there.
        acl.setPath(serverPathOf(path));
        entry = cache.emplace(path, std::move(acl)).first;
    }
    return listFor(entry->second, root, path);
}

void KXSyncKestrixACLManager::getACL(const std::string& path, bool preview) { getACLUsers(path, preview, false); }

void KXSyncKestrixACLManager::getACLUsers(const std::string& path, bool preview, bool withAllUsers) {
    KXACLList list = initAclForPath(path);
    // Asked once, so that the flag given to the handler and the decision to queue agree.
    const bool running = isRunning();
    const Handler handler = currentHandler();
    // The preview runs on the caller's thread and shows what the cache holds, which before a first
    // load is an entry with nothing but its path set.
    if (handler && preview)
        handler->aclPreview(list, running);
    // The job outlives this call, so the outer lambda copies its arguments. The inner one may use
    // references, as runLogged calls it at once.
    if (running)
        (void)queue.push([this, path, withAllUsers] { runLogged([&] { fetchAclTask(path, withAllUsers); }); });
}

void KXSyncKestrixACLManager::addACL(const std::string& path, const std::string& user,
                                     KXACLUserPermissions permission) {
    (void)initAclForPath(path);
    const KXACLPermission level = levelOf(permission);
    (void)queue.push([this, path, user, level] {
        runLogged([&] { changeAclTask(path, [&](KXWebDavACL& acl) { acl.setPermissionToUser(user, level); }); });
    });
}

void KXSyncKestrixACLManager::updateACL(const std::string& path, const std::string& user,
                                        KXACLUserPermissions permission) {
    addACL(path, user, permission);
}

void KXSyncKestrixACLManager::removeACL(const std::string& path, const std::string& user) {
    (void)initAclForPath(path);
    (void)queue.push([this, path, user] {
        runLogged([&] { changeAclTask(path, [&](KXWebDavACL& acl) { acl.removeUser(user); }); });
    });
}

void KXSyncKestrixACLManager::allUsers() {
    if (isRunning())
        (void)queue.push([this] { runLogged([&] { allUsersTask(); }); });
}

void KXSyncKestrixACLManager::start() { queue.start(); }

void KXSyncKestrixACLManager::stop(bool wait) { queue.stop(wait); }

bool KXSyncKestrixACLManager::isRunning() const { return queue.isRunning(); }

// Nothing to keep here: each job asks currentHandler when it starts.
void KXSyncKestrixACLManager::onHandlerSet(Handler) {}

// Returns a copy, so the job can go on without the lock while other threads use the entry.
KXWebDavACL KXSyncKestrixACLManager::entryCopy(const std::string& path) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    auto entry = cache.find(path);
    if (entry != cache.end())
        return entry->second;
    // Entries are made by the caller before a job is queued; this only guards the lookup.
    KXWebDavACL acl;
    acl.setPath(serverPathOf(path));
    return cache.emplace(path, std::move(acl)).first->second;
}

void KXSyncKestrixACLManager::storeEntry(const std::string& path, const KXWebDavACL& acl) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    cache[path] = acl;
}

KXWebDavACL KXSyncKestrixACLManager::loadEntry(const std::string& path) {
    KXWebDavACL acl = entryCopy(path);
    if (acl.getPath().empty())
        throw rv::RVInvalidArgumentException(
            rv::RVString::format("The folder {0} is not below the account root", path), 0);
    // Done on the copy and without the lock, so callers reading the cache do not wait for the
    // server. If it throws, the entry stays as it was.
    client.loadACL(acl, true);
    storeEntry(path, acl);
    return acl;
}

KXSyncKestrixACLManager::AccountApi KXSyncKestrixACLManager::accountApiOrThrow() const {
    AccountApi api = accountApi ? accountApi() : AccountApi();
    if (!api)
        throw rv::RVNullPointerException("WSAPI is null.", 0);
    return api;
}

// Once a request gets no reply in time, the round allows no more, so a silent server costs one
// wait instead of one per user. With three users and no reply for the second, the first two may be
// requested and the third comes from the cache alone. lastStep is null when no step lines are
// wanted.
void KXSyncKestrixACLManager::fillAvatars(KXACLList& list, AvatarRound& round, Clock::time_point* lastStep) {
    for (KXACLUser& user : list.users) {
        const AccountApi api = accountApiOrThrow();
        const KXSyncKestrixWSAPI::AvatarFetch fetched =
            api->fetchUserAvatar(user.email, user.avatar, !round.skipRequests);
        if (fetched == KXSyncKestrixWSAPI::AvatarFetch::NoReplyInTime) {
            RV_LOG_INFO("No avatar of {0} in time: the other avatars of {1} come from the cache only\n", user.email,
                        list.aclPath);
            round.skipRequests = true;
        }
        if (lastStep != nullptr)
            logStep(kAvatarStep, *lastStep, user.email);
    }
}

void KXSyncKestrixACLManager::fetchAclTask(const std::string& path, bool withAllUsers) {
    const Handler handler = currentHandler();
    if (!handler)
        return;
    const Clock::time_point begin = Clock::now();
    Clock::time_point last = begin;
    logTimed('/', std::string(kFetchAclName) + "\n");
    try {
        const KXWebDavACL acl = loadEntry(path);
        logStep(kFetchStep, last, path);
        KXACLList list = listFor(acl, client.getRootPath(), path);
        // The list goes out first without waiting for avatars, then again through aclChanged once
        // they are filled in.
        handler->aclPreview(list, true);
        AvatarRound round;
        fillAvatars(list, round, &last);
        if (withAllUsers)
            list.allUsers = client.getAllUsers();
        handler->aclChanged(list);
    } catch (const rv::RVException& e) {
        RV_LOG_INFO("getACL exception: {0}\n", e.message());
        handler->aclLoadError(path);
    }
    logTimed('\\', rv::RVString::format("{0}: Total time {1}\n", kFetchAclName, secondsSince(begin)));
}

void KXSyncKestrixACLManager::changeAclTask(const std::string& path,
                                            const std::function<void(KXWebDavACL&)>& change) {
    const Handler handler = currentHandler();
    if (!handler)
        return;
    // Taken before loadEntry overwrites the entry; the cache goes back to this when the reload
    // after a failure fails too.
    const KXWebDavACL before = entryCopy(path);
    AvatarRound round;
    try {
        // The change is applied to a fresh list, so grants made elsewhere since the last load are
        // not lost when the list is sent back.
        KXWebDavACL acl = loadEntry(path);
        change(acl);
        // From here the cache holds a change the server has not confirmed; the reload below or the
        // failure path replaces it.
        storeEntry(path, acl);
        // A false result is thrown so that it takes the same failure path as an exception.
        if (!client.setACL(acl))
            throw KXException(rv::RVString::format("The server did not take the access list of {0}", path), 0);
        acl = loadEntry(path);
        KXACLList list = listFor(acl, client.getRootPath(), path);
        fillAvatars(list, round, nullptr);
        handler->aclChanged(list);
        return;
    } catch (const rv::RVException& e) {
        RV_LOG_INFO("changeACL exception: {0}\n", e.message());
    }
    // Runs before aclChangeError, so the handler gets the reloaded list, if there is one, before
    // it hears of the failure.
    showServerStateAfterFailure(path, before, handler, round);
    handler->aclChangeError(path);
}

void KXSyncKestrixACLManager::showServerStateAfterFailure(const std::string& path, const KXWebDavACL& before,
                                                          const Handler& handler, AvatarRound& round) {
    KXWebDavACL acl;
    try {
        acl = loadEntry(path);
    } catch (const rv::RVException& e) {
        RV_LOG_INFO("Reloading the access list of {0} failed, the previous one is kept: {1}\n", path, e.message());
        // Undoes the unconfirmed change that changeAclTask may have stored. aclChanged is not
        // called, so the handler hears only of the failure.
        storeEntry(path, before);
        return;
    }
    KXACLList list = listFor(acl, client.getRootPath(), path);
    try {
        // The round comes from the failed attempt: if a reply was missing there, no avatar is
        // requested now either.
        fillAvatars(list, round, nullptr);
    } catch (const rv::RVException& e) {
        RV_LOG_INFO("The reloaded access list of {0} goes without avatars: {1}\n", path, e.message());
    }
    handler->aclChanged(list);
}

void KXSyncKestrixACLManager::allUsersTask() {
    if (!currentHandler())
        return;
    // The returned users are dropped here, and no handler call follows.
    try {
        (void)client.getAllUsers();
    } catch (const rv::RVException& e) {
        RV_LOG_INFO("allUsers exception: {0}\n", e.message());
    }
}

}  // namespace kx
