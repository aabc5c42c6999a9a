/*
 * Forwards neon's element and text events to the RVXmlSAX given as user data and hands its result
 * back to neon. The three callbacks share one guard, which stores a thrown exception in the
 * handler and answers with the abort code.
 */
#include "corelib/xml/RVXmlNeon.h"

#include <exception>

namespace rv::xml {

namespace {

// Runs one callback; a throw is kept for the caller and turned into neon's abort.
template <class Callback>
int guarded(void* userdata, Callback&& callback) noexcept {
    // Valid because pushSAXHandler registers the address of an RVXmlSAX.
    auto* sax = static_cast<RVXmlSAX*>(userdata);
    // Once an exception is kept, later callbacks abort without running the handler, so the first
    // failure is not replaced.
    if (sax->hasKeptException())
        return NE_XML_ABORT;
    try {
        return callback(*sax);
    } catch (...) {
        sax->keepException(std::current_exception());
        return NE_XML_ABORT;
    }
}

}  // namespace

int neonStartElement(void* userdata, int /*parent*/, const char* nspace, const char* name,
                     const char** attributes) noexcept {
    return guarded(userdata, [&](RVXmlSAX& sax) { return sax.start(nspace, name, attributes); });
}

int neonCharacterData(void* userdata, int /*state*/, const char* data, size_t length) noexcept {
    return guarded(userdata, [&](RVXmlSAX& sax) { return sax.cdata(data, length); });
}

int neonEndElement(void* userdata, int /*state*/, const char* nspace, const char* name) noexcept {
    return guarded(userdata, [&](RVXmlSAX& sax) { return sax.end(nspace, name); });
}

void pushSAXHandler(ne_xml_parser* parser, RVXmlSAX& sax) {
    ne_xml_push_handler(parser, neonStartElement, neonCharacterData, neonEndElement, &sax);
}

}  // namespace rv::xml
