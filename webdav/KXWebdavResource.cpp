/*
 * Builds the record of one WebDAV resource, either from separate property texts or from a response
 * element of an XML answer, and judges the paths such answers carry. The constructor cleans the
 * texts and turns the length into a number. The XML route starts from default values, overlays
 * what the response holds and derives the path from the href, marking the record invalid when a
 * name in it is unsafe. The containment test compares plain text, so it expects paths already
 * decoded.
 */
#include "webdav/KXWebdavResource.h"

#include <cctype>
#include <charconv>
#include <sstream>
#include <string_view>
#include <utility>

#include "corelib/RVHttpDate.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVPath.h"
#include "corelib/xml/RVXMLNode.h"

namespace {

uint64_t parseSize(const std::string& text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    // A size the server garbled must not fail the listing: it reads as 0.
    const auto [next, error] = std::from_chars(text.data(), end, value);
    // Empty text, a minus sign and a number beyond 64 bits all give 0. Digits followed by other
    // text still count: "12x" reads as 12.
    if (error != std::errc() || next == text.data())
        return 0;
    return value;
}

// Taking unsigned char matters: std::isspace is undefined for the negative values a plain char can
// hold in UTF-8 text.
bool isSpace(unsigned char c) { return std::isspace(c) != 0; }

}  // namespace

KXWebdavResource::KXWebdavResource(std::string host, std::string path, std::string resourceType,
                                   std::string lastModified, std::string contentType, std::string etag,
                                   std::string fileHash, std::string collectionOwner, std::string collectionId,
                                   std::string publicUrl, std::string displayName, const std::string& contentLength)
    : host(std::move(host)),
      path(std::move(path)),
      resourceType(std::move(resourceType)),
      lastModified(std::move(lastModified)),
      contentType(std::move(contentType)),
      etag(std::move(etag)),
      fileHash(std::move(fileHash)),
      collectionOwner(std::move(collectionOwner)),
      collectionId(std::move(collectionId)),
      publicUrl(std::move(publicUrl)),
      displayName(std::move(displayName)) {
    // A pretty-printed answer puts line breaks and indentation around every value. In a token, a
    // number, a date or an address they are layout, never part of the value; a display name is a
    // name, which may begin or end with a blank, and is kept as sent.
    for (std::string* token : {&this->resourceType, &this->lastModified, &this->contentType, &this->fileHash,
                               &this->collectionOwner, &this->collectionId, &this->publicUrl})
        rv::RVString::trim(*token, isSpace);
    // from_chars does not skip leading blanks, so an indented "\n  42" would read as 0 without
    // this trim.
    std::string length = contentLength;
    rv::RVString::trim(length, isSpace);
    size = parseSize(length);
}

// Searches for a substring because the type may be serialized XML, as extract below stores it,
// rather than a bare word.
bool KXWebdavResource::shouldDisplayDirectory() const {
    return resourceType.find("account-root") != std::string::npos ||
           resourceType.find("filecollection") != std::string::npos;
}

bool KXWebdavResource::getLastModified(std::tm* out) const {
    if (out == nullptr || lastModified.empty())
        return false;
    return rv::RVHttpDate::parse(lastModified, *out) == rv::RVHttpDate::UTC;
}

// The href is split before it is decoded, so an escaped slash (%2F) stays within one name and is
// judged with it. "/webdav/a%20b/" becomes "/webdav/a b/". An unsafe name does not stop the loop:
// `decoded` receives the whole path even when the result is false.
bool KXWebdavResource::decodeHrefPath(const std::string& href, std::string& decoded) {
    decoded.clear();
    decoded.reserve(href.size());
    bool safe = true;
    size_t start = 0;
    std::string escaped;
    while (true) {
        const size_t slash = href.find('/', start);
        const size_t end = slash == std::string::npos ? href.size() : slash;
        std::string_view segment = std::string_view(href).substr(start, end - start);
        // Most names carry no escape at all: they are taken as they stand, without a decoded copy.
        if (segment.find('%') != std::string_view::npos) {
            // `segment` now views `escaped`, which therefore lives outside this block and stays
            // unchanged until the segment is appended.
            escaped = rv::RVString::urldecodePath(segment);
            segment = escaped;
        }
        // The empty pieces before a first slash and after a last one are not names and skip the
        // check; an empty piece between two slashes is checked.
        const bool leading = start == 0 && end == 0;
        const bool trailing = slash == std::string::npos && start == href.size() && start != 0;
        if (!leading && !trailing && !rv::fs::RVPath::isSafeName(segment))
            safe = false;
        decoded += segment;
        if (slash == std::string::npos)
            break;
        decoded += '/';
        start = slash + 1;
    }
    return safe && !href.empty();
}

bool KXWebdavResource::isInside(const std::string& path, const std::string& collection) {
    std::string base = collection;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (path.compare(0, base.size(), base) != 0)
        return false;
    // The next character must be a slash, or "/webdav/ab" would pass as inside "/webdav/a". The
    // collection itself counts as inside, with or without its final slash.
    return path.size() == base.size() || path[base.size()] == '/';
}

namespace rv::xml {

bool RVXMLTypeMetadata<KXWebdavResource>::extract(const std::string& /*path*/, KXWebdavResource& out,
                                                  const KXWebdavResource& defaults,
                                                  const RVSharedPtr<RVXMLAbstractExtractor>& extractor) {
    out = defaults;
    static_cast<void>(extractor->extract("/href", out.host));
    static_cast<void>(extractor->extract("/propstat/prop/collectionid", out.collectionId));
    static_cast<void>(extractor->extract("/propstat/prop/collectionowner", out.collectionOwner));
    bool hasType = false;
    static_cast<void>(extractor->exists("/propstat/prop/resourcetype", hasType));
    // Cleared first, so a type from the defaults does not survive a response that has none.
    out.resourceType.clear();
    if (hasType) {
        RVSharedPtr<RVXMLNode> node(new RVXMLNode);
        static_cast<void>(extractor->extract("/propstat/prop/resourcetype", *node));
        std::stringstream text;
        node->toString(node, text);
        out.resourceType = text.str();
    }
    // Needs the href read into `host` above. A bad path only marks this record and extraction
    // still succeeds.
    if (!KXWebdavResource::decodeHrefPath(out.host, out.path))
        out.markInvalid();
    return true;
}

}  // namespace rv::xml
