// The reader of PROPFIND answers: a DAV:multistatus as neon's XML parser reports it through
// rv::xml::RVXmlSAX (whose depth limit holds here too), turned into one KXPropfindResponse per
// response element, handed to the sink when the element ends. Property values read as neon's own
// PROPFIND reader gave them: the text, with child elements written as "<" namespace name ">", so
// stored resource types keep their form. One parse per reader, on the thread of its request.
//
// An answer that cannot be read whole is refused, never shortened: the reader throws
// rv::RVSyntaxException (which aborts the parse) for an href longer than kMaxHrefBytes, a kept
// value or status longer than kMaxValueBytes, a response without exactly one href or without a
// propstat, and a response or propstat holding two statuses or one that is no HTTP status line.
// finish() throws the same when the document held no multistatus at all.
#pragma once

#include <ne_uri.h>
#include <ne_xml.h>

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corelib/xml/RVXmlSAX.h"

struct KXPropfindProperty {
    std::string nspace;  // "" for an element without namespace
    std::string name;
    std::string value;   // empty when not found
    bool found = false;  // false when its propstat's status was not 2xx
};

struct KXPropfindResponse {
    std::string href;  // as the answer gave it, white space trimmed
    std::vector<KXPropfindProperty> properties;  // every propstat's, in answer order

    // The value of the first found property of that name; nullptr when none was found.
    const std::string* value(const std::string& nspace, const std::string& name) const;
};

class KXPropfindReader : public rv::xml::RVXMLHandler {
public:
    // Longest href kept, in bytes. A local path is at most 4,096 bytes (PATH_MAX), 12,288 once
    // every byte is percent-encoded; a server name and prefix in front of that fit many times over.
    static constexpr size_t kMaxHrefBytes = size_t{64} * 1024;
    // Longest property value (flattened) or status text kept, in bytes. The values read are tags,
    // hashes, names, dates and links; anything near this is no value a client reads.
    static constexpr size_t kMaxValueBytes = size_t{1} << 20;

    using PropertyName = std::pair<std::string, std::string>;  // (namespace, name)
    using Sink = std::function<void(KXPropfindResponse&)>;

    // Keeps the values of `wanted` only (every property when it is empty). `parser` resolves the
    // namespace prefixes of attributes inside values; without one they are written as they stand.
    KXPropfindReader(Sink sink, std::set<PropertyName> wanted, ne_xml_parser* parser = nullptr);

    void elementStarted(const char* nspace, const char* name, const char** attributes, size_t depth) override;
    void textRead(const char* data, size_t length) override;
    void elementEnded(const char* nspace, const char* name, size_t depth) override;

    // Throws rv::RVSyntaxException when the answer held no multistatus element.
    void finish() const;

private:
    enum class Collecting { Nothing, Href, Status, Value };

    void append(const char* data, size_t length);
    void endStatus();
    void endPropstat();
    void endResponse();
    std::string attributeText(const char** attributes) const;

    // The property a kept element names, from `wanted`; nullptr when it is not kept.
    const PropertyName* wantedProperty(const char* nspace, const char* name) const;

    Sink sink;
    std::vector<PropertyName> wanted;
    ne_xml_parser* parser;

    bool multistatusSeen = false;
    bool inResponse = false;
    bool inPropstat = false;
    bool inProp = false;
    size_t skipBelow = 0;  // depth of an element whose content is not read; 0 when none
    Collecting collecting = Collecting::Nothing;
    std::string* target = nullptr;  // the text being collected
    size_t targetLimit = 0;

    KXPropfindResponse response;
    size_t hrefCount = 0;
    size_t propstatCount = 0;
    bool responseStatusSeen = false;
    std::string responseStatus;
    size_t propstatFirst = 0;  // index of the current propstat's first property
    bool propstatStatusSeen = false;
    std::string propstatStatus;
    int propstatCode = 0;  // of propstatStatus, once its element has ended
    // The properties of earlier responses, whose texts keep their memory for the next ones.
    std::vector<KXPropfindProperty> recycled;
};

// Where an href points, resolved against the request's address.
enum class KXHrefPlace {
    Usable,   // this server; `path` holds safe names
    Foreign,  // another scheme, host or port
    Unsafe,   // this server, but a path that does not decode to safe names
};

// Resolves `href` as a reference against `base` (the request's address: scheme, host, port and
// path), fills `host` and `path` (percent-decoded) and says where it points. Throws
// rv::RVSyntaxException for a text longer than KXPropfindReader::kMaxHrefBytes, that is no URI
// reference, or that carries a query or fragment: a name cut at "?" or "#" would be a name the
// server never meant.
KXHrefPlace resolveHref(const ne_uri& base, const std::string& href, std::string& host, std::string& path);

// One response of a multistatus answer as the listing rules see it.
struct KXAnswerEntry {
    std::string href;   // as the answer gave it, for log lines
    std::string path;   // percent-decoded
    bool usable = false;  // of this server, with a path of safe names
};

// Indexes into the entries of one answer: the collection's own response apart, the members in
// answer order, one per path.
struct KXMultistatusMembers {
    static constexpr size_t kNone = static_cast<size_t>(-1);
    size_t self = kNone;  // kNone when the answer holds no usable response for the collection
    std::vector<size_t> members;
    size_t dropped = 0;  // responses of another server, with unsafe names or outside the collection
};

// The listing rules every reader of a multistatus answer applies: a response not usable or not
// inside `collection` is dropped, with a log line; the collection's own response is told apart
// wherever it stands (its path equals `collection`, a trailing "/" aside); of two responses for
// one path the later is kept, with a log line. Whether an answer without the collection's own
// response may stand is the caller's to say (for a listing it never may).
KXMultistatusMembers sortMultistatus(const char* operation, const std::string& collection,
                                     const std::vector<KXAnswerEntry>& entries);

// The href inside a property value of the form the server writes and the reader gives: a line
// break, one line ending in "</DAV:href>", a line break, one more line, none holding a carriage
// return. The href is what follows the last ">" of the opening tag (any attributes), or, with
// `xmlnsOnly`, what follows the opening tag "<DAV:href xmlns='DAV:'>" itself; never empty. False
// for a value of another form. Scanned in one pass: no server text meets a backtracking expression.
[[nodiscard]] bool unwrapHrefValue(const std::string& value, bool xmlnsOnly, std::string& out);
