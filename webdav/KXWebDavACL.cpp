/*
 * Holds a folder's grants and denials, edits the grants and builds the request body from both.
 * Entries come from KXWebDavACLReader, either through a constructor, which keeps user names as
 * written, or through updateACL, which decodes them and merges by user. Grants and denials stay in
 * separate lists; a denial is subtracted only when a mask or level is asked for, so the stored
 * flags are what was granted, not what is effective.
 */
#include "webdav/KXWebDavACL.h"

#include <algorithm>
#include <utility>

#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVPath.h"
#include "webdav/KXWebDavACLReader.h"

namespace {

constexpr char kUnknownUser[] = "[unknown]";
// The root binds the prefix D, which the stored XML of the denials uses without declaring it.
constexpr char kBodyStart[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?> <D:acl xmlns:D=\"DAV:\">";
// Closes every body with a fixed grant of read-free-busy to authenticated users. It is not in the
// elements, so no getter reports it.
constexpr char kBodyEnd[] =
    "<D:ace> <D:principal> <D:authenticated /> </D:principal> <D:grant> <D:privilege> "
    "<read-free-busy xmlns=\"urn:ietf:params:xml:ns:caldav\" /> </D:privilege> </D:grant> </D:ace> </D:acl>";

struct Privilege {
    uint64_t bit;
    const char* name;
    bool dav;  // in the DAV: namespace, else in the private one
};

// In increasing bit order: the order the request body lists them in.
const Privilege kPrivileges[] = {
    {KXWebDavACL::kLookup, "lookup", false},
    {KXWebDavACL::kReadContent, "read-content", false},
    {KXWebDavACL::kWriteAcl, "write-acl", true},
    {KXWebDavACL::kWriteContent, "write-content", true},
    {KXWebDavACL::kBindCollection, "bind-collection", false},
    {KXWebDavACL::kBindItem, "bind-item", false},
    {KXWebDavACL::kUnbindCollection, "unbind-collection", false},
    {KXWebDavACL::kUnbindItem, "unbind-item", false},
    {KXWebDavACL::kReadCurrentUserPrivilegeSet, "read-current-user-privilege-set", true},
};

}  // namespace

KXWebDavACL::KXWebDavACL(const std::string& xml, const std::string& folderPath)
    : KXWebDavACL(KXWebDavACLReader::read(xml), folderPath) {}

// Takes one element per granting ACE without merging, so a user named by two ACEs appears twice
// here.
KXWebDavACL::KXWebDavACL(const std::vector<KXACLEntry>& entries, const std::string& folderPath) : path(folderPath) {
    for (const KXACLEntry& entry : entries) {
        if (entry.denies)
            denials.push_back(entry.denial);
        // An ACE that neither grants nor denies is a user with no privilege, as an empty grant.
        if (!entry.user.empty() && (entry.grants || !entry.denies))
            elements.push_back(KXACLElement{entry.user, entry.granted});
    }
}

// Written by hand because the const mask members delete the implicit assignment. A new data member
// must be added here too, or assignment would silently leave it behind.
KXWebDavACL& KXWebDavACL::operator=(const KXWebDavACL& other) {
    if (this != &other) {
        elements = other.elements;
        denials = other.denials;
        path = other.path;
    }
    return *this;
}

KXWebDavACL::~KXWebDavACL() = default;

// Namespace and name must both match: "lookup" in DAV: gives 0, as that privilege is in the
// private namespace. Callers can OR the 0 into a mask without effect.
uint64_t KXWebDavACL::privilegeBit(const std::string& nspace, const std::string& name) {
    for (const Privilege& privilege : kPrivileges)
        if (name == privilege.name && nspace == (privilege.dav ? "DAV:" : kPrivateNamespace))
            return privilege.bit;
    return 0;
}

std::string KXWebDavACL::getXML() const {
    std::string body = kBodyStart;
    // Denials first: a server may take only ACLs whose denials come before the grants.
    for (const KXACLDenial& denial : denials) {
        if (!denial.writtenBack)
            continue;
        body += "\n<D:ace>\n ";
        // Principal and privileges are XML already, so they go in unescaped; escaping them again
        // would turn their tags into text.
        body += denial.principal;
        body += "\n <D:deny>\n";
        for (const std::string& privilege : denial.privileges) {
            body += "  <D:privilege>";
            body += privilege;
            body += "</D:privilege>\n";
        }
        body += " </D:deny>\n</D:ace>\n";
    }
    for (const KXACLElement& element : elements) {
        body += "\n<D:ace>\n";
        body += " <D:principal><D:href>/webdav/users/";
        body += rv::RVString::urlencode(element.user);
        body += "/</D:href></D:principal>\n";
        body += " <D:grant>\n";
        for (const Privilege& privilege : kPrivileges) {
            // Bits above 0x80 are not sent, which leaves out read-current-user-privilege-set. A
            // mask of 0x103 therefore lists lookup and read-content only, and a mask of 0 gives an
            // empty grant.
            if (privilege.bit > kUnbindItem || (element.flags & privilege.bit) == 0)
                continue;
            if (privilege.dav) {
                body += "  <D:privilege><D:";
                body += privilege.name;
                body += " /></D:privilege>\n";
            } else {
                body += "  <D:privilege><";
                body += privilege.name;
                body += " xmlns=\"";
                body += kPrivateNamespace;
                body += "\" /></D:privilege>\n";
            }
        }
        body += " </D:grant>\n</D:ace>\n";
    }
    body += kBodyEnd;
    return body;
}

// The reader runs to its end before the list is touched, so a text it refuses changes nothing,
// even with clear set.
void KXWebDavACL::updateACLFromXML(const std::string& xml, bool clear) { updateACL(KXWebDavACLReader::read(xml), clear); }

void KXWebDavACL::updateACL(const std::vector<KXACLEntry>& entries, bool clear) {
    if (clear) {
        elements.clear();
        denials.clear();
    }
    // Collected first and added after the loop: replacing held denials one by one would let a
    // second denial of the same principal in this update erase the first.
    std::vector<KXACLDenial> readDenials;
    for (const KXACLEntry& entry : entries) {
        // Path decoding keeps "+" as it is: "a+b@x.org" is a user of its own, not "a b@x.org".
        const std::string user = rv::RVString::urldecodePath(entry.user);
        // The decoded name is checked, since percent escapes could hide characters that make it
        // unsafe.
        const bool usable = !entry.user.empty() && rv::fs::RVPath::isSafeName(user);
        if (entry.denies) {
            // Kept whatever its principal: dropping it would grant what the server denied.
            KXACLDenial denial = entry.denial;
            // With the name emptied, the denial counts against no single user but still goes back
            // with its principal.
            denial.user = usable ? user : std::string();
            readDenials.push_back(std::move(denial));
        }
        // An ACE that only denies adds no element. One that does neither passes on with a mask of
        // 0.
        if (entry.user.empty() || (!entry.grants && entry.denies))
            continue;
        if (!usable) {
            RV_LOG_ERROR("Skipped access-list entry with an unusable user name {0}\n", entry.user);
            continue;
        }
        bool merged = false;
        for (KXACLElement& element : elements) {
            if (element.user == user) {
                // The mask is replaced, not combined, so a privilege that is gone from the new
                // entry goes from the list: 0x13B followed by 0x103 leaves 0x103.
                element.flags = entry.granted;
                merged = true;
                break;
            }
        }
        if (!merged)
            elements.push_back(KXACLElement{user, entry.granted});
    }
    // The server's denials of a principal replace those the list held for it.
    for (KXACLDenial& denial : readDenials) {
        // Principals are compared as XML text. Held denials of principals that this update does
        // not deny stay.
        denials.erase(std::remove_if(denials.begin(), denials.end(),
                                     [&](const KXACLDenial& held) { return held.principal == denial.principal; }),
                      denials.end());
    }
    for (KXACLDenial& denial : readDenials)
        denials.push_back(std::move(denial));
}

// Reads into a temporary list with an empty path and returns only its elements; denials in the
// text are dropped.
std::vector<KXACLElement> KXWebDavACL::getACLFromXML(const std::string& xml) const {
    return KXWebDavACL(xml, std::string()).elements;
}

bool KXWebDavACL::getUsernameFromAce(const std::string& ace, std::string& user) const {
    const std::vector<KXACLEntry> entries = KXWebDavACLReader::read(ace);
    // Only the first ACE counts, and user keeps its old value when false is returned.
    if (entries.empty() || entries.front().user.empty())
        return false;
    user = entries.front().user;
    return true;
}

uint64_t KXWebDavACL::getPrivilegesFromAce(const std::string& ace) const {
    const std::vector<KXACLEntry> entries = KXWebDavACLReader::read(ace);
    return entries.empty() ? 0 : entries.front().granted;
}

uint64_t KXWebDavACL::deniedTo(const std::string& user) const {
    uint64_t denied = 0;
    // Denials add up. One for a principal that is no server user has an empty name and is passed
    // over, even if the user asked for is empty too.
    for (const KXACLDenial& denial : denials)
        if (denial.everyone || (!denial.user.empty() && denial.user == user))
            denied |= denial.flags;
    return denied;
}

// Compares for equality, so one denied bit can change the level: 0x1FF less write-acl (0x4) is
// 0x1FB, which is KXACL_ALL, while 0x1FF less write-content (0x8) is 0x1F7, which is KXACL_NONE.
KXACLPermission KXWebDavACL::toPermissionEnum(uint64_t mask) const {
    if (mask == fullMask)
        return KXACL_FULL;
    if (mask == allMask)
        return KXACL_ALL;
    if (mask == writeMask)
        return KXACL_WRITE;
    if (mask == readMask)
        return KXACL_READ;
    return KXACL_NONE;
}

uint64_t KXWebDavACL::toPermissionFlag(KXACLPermission level) const {
    switch (level) {
        case KXACL_READ:
            return readMask;
        case KXACL_WRITE:
            return writeMask;
        case KXACL_ALL:
            return allMask;
        case KXACL_FULL:
            return fullMask;
        // KXACL_NONE and combined values such as KXACL_READ | KXACL_WRITE give no privilege.
        default:
            return 0;
    }
}

std::vector<KXACLUserPermission> KXWebDavACL::getUserPermissions() const {
    std::vector<KXACLUserPermission> rows;
    for (const KXACLElement& element : elements)
        if (element.user != kUnknownUser)
            rows.push_back(KXACLUserPermission{element.user, toPermissionEnum(element.flags & ~deniedTo(element.user))});
    return rows;
}

KXACLUserPermission KXWebDavACL::getUserPermissions(const std::string& user) const {
    return KXACLUserPermission{user, toPermissionEnum(getUserMask(user))};
}

uint64_t KXWebDavACL::getUserMask(const std::string& user) const {
    for (const KXACLElement& element : elements)
        if (element.user == user)
            return element.flags & ~deniedTo(user);
    return 0;
}

// Overwrites the grant of the first element with this name or appends a new one. Denials still
// apply, so the level read back can be lower than the one set.
void KXWebDavACL::setPermissionToUser(const std::string& user, KXACLPermission level) {
    const uint64_t mask = toPermissionFlag(level);
    for (KXACLElement& element : elements) {
        if (element.user == user) {
            element.flags = mask;
            return;
        }
    }
    elements.push_back(KXACLElement{user, mask});
}

// Drops every element with this name, so that a second grant to the same user does not survive the
// removal.
void KXWebDavACL::removeUser(const std::string& user) {
    std::vector<KXACLElement> kept;
    for (KXACLElement& element : elements)
        if (element.user != user)
            kept.push_back(std::move(element));
    elements = std::move(kept);
}

void KXWebDavACL::solveInheritedPermissions() {
    for (KXACLElement& element : elements)
        if (element.flags == kInheritedMask)
            element.flags = fullMask;
}
