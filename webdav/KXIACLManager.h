// The sharing manager as the user interface sees it: asks for a folder's share list and adds,
// changes or removes a user's permission on it; results come back through the handler
// (KXIACLNotification). Folder paths are relative to the account root. The handler is set once,
// before the first request.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "corelib/RVSharedPtr.h"
#include "webdav/KXIACLNotification.h"

namespace kx {

// The permission levels a user can be given; the same values as KXACLPermission.
enum KXACLUserPermissions : int32_t {
    KXACL_USER_NONE = 0,
    KXACL_USER_READ = 1,
    KXACL_USER_WRITE = 2,
    KXACL_USER_ALL = 4,
    KXACL_USER_FULL = 8,
};

class KXIACLManager {
public:
    using Handler = rv::RVSharedPtr<KXIACLNotification>;

    KXIACLManager() = default;
    KXIACLManager(const KXIACLManager&) = delete;
    KXIACLManager& operator=(const KXIACLManager&) = delete;
    virtual ~KXIACLManager() = default;

    virtual void getACL(const std::string& path, bool preview) = 0;
    virtual void getACLUsers(const std::string& path, bool preview, bool withAllUsers) = 0;
    virtual void addACL(const std::string& path, const std::string& user, KXACLUserPermissions permission) = 0;
    virtual void updateACL(const std::string& path, const std::string& user, KXACLUserPermissions permission) = 0;
    virtual void removeACL(const std::string& path, const std::string& user) = 0;
    virtual void allUsers() = 0;
    virtual void start() = 0;
    virtual void stop(bool wait) = 0;
    virtual bool isRunning() const = 0;
    virtual void onHandlerSet(Handler handler) = 0;

    void setHandler(const Handler& newHandler) {
        {
            std::lock_guard<std::mutex> lock(handlerMutex);
            handler = newHandler;
        }
        onHandlerSet(newHandler);
    }

protected:
    // A copy, so that a job keeps the handler it started with.
    Handler currentHandler() const {
        std::lock_guard<std::mutex> lock(handlerMutex);
        return handler;
    }

private:
    mutable std::mutex handlerMutex;
    Handler handler;  // guarded by handlerMutex
};

}  // namespace kx
