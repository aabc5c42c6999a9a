#include "corelib/fs/RVInputProgressStream.h"

#include <utility>

#include "corelib/RVException.h"

namespace rv {

RVInputProgressStream::RVInputProgressStream(RVIInputStreamBase<unsigned char>* wrapped,
                                             std::function<void(double, double)> callback)
    : progress(std::move(callback)), inner(wrapped) {
    if (inner == nullptr)
        throw RVNullPointerException("RVInputProgressStream needs a stream to wrap", 0);
    inner->addRef();
}

RVInputProgressStream::~RVInputProgressStream() { inner->releaseRef(); }

size_t RVInputProgressStream::read(unsigned char* buffer, size_t length) {
    const size_t count = inner->read(buffer, length);
    readCount += count;
    progress(static_cast<double>(getFixedSize()), static_cast<double>(readCount));
    return count;
}

std::future<size_t> RVInputProgressStream::readAsync(unsigned char* buffer, size_t length,
                                                     std::function<void(unsigned char*, unsigned long)> onChunk) {
    return inner->readAsync(buffer, length, std::move(onChunk));
}

void RVInputProgressStream::reset() {
    inner->reset();
    readCount = 0;
    progress(static_cast<double>(getFixedSize()), 0.0);
}

void RVInputProgressStream::reset(RVSharedPtr<RVCancellationToken> newToken) {
    inner->reset(std::move(newToken));
    readCount = 0;
    progress(static_cast<double>(getFixedSize()), 0.0);
}

}  // namespace rv
