// The three callbacks that connect neon's XML parser to an RVXmlSAX given as the handler's user
// data. They never let an exception into the parser's C frames: the first one is kept in the
// RVXmlSAX and the parse is aborted, so neon's parse (and the request) reports failure; the caller
// then calls RVXmlSAX::rethrowParseException() once neon has returned.
#pragma once

#include <ne_xml.h>

#include <cstddef>

#include "corelib/xml/RVXmlSAX.h"

namespace rv::xml {

int neonStartElement(void* userdata, int parent, const char* nspace, const char* name,
                     const char** attributes) noexcept;
int neonCharacterData(void* userdata, int state, const char* data, size_t length) noexcept;
int neonEndElement(void* userdata, int state, const char* nspace, const char* name) noexcept;

// Pushes the three adapters onto `parser` with `sax` as their user data; `sax` must outlive the
// parse.
void pushSAXHandler(ne_xml_parser* parser, RVXmlSAX& sax);

}  // namespace rv::xml
