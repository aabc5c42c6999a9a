// What the sharing manager reports to the user interface. Every call but the caller's own preview
// arrives on the manager's worker thread: an implementation passes it on to its own thread and must
// not call back into the manager's start or stop from there.
#pragma once

#include <string>

#include "webdav/KXACLList.h"

namespace kx {

class KXIACLNotification {
public:
    virtual ~KXIACLNotification() = default;

    // A folder's share list as the server now has it, with avatars.
    virtual void aclChanged(KXACLList& list) = 0;
    // A share list to show at once; `busy` tells that a load will follow.
    virtual void aclPreview(KXACLList& list, bool busy) = 0;
    // Adding, changing or removing a user of that folder failed.
    virtual void aclChangeError(const std::string& path) = 0;
    // Loading that folder's share list failed.
    virtual void aclLoadError(const std::string& path) = 0;
};

}  // namespace kx
