/*
 * Hashes bytes on their way through a wrapped stream; a rewind restarts hash and count, so the
 * final text covers the last pass only.
 */
#include "core/src/modules/internal/KXDigestInputStream.h"

#include <exception>

#include "corelib/crypto/RVHash.h"

namespace kx::module::internal {

KXDigestInputStream::KXDigestInputStream(rv::RVIInputStreamBase<unsigned char>* wrapped)
    : RVInputPassThroughStream(wrapped, "KXDigestInputStream") {}

size_t KXDigestInputStream::read(unsigned char* buffer, size_t length) {
    const size_t got = wrapped().read(buffer, length);
    // A failed update does not disturb the reader, who still gets the bytes; it only makes finish
    // return an empty text.
    if (got > 0 && !digestFailed && !digest.update(buffer, got))
        digestFailed = true;
    count += got;
    return got;
}

std::future<size_t> KXDigestInputStream::readAsync(unsigned char* buffer, size_t length,
                                                   std::function<void(unsigned char*, unsigned long)> onChunk) {
    std::promise<size_t> result;
    try {
        // Reads to the end on the calling thread, so the future is ready on return. Its value also
        // counts bytes read before this call, back to the last rewind.
        while (const size_t got = read(buffer, length))
            onChunk(buffer, got);
        result.set_value(static_cast<size_t>(count));
    } catch (...) {
        result.set_exception(std::current_exception());
    }
    return result.get_future();
}

void KXDigestInputStream::rewound() {
    digest = rv::crypto::RVSHA256Ctx();
    digestFailed = false;
    count = 0;
}

std::string KXDigestInputStream::finish() {
    if (digestFailed || !digest.finish())
        return std::string();
    return rv::crypto::RVHexLowerCase::toText(digest.digest.data, static_cast<size_t>(digest.digest.size));
}

}  // namespace kx::module::internal
