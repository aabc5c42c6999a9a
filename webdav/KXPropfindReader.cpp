/*
 * Turns the XML events of a PROPFIND answer into one record per response element and hands each
 * finished record to the sink, so only one response is held at a time. elementStarted, textRead
 * and elementEnded must arrive in document order with the element's depth, counted from 1, and
 * finish comes last. Between events they share the collecting state, the target string that text
 * goes to, and the skip depth. Broken structure or an oversized text ends the work with an
 * RVSyntaxException. The free functions at the end work on the results: they resolve hrefs against
 * the base, sort the entries of a collection and unwrap an href kept inside a value.
 */
#include "webdav/KXPropfindReader.h"

#include <ne_alloc.h>
#include <ne_utils.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "webdav/KXWebdavResource.h"
#include "webdav/internal/KXNeonHandles.h"

namespace {

constexpr char kDav[] = "DAV:";
// Depths of the answer's structure: multistatus, response, propstat (href and status beside it),
// prop, and the properties themselves.
constexpr size_t kMultistatusDepth = 1;
constexpr size_t kResponseDepth = 2;
constexpr size_t kResponseChildDepth = 3;
constexpr size_t kPropstatChildDepth = 4;
constexpr size_t kPropertyDepth = 5;


bool isDav(const char* nspace, const char* name, const char* wanted) {
    return nspace != nullptr && std::strcmp(nspace, kDav) == 0 && std::strcmp(name, wanted) == 0;
}

// Since this always throws, callers go on without a return or an else after it.
[[noreturn]] void refuse(const std::string& why) { throw rv::RVSyntaxException("PROPFIND answer: " + why, 0); }

// The status code of an HTTP status line; refuses a text that is none.
int statusCode(const std::string& text) {
    // A copy only when there is layout to trim: most answers write the line bare.
    std::string trimmed;
    const std::string* line = &text;
    if (!text.empty() && (rv::RVString::isSpaceByte(static_cast<unsigned char>(text.front())) ||
                          rv::RVString::isSpaceByte(static_cast<unsigned char>(text.back())))) {
        trimmed = text;
        rv::RVString::trim(trimmed, rv::RVString::isSpaceByte);
        line = &trimmed;
    }
    // "HTTP/1.1 404 Not Found" gives 404. An empty status element fails here too, so it is refused
    // rather than read as code 0.
    ne_status status{};
    if (ne_parse_statusline(line->c_str(), &status) != 0)
        refuse("\"" + line->substr(0, 80) + "\" is no HTTP status line");
    // neon allocates the reason phrase on success and leaves it to the caller to free.
    ne_free(status.reason_phrase);
    return status.code;
}

unsigned int portOf(const ne_uri& uri) {
    return uri.port != 0 || uri.scheme == nullptr ? uri.port : ne_uri_defaultport(uri.scheme);
}

// Scheme and host ignore case. A missing part equals nothing, not even another missing part.
bool sameText(const char* a, const char* b) {
    return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

}  // namespace

// The first found match wins. A property the server reported without success is passed over, so
// the result is null for it, while a found but empty property gives a pointer to an empty string.
const std::string* KXPropfindResponse::value(const std::string& nspace, const std::string& name) const {
    for (const KXPropfindProperty& property : properties)
        if (property.found && property.name == name && property.nspace == nspace)
            return &property.value;
    return nullptr;
}

// The parser is used only to resolve attribute prefixes and may be null; attribute names then stay
// as written. An empty wanted set means that every property is kept.
KXPropfindReader::KXPropfindReader(Sink sink, std::set<PropertyName> wanted, ne_xml_parser* parser)
    : sink(std::move(sink)), wanted(wanted.begin(), wanted.end()), parser(parser) {}

// The result points into the wanted list. Lengths are compared before memcmp, which therefore
// stays within both texts.
const KXPropfindReader::PropertyName* KXPropfindReader::wantedProperty(const char* nspace, const char* name) const {
    // A listing asks for a dozen properties: a scan that mostly stops at the length is cheaper
    // than any search tree, and builds no text.
    const size_t length = std::strlen(name);
    for (const PropertyName& entry : wanted)
        if (entry.second.size() == length && std::memcmp(entry.second.data(), name, length) == 0 &&
            entry.first == nspace)
            return &entry;
    return nullptr;
}

// The order of the checks matters: a skipped subtree is left first, then an element inside a
// collected text is handled, and only then does depth decide. Otherwise a child of a property
// would be tested against the structure of the answer.
void KXPropfindReader::elementStarted(const char* nspace, const char* name, const char** attributes, size_t depth) {
    if (skipBelow != 0 && depth > skipBelow)
        return;
    if (collecting == Collecting::Value) {
        // A child element inside a kept value is written out, as neon's reader did.
        const std::string tag = std::string("<") + nspace + name + attributeText(attributes) + ">";
        append(tag.data(), tag.size());
        return;
    }
    if (collecting != Collecting::Nothing)
        refuse(std::string("markup inside ") + (collecting == Collecting::Href ? "an href" : "a status"));
    if (depth == kMultistatusDepth) {
        if (!isDav(nspace, name, "multistatus"))
            refuse("the document is no multistatus");
        multistatusSeen = true;
        return;
    }
    if (depth == kResponseDepth && isDav(nspace, name, "response")) {
        inResponse = true;
        // Cleared rather than replaced, the properties kept aside: the next response reuses their
        // texts' memory instead of allocating a dozen names again.
        response.href.clear();
        while (!response.properties.empty()) {
            recycled.push_back(std::move(response.properties.back()));
            response.properties.pop_back();
        }
        // At most this many properties are expected, so the list seldom has to grow; with an empty
        // wanted set it reserves nothing.
        response.properties.reserve(wanted.size());
        hrefCount = 0;
        propstatCount = 0;
        responseStatusSeen = false;
        responseStatus.clear();
        return;
    }
    if (depth == kResponseChildDepth && inResponse) {
        if (isDav(nspace, name, "href")) {
            if (++hrefCount > 1)
                refuse("a response with two hrefs");
            collecting = Collecting::Href;
            target = &response.href;
            targetLimit = kMaxHrefBytes;
            return;
        }
        if (isDav(nspace, name, "status")) {
            if (responseStatusSeen)
                refuse("a response with two statuses");
            responseStatusSeen = true;
            collecting = Collecting::Status;
            target = &responseStatus;
            targetLimit = kMaxValueBytes;
            return;
        }
        if (isDav(nspace, name, "propstat")) {
            inPropstat = true;
            ++propstatCount;
            // Marks where this propstat's properties begin, because its status may come after
            // them. If an earlier propstat added three properties, this is 3, and a failing status
            // touches only index 3 and up.
            propstatFirst = response.properties.size();
            propstatStatusSeen = false;
            propstatStatus.clear();
            return;
        }
    }
    if (depth == kPropstatChildDepth && inPropstat) {
        if (isDav(nspace, name, "prop")) {
            inProp = true;
            return;
        }
        if (isDav(nspace, name, "status")) {
            if (propstatStatusSeen)
                refuse("a propstat with two statuses");
            propstatStatusSeen = true;
            collecting = Collecting::Status;
            target = &propstatStatus;
            targetLimit = kMaxValueBytes;
            return;
        }
    }
    if (depth == kPropertyDepth && inProp) {
        // With no wanted list, kept stays null for each property, and the names are then taken
        // from the document instead.
        const PropertyName* kept = wanted.empty() ? nullptr : wantedProperty(nspace, name);
        if (!wanted.empty() && kept == nullptr) {
            skipBelow = depth;
            return;
        }
        if (recycled.empty()) {
            response.properties.emplace_back();
        } else {
            response.properties.push_back(std::move(recycled.back()));
            recycled.pop_back();
        }
        // A recycled entry still holds the names, value and found flag of an earlier response, so
        // all four fields are set again below.
        KXPropfindProperty& property = response.properties.back();
        if (kept == nullptr) {
            property.nspace.assign(nspace);
            property.name.assign(name);
        } else {
            property.nspace.assign(kept->first);
            property.name.assign(kept->second);
        }
        property.value.clear();
        property.found = true;
        collecting = Collecting::Value;
        // This pointer into the vector holds because no property is added until the current one
        // has ended.
        target = &response.properties.back().value;
        targetLimit = kMaxValueBytes;
        return;
    }
    // Anything else (a description, an error element, an extension) carries nothing read here.
    skipBelow = depth;
}

void KXPropfindReader::textRead(const char* data, size_t length) {
    if (collecting != Collecting::Nothing)
        append(data, length);
}

// Text can arrive in several pieces, so the limit is checked against the sum before anything is
// added. A text of exactly the limit still fits. In a property value the written-out tags count
// too.
void KXPropfindReader::append(const char* data, size_t length) {
    if (target->size() + length > targetLimit)
        refuse(collecting == Collecting::Href
                   ? rv::RVString::format("an href longer than {0} bytes", kMaxHrefBytes)
                   : rv::RVString::format("a value longer than {0} bytes", kMaxValueBytes));
    target->append(data, length);
}

// Mirrors elementStarted: the element that set skipBelow clears it at its own end, and the ends of
// its descendants are ignored. A description at depth 3 sets 3, its child's end at depth 4 changes
// nothing, and its own end resumes reading.
void KXPropfindReader::elementEnded(const char* nspace, const char* name, size_t depth) {
    if (skipBelow != 0) {
        if (depth == skipBelow)
            skipBelow = 0;
        return;
    }
    switch (collecting) {
        case Collecting::Value:
            // Below the property itself the end tag belongs to a child and is written out. A
            // resourcetype holding an empty DAV: collection element thus becomes
            // "<DAV:collection></DAV:collection>".
            if (depth > kPropertyDepth) {
                const std::string tag = std::string("</") + nspace + name + ">";
                append(tag.data(), tag.size());
            } else {
                collecting = Collecting::Nothing;
            }
            return;
        case Collecting::Href:
            collecting = Collecting::Nothing;
            rv::RVString::trim(response.href, rv::RVString::isSpaceByte);
            return;
        case Collecting::Status: {
            collecting = Collecting::Nothing;
            // Checked at once: a status that is no status line is no answer.
            const int code = statusCode(*target);
            // Target tells which status this was. A response's own status is checked for its form,
            // but its code is not kept.
            if (target == &propstatStatus)
                propstatCode = code;
            return;
        }
        case Collecting::Nothing:
            break;
    }
    if (depth == kPropstatChildDepth && inProp) {
        inProp = false;
    } else if (depth == kResponseChildDepth && inPropstat) {
        endPropstat();
    } else if (depth == kResponseDepth && inResponse) {
        endResponse();
    }
}

void KXPropfindReader::endPropstat() {
    // The code is read only when this propstat had a status, so one left from an earlier propstat
    // has no effect. 200 to 299 count as success.
    inPropstat = false;
    // A propstat without a status keeps its values, as neon's reader did.
    if (!propstatStatusSeen || propstatCode / 100 == 2)
        return;
    // The entries stay in the list with their names, marked as not found, so a sink can still see
    // which properties were refused.
    for (size_t i = propstatFirst; i < response.properties.size(); ++i) {
        response.properties[i].found = false;
        response.properties[i].value.clear();
    }
}

void KXPropfindReader::endResponse() {
    inResponse = false;
    // A second href was refused when it started, so only a count of 0 gets here. An href element
    // that is present but empty counts as 1.
    if (hrefCount != 1)
        refuse("a response without href");
    // A response that only carries a status names something the server would not describe:
    // dropping it would hide an entry, so the answer is refused.
    if (propstatCount == 0)
        refuse("the response for " + response.href.substr(0, 200) + " holds no properties (" +
               rv::RVString::trim(responseStatus, rv::RVString::isSpaceByte).substr(0, 80) + ")");
    // The same record is cleared and refilled for the next response, so a sink has to copy
    // whatever it wants to keep.
    sink(response);
}

// Each attribute becomes a space, the name, and the value in single quotes. A resolved prefix is
// replaced by its namespace, joined directly to the local name: a:x="1" with a bound to urn:z
// gives " urn:zx='1'". An unresolved prefix stays as written.
std::string KXPropfindReader::attributeText(const char** attributes) const {
    std::string out;
    for (const char** attribute = attributes; attribute != nullptr && attribute[0] != nullptr; attribute += 2) {
        const char* attributeName = attribute[0];
        const char* value = attribute[1] == nullptr ? "" : attribute[1];
        const char* colon = std::strchr(attributeName, ':');
        const char* nspace = nullptr;
        if (colon != nullptr && parser != nullptr)
            nspace = ne_xml_resolve_nspace(parser, attributeName, static_cast<size_t>(colon - attributeName));
        out += ' ';
        if (nspace != nullptr) {
            out += nspace;
            out += colon + 1;
        } else {
            out += attributeName;
        }
        out += "='";
        out += value;
        out += '\'';
    }
    return out;
}

// Catches a body that brought no elements at all, which no event would have refused. A multistatus
// without responses passes.
void KXPropfindReader::finish() const {
    if (!multistatusSeen)
        refuse("no multistatus element");
}

// Syntax errors, queries and fragments throw, while a well-formed href that leads elsewhere or
// cannot be used is reported by the return value. The host is filled in even for a foreign href;
// the path then stays empty.
KXHrefPlace resolveHref(const ne_uri& base, const std::string& href, std::string& host, std::string& path) {
    host.clear();
    path.clear();
    if (href.size() > KXPropfindReader::kMaxHrefBytes)
        refuse(rv::RVString::format("an href longer than {0} bytes", KXPropfindReader::kMaxHrefBytes));
    kx::neon::Uri reference;
    // Spaces and bytes beyond ASCII are taken as their percent-encoding (an IRI read as a URI),
    // rather than refusing a name a server wrote out raw.
    char* encoded = href.find('\0') == std::string::npos ? ne_path_escapef(href.c_str(), NE_PATH_NONURI) : nullptr;
    const int parsed = encoded == nullptr ? -1 : ne_uri_parse(encoded, &reference.uri);
    ne_free(encoded);
    if (parsed != 0)
        refuse("the href \"" + href.substr(0, 200) + "\" is no URI reference");
    if (reference.uri.query != nullptr || reference.uri.fragment != nullptr)
        refuse("the href \"" + href.substr(0, 200) + "\" carries a query or fragment");
    kx::neon::Uri resolved;
    // A relative reference such as "/dav/a" takes scheme, host and port from the base, so the
    // comparison below works for both absolute and relative hrefs.
    ne_uri_resolve(&base, &reference.uri, &resolved.uri);
    host = resolved.uri.host == nullptr ? std::string() : resolved.uri.host;
    if (!sameText(resolved.uri.scheme, base.scheme) || !sameText(resolved.uri.host, base.host) ||
        portOf(resolved.uri) != portOf(base))
        return KXHrefPlace::Foreign;
    return KXWebdavResource::decodeHrefPath(resolved.uri.path, path) ? KXHrefPlace::Usable : KXHrefPlace::Unsafe;
}

namespace {

// Removes every slash at the end: "/a//" gives "/a", and "/" gives the empty string.
std::string withoutTrailingSlash(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/')
        --end;
    return path.substr(0, end);
}

}  // namespace

// The result holds indexes into entries, not copies, so it is valid only alongside that same
// vector. Members keep the order in which their paths first appeared. If all paths pass the
// checks, "/c/a", "/c/b", "/c/a/" in collection "/c/" give the members 2, 1.
KXMultistatusMembers sortMultistatus(const char* operation, const std::string& collection,
                                     const std::vector<KXAnswerEntry>& entries) {
    KXMultistatusMembers sorted;
    const std::string self = withoutTrailingSlash(collection);
    std::unordered_map<std::string, size_t> slotOfPath;  // path without trailing "/" -> index in members
    for (size_t i = 0; i < entries.size(); ++i) {
        const KXAnswerEntry& entry = entries[i];
        if (!entry.usable || !KXWebdavResource::isInside(entry.path, collection)) {
            RV_LOG_ERROR("{0}({1}): dropping the unsafe or foreign href {2}\n", operation, collection, entry.href);
            ++sorted.dropped;
            continue;
        }
        const std::string key = withoutTrailingSlash(entry.path);
        // The collection's own entry is kept apart from its members. Both sides have lost their
        // trailing slashes, so "/c" and "/c/" match.
        if (key == self) {
            if (sorted.self != KXMultistatusMembers::kNone)
                RV_LOG_ERROR("{0}({1}): the answer lists {2} twice; the later one is kept\n", operation, collection,
                             entry.href);
            sorted.self = i;
            continue;
        }
        // For a known path emplace changes nothing and returns the existing slot, whose number is
        // the position in members to overwrite.
        const auto [slot, added] = slotOfPath.emplace(key, sorted.members.size());
        if (added) {
            sorted.members.push_back(i);
        } else {
            RV_LOG_ERROR("{0}({1}): the answer lists {2} twice; the later one is kept\n", operation, collection,
                         entry.href);
            sorted.members[slot->second] = i;
        }
    }
    return sorted;
}

// Accepts a value made of a line break, one line ending in the href's end tag, and a second line
// break; what follows that break is not looked at. "\n<DAV:href xmlns='DAV:'>/a/b/</DAV:href>\n"
// gives "/a/b/". When the result is false, out is left untouched.
bool unwrapHrefValue(const std::string& value, bool xmlnsOnly, std::string& out) {
    static const std::string kOpen = "<DAV:href";
    static const std::string kOpenWithXmlns = "<DAV:href xmlns='DAV:'>";
    static const std::string kClose = "</DAV:href>";
    if (value.empty() || value.front() != '\n' || value.find('\r') != std::string::npos)
        return false;
    const size_t lineEnd = value.find('\n', 1);
    if (lineEnd == std::string::npos || value.find('\n', lineEnd + 1) != std::string::npos)
        return false;
    const std::string_view line = std::string_view(value).substr(1, lineEnd - 1);
    if (line.size() < kClose.size() || line.substr(line.size() - kClose.size()) != kClose)
        return false;
    const std::string_view body = line.substr(0, line.size() - kClose.size());
    size_t start = 0;
    if (xmlnsOnly) {
        if (body.size() <= kOpenWithXmlns.size())
            return false;
        // The search starts one byte before the last place where the tag would fit, so at least
        // one byte of text follows it. With a 23-byte tag and "/a/b/" the body has 28 bytes and
        // the search runs back from 4.
        const size_t open = body.rfind(kOpenWithXmlns, body.size() - kOpenWithXmlns.size() - 1);
        if (open == std::string_view::npos)
            return false;
        start = open + kOpenWithXmlns.size();
    } else {
        if (body.size() < 2)
            return false;
        // The last byte is left out of the search, so the text after the tag is never empty. In
        // the same example the tag ends at 22, and the opening name must start at or before 13;
        // other attributes may stand between the two.
        const size_t tagEnd = body.rfind('>', body.size() - 2);
        if (tagEnd == std::string_view::npos || tagEnd < kOpen.size() ||
            body.rfind(kOpen, tagEnd - kOpen.size()) == std::string_view::npos)
            return false;
        start = tagEnd + 1;
    }
    out.assign(body.substr(start));
    return true;
}
