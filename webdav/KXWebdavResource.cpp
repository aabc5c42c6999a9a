#include "webdav/KXWebdavResource.h"

#include <cctype>
#include <charconv>
#include <utility>

#include "corelib/RVHttpDate.h"
#include "corelib/RVString.h"

namespace {

uint64_t parseSize(const std::string& text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    // A size the server garbled must not fail the listing: it reads as 0.
    const auto [next, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || next == text.data())
        return 0;
    return value;
}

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
      displayName(std::move(displayName)),
      size(parseSize(contentLength)) {
    rv::RVString::trim(this->resourceType, isSpace);
}

bool KXWebdavResource::shouldDisplayDirectory() const {
    return resourceType.find("account-root") != std::string::npos ||
           resourceType.find("filecollection") != std::string::npos;
}

bool KXWebdavResource::getLastModified(std::tm* out) const {
    if (out == nullptr || lastModified.empty())
        return false;
    return rv::RVHttpDate::parse(lastModified, *out) == rv::RVHttpDate::UTC;
}
