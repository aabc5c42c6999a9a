// One resource of a server listing or metadata read: what a PROPFIND or SEARCH answer says about one
// entry. A plain value (copyable, movable, no shared state); it does no I/O and throws nothing. The
// path is already percent-decoded and the entity tag already stripped of its quotes by whoever
// built the record from the answer.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class KXWebdavResource {
public:
    KXWebdavResource() = default;
    // The eleven texts as the answer gave them, and the content length as text: an empty text, one
    // without a number or one beyond 64 bits gives size 0. The resource type is trimmed of white
    // space at both ends.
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
};
