/*
 * Passes reads through to the wrapped stream and keeps a running byte count, which goes to the
 * callback after a read and starts again from zero on a rewind.
 */
#include "corelib/fs/RVInputProgressStream.h"

#include <utility>

namespace rv {

RVInputProgressStream::RVInputProgressStream(RVIInputStreamBase<unsigned char>* wrapped,
                                             std::function<void(double, double)> callback)
    : RVInputPassThroughStream(wrapped, "RVInputProgressStream"), progress(std::move(callback)) {}

size_t RVInputProgressStream::read(unsigned char* buffer, size_t length) {
    const size_t count = wrapped().read(buffer, length);
    readCount += count;
    // Also called when count is 0, so at the end of the data the callback gets the same done value
    // again.
    progress(static_cast<double>(getFixedSize()), static_cast<double>(readCount));
    return count;
}

std::future<size_t> RVInputProgressStream::readAsync(unsigned char* buffer, size_t length,
                                                     std::function<void(unsigned char*, unsigned long)> onChunk) {
    return wrapped().readAsync(buffer, length, std::move(onChunk));
}

void RVInputProgressStream::rewound() {
    readCount = 0;
    progress(static_cast<double>(getFixedSize()), 0.0);
}

}  // namespace rv
