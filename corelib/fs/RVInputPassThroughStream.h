// The shared half of an input stream that wraps another and looks at the bytes on their way (a
// progress count, a digest). It holds one reference to the wrapped stream; the end, the size,
// validity, the failure flag and the token are the wrapped stream's. Every reset rewinds the
// wrapped stream first and then calls rewound(), so a subclass starts its count again in one place.
// One thread at a time, as every stream.
#pragma once

#include "corelib/RVSharedPtr.h"
#include "corelib/fs/RVStream.h"
#include "corelib/threads/RVCancellationToken.h"

namespace rv {

class RVInputPassThroughStream : public RVIInputStreamBase<unsigned char> {
public:
    ~RVInputPassThroughStream() override;
    RVInputPassThroughStream(const RVInputPassThroughStream&) = delete;
    RVInputPassThroughStream& operator=(const RVInputPassThroughStream&) = delete;

    bool eof() const override { return inner->eof(); }
    size_t getFixedSize() const override { return inner->getFixedSize(); }
    bool hasFixedSize() const override { return inner->hasFixedSize(); }
    bool isValid() const override { return inner->isValid(); }
    bool failed() const override { return inner->failed(); }
    void reset() final;
    void reset(RVSharedPtr<RVCancellationToken> newToken) final;
    RVSharedPtr<RVCancellationToken> cancellationToken() const final { return inner->cancellationToken(); }

protected:
    // Throws RVNullPointerException ("<name> needs a stream to wrap") for a null `wrapped`.
    RVInputPassThroughStream(RVIInputStreamBase<unsigned char>* wrapped, const char* name);
    // After every reset, with the wrapped stream back at its beginning.
    virtual void rewound() = 0;
    RVIInputStreamBase<unsigned char>& wrapped() const { return *inner; }

private:
    RVIInputStreamBase<unsigned char>* const inner;  // counted, never null
};

}  // namespace rv
