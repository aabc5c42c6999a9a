// One server file on its way to the local executor: reset hands a GET of the file to the owner's
// transfer threads (see KXTransferThreads.h), which write it into a bounded buffer (3 MiB plus at
// most one received block), and read takes the bytes out on the reader's thread. The reader sees data in batches: a read waits until 3 MiB are buffered or
// the transfer has ended, so memory stays flat for files of any size.
//
// A GET that fails (not by cancellation) never looks like a complete file: once the bytes that
// arrived are taken, read throws what the GET threw, eof stays false, failed() turns true and
// failure() holds the same exception.
//
// Threads: one reader (read, eof, failed, reset, the destructor) and the transfer thread that runs
// this stream's GET (write). A reset while a transfer runs (a cancelled command that runs again)
// stops it and waits for its end before the next one starts; the destructor does too, so it never
// waits on a writer blocked for buffer space. The client is not owned and must outlive the stream;
// one stream at a time may use it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/modules/KXTransferThreads.h"
#include "corelib/fs/RVPath.h"
#include "corelib/fs/RVStream.h"
#include "webdav/KXWebdavClient.h"

namespace kx {

class KXSyncKestrixDownloadStream : public rv::RVIInputStreamBase<unsigned char>,
                                    public rv::RVIOutputStreamBase<unsigned char> {
public:
    static constexpr size_t kMaxBufferedBytes = 3145728;  // 3 MiB
    // How long a waiting read or write goes without looking at the cancellation token: a token is
    // cancelled without a wake-up of this stream.
    static constexpr std::chrono::milliseconds kCancelPollInterval{100};

    // `path` is the file's server path; `size` the size the engine knows, 0 for none. Without
    // `transfers` the stream keeps a thread of its own for its resets.
    KXSyncKestrixDownloadStream(KXWebdavClient& client, const rv::fs::RVPath& path, size_t size,
                                std::shared_ptr<KXTransferThreads> transfers = nullptr);
    ~KXSyncKestrixDownloadStream() override;
    KXSyncKestrixDownloadStream(const KXSyncKestrixDownloadStream&) = delete;
    KXSyncKestrixDownloadStream& operator=(const KXSyncKestrixDownloadStream&) = delete;

    // Blocks until 3 MiB are buffered or the transfer ended; 0 at the end and on cancellation.
    // After a failed transfer, once the bytes that arrived are taken, throws what the GET threw.
    size_t read(unsigned char* buffer, size_t length) override;
    // Not supported: an invalid future, the callback is never called.
    std::future<size_t> readAsync(unsigned char* buffer, size_t length,
                                  std::function<void(unsigned char*, unsigned long)> onChunk) override;
    // The transfer ended completely and every byte was read.
    bool eof() const override;
    size_t getFixedSize() const override { return fixedSize; }
    bool hasFixedSize() const override { return fixedSize != 0; }
    bool isValid() const override { return true; }
    bool failed() const override { return transferFailed.load(); }
    // What the failed GET threw; null while the transfer has not failed.
    std::exception_ptr failure() const;

    // Transfer thread: false once the token is cancelled or the stream is being stopped, which
    // aborts the GET. A zero-length write changes nothing: the end is marked when the GET returns.
    void reserve(size_t) override {}
    [[nodiscard]] bool write(const unsigned char* data, size_t length) override;
    void flush() override {}

    // Starts the transfer, after stopping and joining one that runs.
    void reset() override;
    // Stops a running transfer before the token changes: its thread reads the token.
    void reset(rv::RVSharedPtr<rv::RVCancellationToken> newToken) override;

private:
    bool cancelled() const;
    // Makes writes fail, wakes the transfer and waits for its end.
    void stopTransfer();
    bool stopRequested() const;
    void transfer(const std::string& serverPath);
    // Runs after transfer, on its thread: publishes its outcome.
    void endTransfer();

    const rv::fs::RVPath path;
    KXWebdavClient& client;
    const size_t fixedSize;

    mutable std::mutex mutex;
    std::condition_variable condition;
    // A ring: `available` bytes from `head`, wrapping at `capacity`. Taken from the owner's transfer
    // threads at the first reset and given back when the stream goes, never zero-filled: only bytes
    // written are read, and a small file touches a page or two of it instead of clearing 3 MiB.
    std::unique_ptr<unsigned char[]> buffer;  // guarded by mutex
    size_t capacity = 0;                      // guarded by mutex
    size_t head = 0;                    // guarded by mutex
    std::atomic<size_t> available{0};   // changed under mutex
    std::atomic<bool> finished{false};  // changed under mutex
    std::atomic<bool> transferFailed{false};  // changed under mutex
    std::exception_ptr error;           // guarded by mutex
    std::exception_ptr outcome;         // the running transfer's own, until endTransfer
    bool stopping = false;              // guarded by mutex
    bool transferring = false;          // a GET is posted and has not ended; guarded by mutex
    const std::shared_ptr<KXTransferThreads> transfers;
};

}  // namespace kx
