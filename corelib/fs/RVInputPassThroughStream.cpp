/*
 * Ties the wrapped stream's reference count to the wrapper's lifetime and lets both resets end in
 * the subclass's hook.
 */
#include "corelib/fs/RVInputPassThroughStream.h"

#include <string>
#include <utility>

#include "corelib/RVException.h"

namespace rv {

RVInputPassThroughStream::RVInputPassThroughStream(RVIInputStreamBase<unsigned char>* wrapped, const char* name)
    : inner(wrapped) {
    // Checked before addRef(): a throw here skips the destructor, so there must be no reference
    // yet to release.
    if (inner == nullptr)
        throw RVNullPointerException(std::string(name) + " needs a stream to wrap", 0);
    inner->addRef();
}

RVInputPassThroughStream::~RVInputPassThroughStream() { inner->releaseRef(); }

void RVInputPassThroughStream::reset() {
    inner->reset();
    rewound();
}

void RVInputPassThroughStream::reset(RVSharedPtr<RVCancellationToken> newToken) {
    inner->reset(std::move(newToken));
    rewound();
}

}  // namespace rv
