// Byte streams: transfer code moves bytes without caring whether they come from a file, a download
// or a progress counter. Every stream is counted through one virtual RVRef and carries a cancellation
// token that long transfers poll (never empty: it starts as RVCancellationToken::None).
//
// An input stream's read returns 0 both at the end and on failure, and never throws for an I/O
// error (the uploader calls it from C callbacks). A reader that must tell a complete stream from a
// broken one (a digest, an upload body) tests failed() after the final 0. One thread per stream.
#pragma once

#include <cstddef>
#include <functional>
#include <future>

#include "corelib/RVLog.h"
#include "corelib/RVRef.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/threads/RVCancellationToken.h"

namespace rv {

class RVIStream : public virtual RVRef {
public:
    ~RVIStream() override = default;
    // Back to the beginning of the data.
    virtual void reset() = 0;
    // Stores the token, then rewinds through reset().
    virtual void reset(RVSharedPtr<RVCancellationToken> newToken) {
        token.assign(newToken);
        reset();
    }
    virtual RVSharedPtr<RVCancellationToken> cancellationToken() const { return token; }

protected:
    RVSharedPtr<RVCancellationToken> token{RVCancellationToken::None};
};

template <class T>
class RVIInputStreamBase : public virtual RVIStream {
public:
    // At most `length` bytes; 0 at the end and on failure.
    virtual size_t read(T* buffer, size_t length) = 0;
    // Reads from the current position to the end, chunk by chunk, on the calling thread; the future
    // yields the bytes read since the last reset, or what read or onChunk threw.
    virtual std::future<size_t> readAsync(T* buffer, size_t length,
                                          std::function<void(T*, unsigned long)> onChunk) = 0;
    virtual bool eof() const = 0;
    // The total size, 0 for none.
    virtual size_t getFixedSize() const = 0;
    virtual bool hasFixedSize() const = 0;
    virtual bool isValid() const = 0;
    // True when the data stopped for any reason but its complete end: unreadable, a read error, a
    // source shorter than its fixed size. Cleared by a reset that reopens the source.
    [[nodiscard]] virtual bool failed() const = 0;
    ~RVIInputStreamBase() override = default;
};

template <class T>
class RVIOutputStreamBase : public virtual RVIStream {
public:
    // Announces how many bytes follow; may be ignored.
    virtual void reserve(size_t length) = 0;
    // True when all bytes were accepted; false makes the producer stop.
    [[nodiscard]] virtual bool write(const T* data, size_t length) = 0;
    virtual void flush() = 0;
    ~RVIOutputStreamBase() override = default;
};

template <class T>
class RVInputStreamBase : public RVIInputStreamBase<T> {
public:
    size_t getFixedSize() const override { return fixedSize; }
    bool hasFixedSize() const override { return this->getFixedSize() != 0; }
    bool isValid() const override { return valid; }
    bool failed() const override { return failure; }

protected:
    bool valid = false;
    size_t readCount = 0;  // bytes delivered since the last reset
    size_t fixedSize = 0;
    bool failure = false;
};

template <class T>
class RVOutputStreamBase : public RVIOutputStreamBase<T> {
public:
    ~RVOutputStreamBase() override { RV_LOG_INFO("~RVOutputStreamBase\n"); }
    virtual size_t getTotalWriteSize() const { return totalWriteSize; }

protected:
    bool open = false;
    size_t totalWriteSize = 0;  // bytes accepted by write
};

}  // namespace rv
