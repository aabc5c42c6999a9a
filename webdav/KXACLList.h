// The share list of one server folder as the user interface shows it: one row per user of the
// folder's access list (the placeholder "[unknown]" left out), with the avatar filled in once known,
// and the server's users when they were asked for. A plain value, handed to the share dialog by the
// sharing manager's notifications; no lock.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corelib/fs/RVPath.h"
#include "webdav/KXWebDavACL.h"

namespace kx {

struct KXACLUser {
    KXACLUser() = default;
    explicit KXACLUser(const KXACLUserPermission& row) : email(row.user), permission(row.permission) {}

    std::string name;    // display name; the access list does not carry one
    std::string email;   // the user name of the ACE
    std::string avatar;  // empty, or "data:image/png;base64," and the picture
    std::shared_ptr<void> item;  // the view model's own object for the row, copied with it
    KXACLPermission permission = KXACL_NONE;
};

class KXACLList {
public:
    KXACLList() = default;
    // `root` is the account root ("/webdav/<login>/") that `path` is made relative to.
    KXACLList(const KXWebDavACL& acl, const std::string& root);

    std::vector<KXACLUser> users;
    // (user, display name) of every server user; empty unless a load was asked for them.
    std::vector<std::pair<std::string, std::string>> allUsers;
    std::string aclPath;  // the folder's full server path
    rv::fs::RVPath path;  // the folder as the sharing manager's caller named it (relative)
};

}  // namespace kx
