// Told of the server's change events, one call per notify element, on the notification client's
// service thread. The texts are the notify element's attributes: the owner's e-mail address, the
// server id of the changed item and the server id of its folder. Implementations must accept calls
// from that thread while the sync runs elsewhere.
#pragma once

#include <string>

#include "corelib/RVRef.h"

class KXNotificationClientListener : public rv::RVRef {
public:
    ~KXNotificationClientListener() override = default;

    virtual void onDirectoryCreated(const std::string& email, const std::string& item) = 0;
    virtual void onSharedDirectoryCreated(const std::string& email, const std::string& folder) = 0;
    virtual void onDirectoryRenamed(const std::string& email, const std::string& item, const std::string& folder) = 0;
    // The item, or the folder when a share was taken away.
    virtual void onDirectoryDeleted(const std::string& email, const std::string& id) = 0;
    virtual void onFileCreated(const std::string& email, const std::string& item, const std::string& folder) = 0;
    virtual void onFileModified(const std::string& email, const std::string& item, const std::string& folder) = 0;
    virtual void onFileDeleted(const std::string& email, const std::string& item, const std::string& folder) = 0;
};
