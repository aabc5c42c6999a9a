// Turns a streamed XML reply into typed records without a document tree: the owner registers an
// extraction per record element path ("/multistatus/response") in `handler`, then lets neon's
// parser drive start, cdata and end (see RVXmlNeon.h). Paths are local names only: namespace
// prefixes and attributes never change a key. One parse per object, on the thread of its request.
//
// Memory grows with the input, never with the square of the depth: the open elements share one path
// text. Nesting deeper than kMaxDepth, a run of character data longer than kMaxTextBytes, or a record
// collecting more than kMaxRecordKeyBytes of keys, is refused with RVSyntaxException (code 0) like
// any other parse error; its message quotes no more than an excerpt of the answer.
//
// Exceptions must not unwind through the parser's C frames: the neon adapters keep what a callback
// threw and abort the parse. Every request parsed with an RVXmlSAX must call
// rethrowParseException() once neon has returned, before it trusts the result: a listing cut short
// by an exception and taken as complete would make the missing server files look deleted.
#pragma once

#include <cstddef>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "corelib/RVSharedPtr.h"
#include "corelib/xml/RVXMLExtraction.h"

namespace rv::xml {

class RVXMLHandler {
public:
    virtual ~RVXMLHandler() = default;
    // Full element path -> extraction; a second insertion for a path is ignored (map insert).
    std::map<std::string, RVSharedPtr<RVXMLAbstractExtraction>> extractions;

    // Every element and every piece of text in document order, for a reader that needs what the
    // path extractions leave out (namespaces, attributes, text between child elements). Called
    // after RVXmlSAX's own checks, so the depth limit holds here too (and the text limit while
    // extractions are registered); `depth` is 1 for the root element. What these throw fails the
    // parse like any other reader error. Do nothing by default.
    virtual void elementStarted(const char* /*nspace*/, const char* /*name*/, const char** /*attributes*/,
                                size_t /*depth*/) {}
    virtual void textRead(const char* /*data*/, size_t /*length*/) {}
    virtual void elementEnded(const char* /*nspace*/, const char* /*name*/, size_t /*depth*/) {}
};

class RVXmlSAX {
public:
    // Deepest element nesting start() accepts; a reply nested deeper is no listing we read.
    static constexpr size_t kMaxDepth = 256;
    // Most bytes of element paths one record may collect as keys. Each key repeats the names above
    // it, so without a bound a reply of long names over many children grows with its square.
    static constexpr size_t kMaxRecordKeyBytes = size_t{4} << 20;
    // Most bytes of character data kept between two element ends for the path extractions: one
    // element's text, with any text before its first child. The longest text a reply read this way
    // holds is an href (a local path of at most 4,096 bytes, three times that once escaped); a longer
    // text is no reply of ours, whose every copy on its way to a record would cost its size again.
    // White space before a text's first other byte is not kept (every text is trimmed), so the layout
    // between elements, however long, counts against nothing. A handler without extractions keeps
    // nothing here, so the limit is not its.
    static constexpr size_t kMaxTextBytes = size_t{1} << 20;

    RVXmlSAX();
    virtual ~RVXmlSAX() = default;
    RVXmlSAX(const RVXmlSAX&) = delete;
    RVXmlSAX& operator=(const RVXmlSAX&) = delete;

    // Returns 1 (accept the element). Throws RVNullPointerException (code 0) for an empty handler
    // or a matched extraction without an extractor, RVSyntaxException (code 0) beyond kMaxDepth.
    int start(const char* nspace, const char* name, const char** attributes);
    // Returns 0. Throws RVSyntaxException (code 0) beyond kMaxTextBytes while extractions are
    // registered.
    int cdata(const char* data, size_t length);
    // Builds the record when a registered element ends. Throws what the extraction throws,
    // RVNullPointerException (code 0) for an empty handler, extractor or registered extraction, and
    // RVSyntaxException (code 0) beyond kMaxRecordKeyBytes.
    int end(const char* nspace, const char* name);

    // For the parser adapters: keeps the first exception a callback raised.
    void keepException(std::exception_ptr exception) noexcept;
    bool hasKeptException() const noexcept { return static_cast<bool>(kept); }
    // Throws the kept exception, once; does nothing when there is none.
    void rethrowParseException();

    RVSharedPtr<RVXMLHandler> handler;

private:
    std::string openPath;             // the full path of the innermost open element
    std::vector<size_t> parentLength;  // per open element, the length of openPath without it
    std::string text;                  // character data since the last element end
    RVSharedPtr<RVXMLAbstractExtraction> current;
    std::string currentPath;
    size_t currentKeyBytes = 0;  // key bytes the current record has collected
    std::exception_ptr kept;
};

}  // namespace rv::xml
