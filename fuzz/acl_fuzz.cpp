// A folder's DAV:acl value in the flattened form the WebDAV library hands over, read the way sharing
// reads it. Invariants: no crash; every user kept is a safe name and appears once; what the list writes
// for the ACL request, flattened the same way and read again, gives the same users with the same
// privileges (but the server's own read-current-user-privilege-set, which the request never carries).
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "corelib/fs/RVPath.h"
#include "fuzz/FuzzCheck.h"
#include "webdav/KXWebDavACL.h"

namespace {

using brindle::fuzz::printable;

// Namespace URI and local name run together, as the WebDAV library does.
constexpr char kNameSeparator = '\x01';
// The privileges a request body can carry.
constexpr uint64_t kWrittenBits = KXWebDavACL::kReadCurrentUserPrivilegeSet - 1;

std::string flatName(const char* name) {
    std::string flat;
    for (const char* c = name; *c; ++c)
        if (*c != kNameSeparator)
            flat += *c;
    return flat;
}

void onStart(void* userData, const char* name, const char**) {
    *static_cast<std::string*>(userData) += "<" + flatName(name) + ">";
}

void onEnd(void* userData, const char* name) { *static_cast<std::string*>(userData) += "</" + flatName(name) + ">"; }

void onText(void* userData, const char* text, int length) {
    std::string& out = *static_cast<std::string*>(userData);
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    }
}

// The request body in flattened form; false when it is not well-formed XML.
bool flatten(const std::string& xml, std::string& flat) {
    XML_Parser parser = XML_ParserCreateNS(nullptr, kNameSeparator);
    FUZZ_CHECK(parser != nullptr, std::string("no XML parser"));
    XML_SetUserData(parser, &flat);
    XML_SetElementHandler(parser, &onStart, &onEnd);
    XML_SetCharacterDataHandler(parser, &onText);
    const bool parsed = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);

    // The constructor keeps names as written; only the update decodes and checks them.
    const KXWebDavACL asWritten(xml, "/webdav/alice/Shared/");
    static_cast<void>(asWritten.getElements());

    KXWebDavACL list;
    list.updateACLFromXML(xml, true);
    std::set<std::string> users;
    for (const KXACLElement& element : list.getElements()) {
        FUZZ_CHECK(rv::fs::RVPath::isSafeName(element.user), "kept the unsafe user " + printable(element.user));
        FUZZ_CHECK(users.insert(element.user).second, "the user " + printable(element.user) + " is kept twice");
    }

    const std::string body = list.getXML();
    std::string flat;
    FUZZ_CHECK(flatten(body, flat), "the request body is not well-formed: " + printable(body));
    KXWebDavACL back;
    back.updateACLFromXML(flat, true);
    const std::vector<KXACLElement>& read = list.getElements();
    const std::vector<KXACLElement>& reread = back.getElements();
    FUZZ_CHECK(read.size() == reread.size(), std::to_string(read.size()) + " users read, " +
                                                 std::to_string(reread.size()) + " read back from " + printable(flat));
    for (size_t i = 0; i < read.size(); ++i) {
        FUZZ_CHECK(read[i].user == reread[i].user,
                   "the user " + printable(read[i].user) + " reads back as " + printable(reread[i].user));
        FUZZ_CHECK((read[i].flags & kWrittenBits) == reread[i].flags,
                   "the privileges of " + printable(read[i].user) + " change from " + std::to_string(read[i].flags) +
                       " to " + std::to_string(reread[i].flags));
    }
    return 0;
}
