// Wraps an input stream and reports (total, done) in bytes after every read and reset, for upload
// progress. It holds one reference to the wrapped stream; the token, the size, validity and the
// failure flag are the wrapped stream's. `progress` must not be empty.
#pragma once

#include <functional>

#include "corelib/fs/RVStream.h"

namespace rv {

class RVInputProgressStream : public RVIInputStreamBase<unsigned char> {
public:
    RVInputProgressStream(RVIInputStreamBase<unsigned char>* inner, std::function<void(double, double)> progress);
    ~RVInputProgressStream() override;
    RVInputProgressStream(const RVInputProgressStream&) = delete;
    RVInputProgressStream& operator=(const RVInputProgressStream&) = delete;

    size_t read(unsigned char* buffer, size_t length) override;
    // Not counted: no progress is reported.
    std::future<size_t> readAsync(unsigned char* buffer, size_t length,
                                  std::function<void(unsigned char*, unsigned long)> onChunk) override;
    bool eof() const override { return inner->eof(); }
    size_t getFixedSize() const override { return inner->getFixedSize(); }
    bool hasFixedSize() const override { return inner->hasFixedSize(); }
    bool isValid() const override { return inner->isValid(); }
    bool failed() const override { return inner->failed(); }
    void reset() override;
    void reset(RVSharedPtr<RVCancellationToken> newToken) override;
    RVSharedPtr<RVCancellationToken> cancellationToken() const override { return inner->cancellationToken(); }

private:
    std::function<void(double, double)> progress;
    size_t readCount = 0;
    RVIInputStreamBase<unsigned char>* inner;
};

}  // namespace rv
