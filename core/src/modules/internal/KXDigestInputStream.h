// An input stream that passes another one through and takes the SHA-256 of the bytes read since its
// last reset, so that an upload records the content it actually sent: the body of a PUT is read
// again from the start when the request is sent again (after a 401), and a file written meanwhile
// sends other bytes than the ones hashed when the change was found. Holds a reference to the inner
// stream, whose end, size, failure flag and token it passes on; one thread at a time, as every stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "corelib/crypto/RVSHA256Ctx.h"
#include "corelib/fs/RVInputPassThroughStream.h"

namespace kx::module::internal {

class KXDigestInputStream : public rv::RVInputPassThroughStream {
public:
    explicit KXDigestInputStream(rv::RVIInputStreamBase<unsigned char>* inner);

    size_t read(unsigned char* buffer, size_t length) override;
    std::future<size_t> readAsync(unsigned char* buffer, size_t length,
                                  std::function<void(unsigned char*, unsigned long)> onChunk) override;

    // The lower-case hex SHA-256 of those bytes; "" when the digest failed. Ends the digest: call it
    // once, after the last read.
    std::string finish();

protected:
    void rewound() override;

private:
    rv::crypto::RVSHA256Ctx digest;
    bool digestFailed = false;
    uint64_t count = 0;  // bytes read since the last reset
};

}  // namespace kx::module::internal
