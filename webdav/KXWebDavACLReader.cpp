/*
 * Turns the XML of one ACE, one access list or a multistatus answer into entries while neon
 * streams it. read() drives the parse, and the callbacks keep a stack of open elements in which an
 * element's meaning depends on its parent's kind. An ACE is built in one member and moves at its
 * end to the list; a list inside a propstat waits there until its status is known, then commit
 * makes it the result. Alongside, principals and denied privileges are rebuilt as XML text in a
 * single buffer. Structures that leave the meaning open end in refuse().
 */
#include "webdav/KXWebDavACLReader.h"

#include <ne_alloc.h>
#include <ne_utils.h>
#include <ne_xml.h>

#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include "corelib/RVException.h"
#include "corelib/RVString.h"
#include "corelib/xml/RVXmlNeon.h"
#include "webdav/internal/KXNeonHandles.h"

namespace {

constexpr char kDav[] = "DAV:";
constexpr char kUsersPrefix[] = "/webdav/users/";
// Namespaces no element written as the default one may have.
constexpr char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";
constexpr char kXmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

// Kept namespaces go into an attribute value, whose white space is normalised to blanks when it is
// read: it is written as character references.
const std::map<char, std::string> kAttributeEscapes = {{'&', "&amp;"}, {'<', "&lt;"},   {'"', "&quot;"},
                                                       {'\t', "&#9;"}, {'\n', "&#10;"}, {'\r', "&#13;"}};
// A raw carriage return in kept text would be read back as a line feed.
const std::map<char, std::string> kTextEscapes = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\r', "&#13;"}};

bool isDav(const std::string& nspace, const std::string& name, const char* wanted) {
    return nspace == kDav && name == wanted;
}

[[noreturn]] void refuse(const std::string& why) {
    throw rv::RVSyntaxException("The access list cannot be read whole: " + why, 0);
}

// Kept elements are written into the ACL request's body, whose root declares the prefix D for DAV:;
// every other element declares its own namespace as the default one.
std::string startTag(const std::string& nspace, const std::string& name) {
    if (nspace == kDav)
        return "<D:" + name + ">";
    // XML forbids declaring these two as a default namespace, so such an element could not be
    // written back.
    if (nspace == kXmlNamespace || nspace == kXmlnsNamespace)
        refuse("an element to keep is in a reserved namespace");
    // An element without a namespace gets xmlns="", which shields it from the default that a kept
    // element around it declares.
    return "<" + name + " xmlns=\"" + rv::RVString::escape(nspace, kAttributeEscapes) + "\">";
}

std::string endTag(const std::string& nspace, const std::string& name) {
    return nspace == kDav ? "</D:" + name + ">" : "</" + name + ">";
}

// The status code of a DAV:status text; false when it is no status line.
bool statusClass(const std::string& text, int& klass) {
    // Works on a copy, as trimming changes the string; a status element may have line breaks
    // around its text.
    std::string line = text;
    rv::RVString::trim(line, rv::RVString::isSpaceByte);
    ne_status status{};
    if (ne_parse_statusline(line.c_str(), &status) != 0)
        return false;
    // neon allocates the reason phrase when the line parses, and the caller has to free it.
    ne_free(status.reason_phrase);
    // Only the first digit of the code is passed on: 2 for 200 as for 204.
    klass = status.klass;
    return true;
}

}  // namespace

void KXWebDavACLReader::elementStarted(const char* nspace, const char* name, const char** /*attributes*/,
                                       size_t /*depth*/) {
    start(nspace == nullptr ? "" : nspace, name == nullptr ? "" : name);
}

void KXWebDavACLReader::elementEnded(const char* nspace, const char* name, size_t /*depth*/) {
    // The end tag has to be added before end(), which moves the buffer into the ACE when the kept
    // element closes.
    if (keeping)
        keptXml += endTag(nspace == nullptr ? "" : nspace, name == nullptr ? "" : name);
    end();
}

void KXWebDavACLReader::append(std::string& to, const char* data, size_t length) const {
    // The length is tested first so that the subtraction cannot wrap around; text exactly at the
    // limit is still taken.
    if (length > kMaxTextBytes || to.size() > kMaxTextBytes - length)
        refuse(rv::RVString::format("a text is longer than {0} bytes", kMaxTextBytes));
    to.append(data, length);
}

void KXWebDavACLReader::startKeeping() {
    keeping = true;
    keptXml.clear();
}

// Decides what an element is by its name and its parent's kind. An href counts only directly
// inside a principal, so the href of a response is never taken for a user.
KXWebDavACLReader::Kind KXWebDavACLReader::childKind(const std::string& nspace, const std::string& name) const {
    // A root may be a whole answer, a bare list or a single ACE.
    if (open.empty()) {
        if (isDav(nspace, name, "multistatus"))
            return Kind::Multistatus;
        if (isDav(nspace, name, "acl"))
            return Kind::Acl;
        return isDav(nspace, name, "ace") ? Kind::Ace : Kind::Other;
    }
    if (nspace != kDav)
        return Kind::Other;
    switch (open.back().kind) {
        case Kind::Multistatus:
            return name == "response" ? Kind::Response : Kind::Other;
        case Kind::Response:
            return name == "propstat" ? Kind::Propstat : Kind::Other;
        case Kind::Propstat:
            return name == "prop" ? Kind::Prop : name == "status" ? Kind::Status : Kind::Other;
        case Kind::Prop:
            return name == "acl" ? Kind::Acl : Kind::Other;
        case Kind::Acl:
            return name == "ace" ? Kind::Ace : Kind::Other;
        case Kind::Ace:
            return name == "principal" ? Kind::Principal
                   : name == "grant"   ? Kind::Grant
                   : name == "deny"    ? Kind::Deny
                                       : Kind::Other;
        case Kind::Principal:
            return name == "href" ? Kind::PrincipalHref : Kind::Other;
        case Kind::Grant:
        case Kind::Deny:
            return name == "privilege" ? Kind::Privilege : Kind::Other;
        // Below an element of kind Other everything is Other too, so an ace nested in unknown
        // markup is not read.
        default:
            return Kind::Other;
    }
}

// Works in a fixed order: classify against the parent, extend a running copy, reset or count state
// for the new element, apply what it means to its parent, and push it last. Until that push,
// open.back() is still the parent.
void KXWebDavACLReader::start(const std::string& nspace, const std::string& name) {
    if (open.size() >= kMaxDepth)
        refuse(rv::RVString::format("it is nested deeper than {0} elements", kMaxDepth));
    const Kind parent = open.empty() ? Kind::Other : open.back().kind;
    const Kind kind = childKind(nspace, name);
    Frame frame{kind, false};
    // Only elements inside a kept one get their tag here; the kept element itself starts the
    // buffer further down.
    if (keeping) {
        keptXml += startTag(nspace, name);
        if (keptXml.size() > kMaxTextBytes)
            refuse(rv::RVString::format("an element is longer than {0} bytes", kMaxTextBytes));
    }

    switch (kind) {
        // Each propstat has its own status, so nothing may carry over from the one before.
        case Kind::Propstat:
            propstatAces.clear();
            propstatLists = 0;
            propstatStatuses = 0;
            statusLine.clear();
            break;
        case Kind::Prop:
            propLists = 0;
            break;
        case Kind::Status:
            ++propstatStatuses;
            statusLine.clear();
            break;
        case Kind::Acl:
            // Lists are counted only inside a prop; a bare acl root has no status to wait for.
            if (parent == Kind::Prop && ++propLists > 1)
                refuse("a property set holds two access lists");
            listAces.clear();
            break;
        case Kind::Ace:
            beginAce();
            break;
        case Kind::Principal:
            if (++principals > 1)
                refuse("an ACE names two principals");
            principalChildren = 0;
            // Kept for every ACE, since whether it denies may only show in a later sibling.
            frame.keptRoot = true;
            break;
        case Kind::PrincipalHref:
            principalIsHref = true;
            href.clear();
            break;
        case Kind::Grant:
            ace.grants = true;
            break;
        case Kind::Deny:
            ace.denies = true;
            break;
        default:
            break;
    }

    if (parent == Kind::Principal) {
        // Children of any namespace count, because an ACE with two principals in one could be
        // credited to the wrong user.
        if (++principalChildren > 1)
            refuse("an ACE's principal names two");
        if (nspace == kDav && (name == "all" || name == "authenticated"))
            ace.denial.everyone = true;
    } else if (parent == Kind::Ace && nspace == kDav) {
        // An invert is of kind Other, so an href in the principal inside it is not read as the
        // user.
        if (name == "invert") {
            // Everyone but the principal inside: no user of ours, and kept whole when it denies.
            if (++principals > 1)
                refuse("an ACE names two principals");
            frame.keptRoot = true;
        } else if (name == "protected" || name == "inherited") {
            ace.denial.writtenBack = false;
        }
    } else if (parent == Kind::Privilege && !keeping) {
        // The last open element is the privilege and the one below it its grant or deny. That one
        // always exists, since a privilege is recognised only inside those two.
        const Kind grantOrDeny = open[open.size() - 2].kind;
        const uint64_t bit = KXWebDavACL::privilegeBit(nspace, name);
        // A privilege without a known bit adds 0. For a denial its XML is still kept, so it is
        // written back although no mask shows it.
        if (grantOrDeny == Kind::Grant) {
            ace.granted |= bit;
        } else {
            // Read widely, so that a list never shows more than the server allows.
            ace.denial.flags |= nspace == kDav && name == "all" ? KXWebDavACL::kAllPrivileges : bit;
            frame.keptRoot = true;
        }
    }

    if (frame.keptRoot) {
        // Clears the buffer, so the start tag has to be set after this call.
        startKeeping();
        keptXml = startTag(nspace, name);
    }
    open.push_back(frame);
}

void KXWebDavACLReader::textRead(const char* data, size_t length) {
    if (open.empty())
        return;
    // The parser has already resolved entities: "&lt;" arrives as "<" and must be escaped again to
    // stay text.
    if (keeping) {
        const std::string escaped = rv::RVString::escape(std::string_view(data, length), kTextEscapes);
        append(keptXml, escaped.data(), escaped.size());
    }
    // A text may arrive in several pieces, so it is appended and interpreted only when its element
    // ends.
    switch (open.back().kind) {
        case Kind::PrincipalHref:
            append(href, data, length);
            break;
        case Kind::Status:
            append(statusLine, data, length);
            break;
        default:
            break;
    }
}

void KXWebDavACLReader::end() {
    if (open.empty())
        return;
    const Frame frame = open.back();
    const Kind parent = open.size() >= 2 ? open[open.size() - 2].kind : Kind::Other;
    if (frame.keptRoot) {
        keeping = false;
        // Directly under an ACE the kept element is the principal or invert; otherwise it is one
        // denied privilege.
        if (parent == Kind::Ace)
            ace.denial.principal = std::move(keptXml);
        else
            ace.denial.privileges.push_back(std::move(keptXml));
        keptXml.clear();
    }
    switch (frame.kind) {
        case Kind::Multistatus:
            multistatusRead = true;
            break;
        case Kind::Propstat:
            endPropstat();
            break;
        case Kind::Acl:
            // A list in a property set is held back until its propstat ends, because the status
            // may follow the property. A bare list is the whole answer and is committed at once.
            if (parent == Kind::Prop) {
                ++propstatLists;
                propstatAces = std::move(listAces);
            } else if (open.size() == 1) {
                commit(listAces);
            }
            listAces.clear();
            break;
        case Kind::Ace:
            endAce();
            // An ACE that is itself the root becomes a result of one entry; any other joins its
            // list.
            if (open.size() == 1) {
                std::vector<KXACLEntry> single{std::move(ace)};
                commit(single);
            } else {
                listAces.push_back(std::move(ace));
            }
            // The old value was handed on, so a fresh one is put in its place.
            ace = KXACLEntry();
            break;
        default:
            break;
    }
    open.pop_back();
}

void KXWebDavACLReader::beginAce() {
    ace = KXACLEntry();
    principals = 0;
    principalChildren = 0;
    principalIsHref = false;
    href.clear();
}

// Takes the user out of the collected href. "/webdav/users/a%40x.org/" gives "a%40x.org", still
// encoded; a full URL, a missing final slash or an empty name leaves the user empty.
void KXWebDavACLReader::endAce() {
    if (principalIsHref) {
        std::string text = href;
        rv::RVString::trim(text, rv::RVString::isSpaceByte);
        const size_t prefix = std::strlen(kUsersPrefix);
        // The prefix has 14 characters, so at least 16 are needed: one for the name and one for
        // the final slash.
        if (text.size() > prefix + 1 && text.compare(0, prefix, kUsersPrefix) == 0 && text.back() == '/')
            ace.user = text.substr(prefix, text.size() - prefix - 1);
    }
    ace.denial.user = ace.user;
}

void KXWebDavACLReader::endPropstat() {
    // A propstat about other properties may have any status, so it is not examined.
    if (propstatLists == 0)
        return;
    // With no status or several it is open whether the list was really given.
    if (propstatStatuses != 1)
        refuse(rv::RVString::format("the access list comes with {0} status lines", propstatStatuses));
    int klass = 0;
    if (!statusClass(statusLine, klass))
        refuse("the access list's status line does not read");
    if (klass == 2)
        commit(propstatAces);
    // Any other status: the server did not give the property.
}

void KXWebDavACLReader::commit(std::vector<KXACLEntry>& aces) {
    // Entries do not say which list they came from, so a second one, such as that of another
    // response, cannot be merged or chosen between.
    if (listCommitted)
        refuse("the answer holds two access lists");
    listCommitted = true;
    result = std::move(aces);
}

void KXWebDavACLReader::finish() const {
    if (!open.empty())
        refuse("the XML ends inside an element");
}

std::vector<KXACLEntry> KXWebDavACLReader::read(const std::string& xml) {
    if (xml.empty())
        return {};
    const kx::neon::XmlParserPtr parser(ne_xml_create());
    // The shared pointer in sax owns the reader. The plain pointer is kept to reach its result and
    // is valid as long as sax lives.
    auto* reader = new KXWebDavACLReader;
    rv::xml::RVXmlSAX sax;
    sax.handler = rv::RVSharedPtr<rv::xml::RVXMLHandler>(reader);
    rv::xml::pushSAXHandler(parser.get(), sax);
    // A block of length 0 tells neon that the document has ended, which brings out errors such as
    // unclosed elements. It is sent only if the text itself parsed.
    if (ne_xml_parse(parser.get(), xml.data(), xml.size()) == 0)
        static_cast<void>(ne_xml_parse(parser.get(), "", 0));
    // Asked before neon's own error, so that an exception raised in a callback comes out with its
    // own reason.
    sax.rethrowParseException();
    if (ne_xml_failed(parser.get()) != 0)
        refuse(std::string("the XML does not parse: ") + ne_xml_get_error(parser.get()));
    reader->finish();
    return std::move(reader->result);
}
