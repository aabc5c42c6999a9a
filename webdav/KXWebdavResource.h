// One resource of a server listing or metadata read: what a PROPFIND or SEARCH answer says about one
// entry. A plain value (copyable, movable, no shared state); it does no I/O and throws nothing. The
// path is already percent-decoded and the entity tag already stripped of its quotes by whoever
// built the record from the answer.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "corelib/xml/RVXMLTypeMetadata.h"

class KXWebdavResource {
public:
    KXWebdavResource() = default;
    // The eleven texts as the answer gave them, and the content length as text: an empty text, one
    // without a number or one beyond 64 bits gives size 0. Every text but the host, path, tag and
    // display name, and the content length, is trimmed of white space at both ends.
    KXWebdavResource(std::string host, std::string path, std::string resourceType, std::string lastModified,
                     std::string contentType, std::string etag, std::string fileHash, std::string collectionOwner,
                     std::string collectionId, std::string publicUrl, std::string displayName,
                     const std::string& contentLength);

    // Collections of the account root (and its ancestors) and file collections are shown in the
    // folder selection.
    bool shouldDisplayDirectory() const;
    // The last-modified date as broken-down UTC time. False for a null out, an empty or malformed
    // date (out untouched), and for a zone other than "GMT" or "+0000" (out filled all the same).
    [[nodiscard]] bool getLastModified(std::tm* out) const;

    // Percent-decodes an href's path one segment at a time, so that "%2F" or "%00" can never become
    // path structure; a text that is not valid percent-encoding is kept as it is. False when a
    // segment is not a safe name once decoded ("", ".", "..", or one holding "/" or NUL); the one
    // leading and the one trailing "/" are allowed. `decoded` is filled either way.
    [[nodiscard]] static bool decodeHrefPath(const std::string& href, std::string& decoded);
    // True when `path` is `collection` itself or lies below it (both decoded server paths; a
    // trailing "/" on either does not matter).
    [[nodiscard]] static bool isInside(const std::string& path, const std::string& collection);

    // False when the server's href did not decode to a safe path: such a record never becomes a
    // local path, callers drop it.
    bool isValid() const { return validHref; }
    void markInvalid() { validHref = false; }

    std::string host;
    std::string path;
    std::string resourceType;
    std::string lastModified;
    std::string contentType;
    std::string etag;
    std::string fileHash;
    std::string collectionOwner;
    std::string collectionId;
    std::string publicUrl;
    std::string displayName;
    uint64_t size = 0;

private:
    bool validHref = true;
};

// The SEARCH extraction of a record at "/multistatus/response": href (host, and path decoded by
// decodeHrefPath), collection id and owner, and the resource type rebuilt from its child elements.
namespace rv::xml {
template <>
struct RVXMLTypeMetadata<KXWebdavResource> {
    static bool extract(const std::string& path, KXWebdavResource& out, const KXWebdavResource& defaults,
                        const RVSharedPtr<RVXMLAbstractExtractor>& extractor);
};
}  // namespace rv::xml
