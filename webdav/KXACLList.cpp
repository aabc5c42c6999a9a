/*
 * Copies an access list into display rows in the same order and makes the folder path
 * root-relative.
 */
#include "webdav/KXACLList.h"

namespace kx {

KXACLList::KXACLList(const KXWebDavACL& acl, const std::string& root) : aclPath(acl.getPath()), path(acl.getPath()) {
    for (const KXACLUserPermission& row : acl.getUserPermissions())
        users.emplace_back(row);
    path.relative(rv::fs::RVPath(root));
}

}  // namespace kx
