#include "corelib/crypto/RVDigest.h"

#include <openssl/evp.h>

#include <memory>

#include "corelib/RVRef.h"
#include "corelib/crypto/RVSHA256Ctx.h"

namespace rv::crypto {

namespace {

bool digest(const EVP_MD* type, int32_t digestSize, const std::string& text, RVHash& out) {
    if (type == nullptr)
        return false;
    RVHash result;
    result.allocate(digestSize);
    unsigned int written = 0;
    if (EVP_Digest(text.data(), text.size(), result.data, &written, type, nullptr) != 1 ||
        written != static_cast<unsigned int>(digestSize))
        return false;
    out = std::move(result);
    return true;
}

}  // namespace

bool md5(const std::string& text, RVHash& out) { return digest(EVP_md5(), kMD5Size, text, out); }

bool sha256(const std::string& text, RVHash& out) { return digest(EVP_sha256(), kSHA256Size, text, out); }

std::string sha256(RVIInputStreamBase<unsigned char>* stream, int bufferSize) {
    const RVAutoPtr<RVIInputStreamBase<unsigned char>, RVRef> owned(stream);
    if (stream == nullptr || bufferSize <= 0 || !stream->isValid())
        return {};
    stream->reset();

    const size_t chunk = static_cast<size_t>(bufferSize);
    // Not value-initialised: the stream fills what it delivers, and zeroing a large buffer first
    // would cost a pass over it.
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
    RVSHA256Ctx context;
    size_t total = 0;
    while (const size_t got = stream->read(buffer.get(), chunk)) {
        if (got > chunk || context.update(buffer.get(), got) != 1)
            return {};
        total += got;
    }
    // read() ends with 0 on a failure too; only a stream that reached its complete end counts.
    if (stream->failed() || (stream->hasFixedSize() && total != stream->getFixedSize()))
        return {};
    if (context.finish() != 1)
        return {};
    return toText<RVHexLowerCase>(context.digest);
}

}  // namespace rv::crypto
