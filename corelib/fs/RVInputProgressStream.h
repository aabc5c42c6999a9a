// Wraps an input stream and reports (total, done) in bytes after every read and reset, for upload
// progress. It holds one reference to the wrapped stream; the token, the size, validity and the
// failure flag are the wrapped stream's. `progress` must not be empty.
#pragma once

#include <functional>

#include "corelib/fs/RVInputPassThroughStream.h"

namespace rv {

class RVInputProgressStream : public RVInputPassThroughStream {
public:
    RVInputProgressStream(RVIInputStreamBase<unsigned char>* inner, std::function<void(double, double)> progress);

    size_t read(unsigned char* buffer, size_t length) override;
    // Not counted: no progress is reported.
    std::future<size_t> readAsync(unsigned char* buffer, size_t length,
                                  std::function<void(unsigned char*, unsigned long)> onChunk) override;

protected:
    void rewound() override;

private:
    std::function<void(double, double)> progress;
    size_t readCount = 0;
};

}  // namespace rv
