// The access-control list of one server folder as sharing sees it: for every server user named by
// an ACE of the folder's DAV:acl property, the mask of privileges that ACE grants, in document order,
// and every ACE that denies, kept as the server wrote it. The list is read by element
// (KXWebDavACLReader): privileges by their exact namespace and name, a deny never as a grant, and a
// list that cannot be read whole throws rv::RVSyntaxException rather than come back short, since a
// share dialog writes it back whole. The body of the ACL request carries the denials first, as
// read, then the grants. A plain value (copyable); no lock, one thread at a time.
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

// A deny ACE. It is written back as the server wrote it, so that a list written back never grants
// what the server denied; its known privileges count against the users it names.
struct KXACLDenial {
    std::string user;        // the server user the principal names; empty for any other principal
    bool everyone = false;   // the principal is DAV:all or DAV:authenticated
    std::string principal;   // the principal (or invert) element as XML, for the request body
    std::vector<std::string> privileges;  // each denied privilege element as XML
    uint64_t flags = 0;      // the known privileges among them (all nine for DAV:all)
    // Protected and inherited ACEs belong to the server: an ACL request must not carry them, and
    // the server keeps them without it.
    bool writtenBack = true;
};

// One ACE as KXWebDavACLReader reads it.
struct KXACLEntry {
    std::string user;   // as written between "/webdav/users/" and the href's final "/"; empty: no server user
    bool grants = false;
    uint64_t granted = 0;  // the known privileges of its grant
    bool denies = false;
    KXACLDenial denial;    // when it denies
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
    static constexpr uint64_t kAllPrivileges = 0x1FF;
    // What an inherited grant looks like: lookup and read-current-user-privilege-set alone.
    static constexpr uint64_t kInheritedMask = kLookup | kReadCurrentUserPrivilegeSet;

    KXWebDavACL() = default;
    // Elements as getACLFromXML reads them (user names kept as written). Throws rv::RVSyntaxException
    // for a text that is no whole access list.
    KXWebDavACL(const std::string& xml, const std::string& path);
    // The same from ACEs read already.
    KXWebDavACL(const std::vector<KXACLEntry>& entries, const std::string& path);
    KXWebDavACL(const KXWebDavACL&) = default;
    // Assignment replaces path, elements and denials; the level masks never change.
    KXWebDavACL& operator=(const KXWebDavACL& other);
    virtual ~KXWebDavACL();

    // The body of the ACL request.
    std::string getXML() const;
    // Merges the ACEs of `xml` (users percent-decoded; unsafe names skipped) into the list. `xml` is
    // a DAV:acl element or a PROPFIND answer holding one; the empty text holds no ACE. Throws
    // rv::RVSyntaxException, the list unchanged, for a text that is no whole access list.
    void updateACLFromXML(const std::string& xml, bool clear);
    // The same from ACEs read already.
    void updateACL(const std::vector<KXACLEntry>& entries, bool clear);
    // The granting ACEs of `xml`, users as written in their hrefs; the list itself is not changed.
    std::vector<KXACLElement> getACLFromXML(const std::string& xml) const;
    // For the text of one DAV:ace element: true, with `user` set, when its principal is a server
    // user; the privileges its grant holds. Both throw rv::RVSyntaxException for a text that is no ACE.
    [[nodiscard]] bool getUsernameFromAce(const std::string& ace, std::string& user) const;
    uint64_t getPrivilegesFromAce(const std::string& ace) const;

    // The bit of the privilege element with exactly this namespace and local name; 0 for any other.
    static uint64_t privilegeBit(const std::string& nspace, const std::string& name);

    KXACLPermission toPermissionEnum(uint64_t mask) const;
    uint64_t toPermissionFlag(KXACLPermission level) const;

    // Levels and masks are those of a user's grant less what the denials naming the user (or
    // everyone) deny.
    // One row per element, leaving out the placeholder user "[unknown]".
    std::vector<KXACLUserPermission> getUserPermissions() const;
    // The first element with exactly this user; level 0 when there is none.
    KXACLUserPermission getUserPermissions(const std::string& user) const;
    // The privilege mask of the first element with exactly this user; 0 when there is none.
    // Lets a caller test one privilege (creating a folder needs bind-collection) whatever the level.
    uint64_t getUserMask(const std::string& user) const;
    // Both change grants only: a denial stays as the server wrote it.
    void setPermissionToUser(const std::string& user, KXACLPermission level);
    void removeUser(const std::string& user);
    // Inherited grants (exactly kInheritedMask) become full rights.
    void solveInheritedPermissions();

    const std::vector<KXACLElement>& getElements() const { return elements; }
    const std::vector<KXACLDenial>& getDenials() const { return denials; }
    const std::string& getPath() const { return path; }
    void setPath(const std::string& newPath) { path = newPath; }

    const uint64_t readMask = 0x103;
    const uint64_t writeMask = 0x13B;
    const uint64_t allMask = 0x1FB;
    const uint64_t fullMask = 0x1FF;

private:
    // What the denials deny `user`.
    uint64_t deniedTo(const std::string& user) const;

    std::vector<KXACLElement> elements;
    std::vector<KXACLDenial> denials;
    std::string path;
};
