#include "webdav/KXWebDavACL.h"

#include <utility>

#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVPath.h"

namespace {

constexpr char kUnknownUser[] = "[unknown]";
constexpr char kBodyStart[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?> <D:acl xmlns:D=\"DAV:\">";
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

// The leftmost "<open>(.*?)<close>" at or after `from`, the dot stopping at "\r" as the standard
// regex's does: the text between the tags goes to `body`, the position behind the closing tag is
// returned (npos when there is none). Searched by hand, since the standard regex recurses per
// character and one long entry would exhaust the stack.
std::string::size_type findShortest(const std::string& text, std::string::size_type from, const std::string& open,
                                    const std::string& close, std::string& body) {
    for (std::string::size_type at = text.find(open, from); at != std::string::npos; at = text.find(open, from)) {
        const std::string::size_type start = at + open.size();
        const std::string::size_type end = text.find(close, start);
        if (end == std::string::npos)
            return std::string::npos;
        const std::string::size_type lineEnd = text.find('\r', start);
        if (lineEnd == std::string::npos || lineEnd > end) {
            body = text.substr(start, end - start);
            return end + close.size();
        }
        // Every opening before the line end meets it before this closing tag.
        from = lineEnd + 1;
    }
    return std::string::npos;
}

// Calls `onAce` with the text of every ACE of a flattened DAV:acl value, in document order.
template <class OnAce>
void forEachAce(const std::string& xml, OnAce onAce) {
    static const std::string kAceOpen = "<DAV:ace>";
    static const std::string kAceClose = "</DAV:ace>";
    std::string text = xml;
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    std::string ace;
    for (auto at = findShortest(text, 0, kAceOpen, kAceClose, ace); at != std::string::npos;
         at = findShortest(text, at, kAceOpen, kAceClose, ace))
        onAce(ace);
}

}  // namespace

KXWebDavACL::KXWebDavACL(const std::string& xml, const std::string& folderPath)
    : elements(getACLFromXML(xml)), path(folderPath) {}

KXWebDavACL& KXWebDavACL::operator=(const KXWebDavACL& other) {
    if (this != &other) {
        elements = other.elements;
        path = other.path;
    }
    return *this;
}

KXWebDavACL::~KXWebDavACL() = default;

std::string KXWebDavACL::getXML() const {
    std::string body = kBodyStart;
    for (const KXACLElement& element : elements) {
        body += "\n<D:ace>\n";
        body += " <D:principal><D:href>/webdav/users/";
        body += rv::RVString::urlencode(element.user);
        body += "/</D:href></D:principal>\n";
        body += " <D:grant>\n";
        for (const Privilege& privilege : kPrivileges) {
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

void KXWebDavACL::updateACLFromXML(const std::string& xml, bool clear) {
    if (clear)
        elements.clear();
    forEachAce(xml, [this](const std::string& ace) {
        std::string written;
        if (!getUsernameFromAce(ace, written))
            return;
        // Path decoding keeps "+" as it is: "a+b@x.org" is a user of its own, not "a b@x.org".
        const std::string user = rv::RVString::urldecodePath(written);
        if (!rv::fs::RVPath::isSafeName(user)) {
            RV_LOG_ERROR("Skipped access-list entry with an unusable user name {0}\n", written);
            return;
        }
        const uint64_t mask = getPrivilegesFromAce(ace);
        for (KXACLElement& element : elements) {
            if (element.user == user) {
                element.flags = mask;
                return;
            }
        }
        elements.push_back(KXACLElement{user, mask});
    });
}

std::vector<KXACLElement> KXWebDavACL::getACLFromXML(const std::string& xml) const {
    std::vector<KXACLElement> result;
    forEachAce(xml, [this, &result](const std::string& ace) {
        std::string user;
        if (getUsernameFromAce(ace, user))
            result.push_back(KXACLElement{user, getPrivilegesFromAce(ace)});
    });
    return result;
}

bool KXWebDavACL::getUsernameFromAce(const std::string& ace, std::string& user) const {
    static const std::string kHrefOpen = "<DAV:href>/webdav/users/";
    static const std::string kHrefClose = "/</DAV:href>";
    std::string found;
    if (findShortest(ace, 0, kHrefOpen, kHrefClose, found) == std::string::npos)
        return false;
    user = found;
    return true;
}

uint64_t KXWebDavACL::getPrivilegesFromAce(const std::string& ace) const {
    uint64_t mask = 0;
    for (const Privilege& privilege : kPrivileges) {
        const std::string marker = std::string(privilege.dav ? "DAV:" : kPrivateNamespace) + privilege.name;
        if (ace.find(marker) != std::string::npos)
            mask |= privilege.bit;
    }
    return mask;
}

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
        default:
            return 0;
    }
}

std::vector<KXACLUserPermission> KXWebDavACL::getUserPermissions() const {
    std::vector<KXACLUserPermission> rows;
    for (const KXACLElement& element : elements)
        if (element.user != kUnknownUser)
            rows.push_back(KXACLUserPermission{element.user, toPermissionEnum(element.flags)});
    return rows;
}

KXACLUserPermission KXWebDavACL::getUserPermissions(const std::string& user) const {
    for (const KXACLElement& element : elements)
        if (element.user == user)
            return KXACLUserPermission{user, toPermissionEnum(element.flags)};
    return KXACLUserPermission{user, KXACL_NONE};
}

uint64_t KXWebDavACL::getUserMask(const std::string& user) const {
    for (const KXACLElement& element : elements)
        if (element.user == user)
            return element.flags;
    return 0;
}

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
