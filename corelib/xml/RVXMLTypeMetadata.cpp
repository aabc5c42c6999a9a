#include "corelib/xml/RVXMLTypeMetadata.h"

namespace rv::xml {

bool RVXMLTypeMetadata<RVErrorType>::extract(const std::string& /*path*/, RVErrorType& out,
                                             const RVErrorType& defaults,
                                             const RVSharedPtr<RVXMLAbstractExtractor>& extractor) {
    // A missing text leaves the default in place: the typed extracts do not touch it then.
    std::string message = defaults.message();
    int status = defaults.status();
    static_cast<void>(extractor->extract("/Message", message));
    static_cast<void>(extractor->extract("/Status", status));
    out = RVErrorType(status, message);
    return true;
}

bool RVXMLTypeMetadata<RVVersion>::extract(const std::string& path, RVVersion& out, const RVVersion& /*defaults*/,
                                           const RVSharedPtr<RVXMLAbstractExtractor>& extractor) {
    std::string text;
    if (!extractor->extract(path, text))
        text.clear();
    out.assign(text, RVVersion::FormatVersionArch);
    return true;
}

}  // namespace rv::xml
