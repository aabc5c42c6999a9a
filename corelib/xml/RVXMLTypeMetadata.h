// How a record type is read out of an extractor: a record type plugs into the XML extraction by
// specialising RVXMLTypeMetadata with one static extract that reads each member under its relative
// path and takes the member of `defaults` where the text is missing. Forms for RVErrorType and
// RVVersion are given here. An empty extractor throws RVNullPointerException (code 0).
#pragma once

#include <string>

#include "corelib/RVErrorType.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/RVVersion.h"
#include "corelib/xml/RVXMLExtractor.h"

namespace rv::xml {

template <class T>
struct RVXMLTypeMetadata;

// "/Message" and "/Status" below the error element; `path` is not used.
template <>
struct RVXMLTypeMetadata<RVErrorType> {
    static bool extract(const std::string& path, RVErrorType& out, const RVErrorType& defaults,
                        const RVSharedPtr<RVXMLAbstractExtractor>& extractor);
};

// The text at `path` (the version element's own text when the record ends), or the empty text,
// assigned with RVVersion::FormatVersionArch: a text that does not match leaves `out` as it was; one
// longer than RVVersion::kMaxTextLength throws RVSyntaxException, which fails the parse.
template <>
struct RVXMLTypeMetadata<RVVersion> {
    static bool extract(const std::string& path, RVVersion& out, const RVVersion& defaults,
                        const RVSharedPtr<RVXMLAbstractExtractor>& extractor);
};

}  // namespace rv::xml
