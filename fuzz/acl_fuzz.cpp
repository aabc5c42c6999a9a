// A folder's access list as a server sends it (a PROPFIND answer or a bare DAV:acl element), read the
// way sharing reads it. Invariants: no crash; a text is read whole or refused with a syntax error,
// and a refused text leaves the list it was merged into unchanged; every user kept is a safe name and
// appears once; no user's mask holds a privilege a denial naming the user denies; the request body
// the list writes is well-formed XML, and read again gives the same users with the same privileges
// (but the server's own read-current-user-privilege-set, which the request never carries) and the
// same denials, and writes the same body again.
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "corelib/RVException.h"
#include "corelib/fs/RVPath.h"
#include "fuzz/FuzzCheck.h"
#include "webdav/KXWebDavACL.h"

namespace {

using brindle::fuzz::printable;

// The privileges a request body can carry in a grant.
constexpr uint64_t kWrittenBits = KXWebDavACL::kReadCurrentUserPrivilegeSet - 1;

bool wellFormed(const std::string& xml) {
    XML_Parser parser = XML_ParserCreateNS(nullptr, '\x01');
    FUZZ_CHECK(parser != nullptr, std::string("no XML parser"));
    const bool parsed = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed;
}

// Merges `xml` into `list`; false when the text was refused.
bool merge(KXWebDavACL& list, const std::string& xml) {
    try {
        list.updateACLFromXML(xml, true);
        return true;
    } catch (const rv::RVSyntaxException&) {
        return false;
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, std::string("the reader threw ") + e.what() + " for " + printable(xml));
    }
    return false;
}

std::string denialText(const KXACLDenial& denial) {
    std::string text = denial.user + "|" + (denial.everyone ? "*" : "") + "|" + denial.principal + "|" +
                       std::to_string(denial.flags);
    for (const std::string& privilege : denial.privileges)
        text += "|" + privilege;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);

    // The constructor keeps names as written; only the update decodes and checks them.
    try {
        const KXWebDavACL asWritten(xml, "/webdav/alice/Shared/");
        static_cast<void>(asWritten.getElements());
    } catch (const rv::RVSyntaxException&) {
        // refused whole, as the update below must be too
    }

    KXWebDavACL list;
    list.setPermissionToUser("before", KXACL_READ);
    if (!merge(list, xml)) {
        FUZZ_CHECK(list.getElements().size() == 1 && list.getUserMask("before") == list.readMask &&
                       list.getDenials().empty(),
                   "a refused text changed the list: " + printable(xml));
        return 0;
    }
    std::set<std::string> users;
    for (const KXACLElement& element : list.getElements()) {
        FUZZ_CHECK(rv::fs::RVPath::isSafeName(element.user), "kept the unsafe user " + printable(element.user));
        FUZZ_CHECK(users.insert(element.user).second, "the user " + printable(element.user) + " is kept twice");
    }
    for (const KXACLDenial& denial : list.getDenials()) {
        if (!denial.user.empty())
            FUZZ_CHECK((list.getUserMask(denial.user) & denial.flags) == 0,
                       "the user " + printable(denial.user) + " keeps a privilege denied to them");
    }

    const std::string body = list.getXML();
    FUZZ_CHECK(wellFormed(body), "the request body is not well-formed: " + printable(body));
    KXWebDavACL back;
    FUZZ_CHECK(merge(back, body), "the request body does not read back: " + printable(body));
    const std::vector<KXACLElement>& read = list.getElements();
    const std::vector<KXACLElement>& reread = back.getElements();
    FUZZ_CHECK(read.size() == reread.size(), std::to_string(read.size()) + " users read, " +
                                                 std::to_string(reread.size()) + " read back from " + printable(body));
    for (size_t i = 0; i < read.size(); ++i) {
        FUZZ_CHECK(read[i].user == reread[i].user,
                   "the user " + printable(read[i].user) + " reads back as " + printable(reread[i].user));
        FUZZ_CHECK((read[i].flags & kWrittenBits) == reread[i].flags,
                   "the privileges of " + printable(read[i].user) + " change from " + std::to_string(read[i].flags) +
                       " to " + std::to_string(reread[i].flags));
    }
    std::vector<std::string> denied;
    for (const KXACLDenial& denial : list.getDenials())
        if (denial.writtenBack)
            denied.push_back(denialText(denial));
    std::vector<std::string> deniedBack;
    for (const KXACLDenial& denial : back.getDenials())
        deniedBack.push_back(denialText(denial));
    FUZZ_CHECK(denied == deniedBack, "the denials change when read back from " + printable(body));
    FUZZ_CHECK(back.getXML() == body, "the request body changes when read back and written again: " + printable(body));
    return 0;
}
