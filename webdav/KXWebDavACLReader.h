// Reads access lists by element, as the handler of an rv::xml::RVXmlSAX that neon's XML parser
// drives: the DAV:acl property of a PROPFIND answer (a DAV:multistatus), a bare DAV:acl element (the
// body of an ACL request) or one DAV:ace element. An ACE names its user only through a DAV:href
// principal below "/webdav/users/"; privileges count only as direct children of DAV:privilege, by
// exact namespace and name; what a DAV:deny holds is a denial, never a grant. In a multistatus only a
// propstat whose one status line says 2xx gives the property.
//
// An answer that cannot be read whole is refused with rv::RVSyntaxException (code 0), which aborts
// the parse, never read in part: nesting deeper than kMaxDepth, a text (href, status, kept element)
// over kMaxTextBytes, an ACE with two principals or a principal naming two, several access lists, a
// propstat holding the list with no or several status lines or one that does not read, and an
// element to keep in a reserved namespace. Memory and time grow linearly with the answer. One parse
// per reader, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corelib/xml/RVXmlSAX.h"
#include "webdav/KXWebDavACL.h"

class KXWebDavACLReader : public rv::xml::RVXMLHandler {
public:
    static constexpr size_t kMaxDepth = 64;
    static constexpr size_t kMaxTextBytes = size_t{1} << 20;

    KXWebDavACLReader() = default;
    KXWebDavACLReader(const KXWebDavACLReader&) = delete;
    KXWebDavACLReader& operator=(const KXWebDavACLReader&) = delete;

    void elementStarted(const char* nspace, const char* name, const char** attributes, size_t depth) override;
    void textRead(const char* data, size_t length) override;
    void elementEnded(const char* nspace, const char* name, size_t depth) override;

    // Once the parser has read the whole document: throws RVSyntaxException when it ended inside an
    // element.
    void finish() const;

    // True once a DAV:multistatus root was read to its end.
    bool readMultistatus() const { return multistatusRead; }
    // The ACEs of the access list, in document order; none when the document holds no list.
    const std::vector<KXACLEntry>& entries() const { return result; }

    // Parses a whole text (see above); the empty text holds no ACE.
    static std::vector<KXACLEntry> read(const std::string& xml);

private:
    enum class Kind {
        Other,
        Multistatus,
        Response,
        Propstat,
        Prop,
        Status,
        Acl,
        Ace,
        Principal,
        PrincipalHref,
        Grant,
        Deny,
        Privilege,
    };
    struct Frame {
        Kind kind;
        bool keptRoot;  // this element started the text being kept
    };

    void start(const std::string& nspace, const std::string& name);
    void end();

    Kind childKind(const std::string& nspace, const std::string& name) const;
    void beginAce();
    void endAce();
    void endPropstat();
    void commit(std::vector<KXACLEntry>& aces);
    // Appends to a kept text, refusing one that grows beyond kMaxTextBytes.
    void append(std::string& to, const char* data, size_t length) const;
    void startKeeping();

    std::vector<Frame> open;
    std::vector<KXACLEntry> result;
    bool multistatusRead = false;
    bool listCommitted = false;

    // The propstat being read: its lists' ACEs wait for its status.
    std::vector<KXACLEntry> propstatAces;
    size_t propstatLists = 0;
    size_t propstatStatuses = 0;
    std::string statusLine;
    // The prop being read.
    size_t propLists = 0;
    // The list being read.
    std::vector<KXACLEntry> listAces;

    // The ACE being read.
    KXACLEntry ace;
    size_t principals = 0;
    size_t principalChildren = 0;
    bool principalIsHref = false;
    std::string href;

    // An element kept as XML for the request body, while keeping.
    bool keeping = false;
    std::string keptXml;
};
