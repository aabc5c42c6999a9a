// An input stream that passes another one through and takes the SHA-256 of the bytes read since its
// last reset, so that an upload records the content it actually sent: the body of a PUT is read
// again from the start when the request is sent again (after a 401), and a file written meanwhile
// sends other bytes than the ones hashed when the change was found. Holds a reference to the inner
// stream; one thread at a time, as every stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "corelib/RVSharedPtr.h"
#include "corelib/crypto/RVSHA256Ctx.h"
#include "corelib/fs/RVStream.h"
#include "corelib/threads/RVCancellationToken.h"

namespace kx::module::internal {

class KXDigestInputStream : public rv::RVIInputStreamBase<unsigned char> {
public:
    explicit KXDigestInputStream(rv::RVIInputStreamBase<unsigned char>* inner);
    ~KXDigestInputStream() override;
    KXDigestInputStream(const KXDigestInputStream&) = delete;
    KXDigestInputStream& operator=(const KXDigestInputStream&) = delete;

    size_t read(unsigned char* buffer, size_t length) override;
    std::future<size_t> readAsync(unsigned char* buffer, size_t length,
                                  std::function<void(unsigned char*, unsigned long)> onChunk) override;
    bool eof() const override { return inner->eof(); }
    size_t getFixedSize() const override { return inner->getFixedSize(); }
    bool hasFixedSize() const override { return inner->hasFixedSize(); }
    bool isValid() const override { return inner->isValid(); }
    bool failed() const override { return inner->failed(); }
    void reset() override;
    void reset(rv::RVSharedPtr<rv::RVCancellationToken> newToken) override;
    rv::RVSharedPtr<rv::RVCancellationToken> cancellationToken() const override { return inner->cancellationToken(); }

    // Bytes read since the last reset.
    uint64_t bytesRead() const { return count; }
    // The lower-case hex SHA-256 of those bytes; "" when the digest failed. Ends the digest: call it
    // once, after the last read.
    std::string finish();

private:
    void restart();

    rv::RVIInputStreamBase<unsigned char>* inner;  // counted
    rv::crypto::RVSHA256Ctx digest;
    bool digestFailed = false;
    uint64_t count = 0;
};

}  // namespace kx::module::internal
