// The access-control list of one server folder as sharing sees it: for every server user named by
// an ACE of the folder's DAV:acl property, the mask of privileges that ACE holds, in document order.
// Reads the property in the flattened form the WebDAV library hands over and writes the body of the
// ACL request. A plain value (copyable); no lock, one thread at a time. Throws only what memory
// throws; the work is linear in the length of the value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A permission level is one exact privilege mask; every other mask is level 0.
enum KXACLPermission : int32_t {
    KXACL_NONE = 0,
    KXACL_READ = 1,
    KXACL_WRITE = 2,
    KXACL_ALL = 4,
    KXACL_FULL = 8,
};

struct KXACLElement {
    std::string user;
    uint64_t flags = 0;
};

struct KXACLUserPermission {
    std::string user;
    KXACLPermission permission = KXACL_NONE;
};

class KXWebDavACL {
public:
    // The server's private namespace of properties and privileges.
    static constexpr char kPrivateNamespace[] = "http://kestrix.com/ns/";

    // Privilege bits of a mask.
    static constexpr uint64_t kLookup = 0x1;
    static constexpr uint64_t kReadContent = 0x2;
    static constexpr uint64_t kWriteAcl = 0x4;
    static constexpr uint64_t kWriteContent = 0x8;
    static constexpr uint64_t kBindCollection = 0x10;
    static constexpr uint64_t kBindItem = 0x20;
    static constexpr uint64_t kUnbindCollection = 0x40;
    static constexpr uint64_t kUnbindItem = 0x80;
    static constexpr uint64_t kReadCurrentUserPrivilegeSet = 0x100;
    // What an inherited grant looks like: lookup and read-current-user-privilege-set alone.
    static constexpr uint64_t kInheritedMask = kLookup | kReadCurrentUserPrivilegeSet;

    KXWebDavACL() = default;
    // Elements as getACLFromXML reads them (user names kept as written).
    KXWebDavACL(const std::string& xml, const std::string& path);
    KXWebDavACL(const KXWebDavACL&) = default;
    // Assignment replaces path and elements; the level masks never change.
    KXWebDavACL& operator=(const KXWebDavACL& other);
    virtual ~KXWebDavACL();

    // The body of the ACL request.
    std::string getXML() const;
    // Merges the ACEs of `xml` (users percent-decoded; unsafe names skipped) into the elements.
    void updateACLFromXML(const std::string& xml, bool clear);
    // The ACEs of `xml`, users as written in their hrefs; the list itself is not changed.
    std::vector<KXACLElement> getACLFromXML(const std::string& xml) const;
    // True, with `user` set, when the ACE's principal is a server user.
    [[nodiscard]] bool getUsernameFromAce(const std::string& ace, std::string& user) const;
    uint64_t getPrivilegesFromAce(const std::string& ace) const;

    KXACLPermission toPermissionEnum(uint64_t mask) const;
    uint64_t toPermissionFlag(KXACLPermission level) const;

    // One row per element, leaving out the placeholder user "[unknown]".
    std::vector<KXACLUserPermission> getUserPermissions() const;
    // The first element with exactly this user; level 0 when there is none.
    KXACLUserPermission getUserPermissions(const std::string& user) const;
    // The privilege mask of the first element with exactly this user; 0 when there is none.
    // Lets a caller test one privilege (creating a folder needs bind-collection) whatever the level.
    uint64_t getUserMask(const std::string& user) const;
    void setPermissionToUser(const std::string& user, KXACLPermission level);
    void removeUser(const std::string& user);
    // Inherited grants (exactly kInheritedMask) become full rights.
    void solveInheritedPermissions();

    const std::vector<KXACLElement>& getElements() const { return elements; }
    const std::string& getPath() const { return path; }
    void setPath(const std::string& newPath) { path = newPath; }

    const uint64_t readMask = 0x103;
    const uint64_t writeMask = 0x13B;
    const uint64_t allMask = 0x1FB;
    const uint64_t fullMask = 0x1FF;

private:
    std::vector<KXACLElement> elements;
    std::string path;
};
