// One server file on its way to the local executor: reset starts a transfer thread that GETs the
// file into a bounded buffer (3 MiB plus at most one received block), and read takes the bytes out
// on the reader's thread. The reader sees data in batches: a read waits until 3 MiB are buffered or
// the transfer has ended, so memory stays flat for files of any size.
//
// A GET that fails (not by cancellation) never looks like a complete file: once the bytes that
// arrived are taken, read throws what the GET threw, eof stays false, failed() turns true and
// failure() holds the same exception.
//
// Threads: one reader (read, eof, failed, reset, the destructor) and the stream's own transfer
// thread (write). A reset while a transfer runs (a cancelled command that runs again) stops and
// joins that transfer before the next one starts; the destructor stops and joins it too, so it never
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
#include <thread>
#include <vector>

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

    // `path` is the file's server path; `size` the size the engine knows, 0 for none.
    KXSyncKestrixDownloadStream(KXWebdavClient& client, const rv::fs::RVPath& path, size_t size);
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
    // Makes writes fail, wakes the transfer thread and joins it.
    void stopTransfer();
    bool stopRequested() const;
    void transfer(const std::string& serverPath);
    void endTransfer(std::exception_ptr error);

    const rv::fs::RVPath path;
    KXWebdavClient& client;
    const size_t fixedSize;

    mutable std::mutex mutex;
    std::condition_variable condition;
    // A ring: `count` bytes from `head`, wrapping at the end of `buffer`.
    std::vector<unsigned char> buffer;  // guarded by mutex
    size_t head = 0;                    // guarded by mutex
    std::atomic<size_t> available{0};   // changed under mutex
    std::atomic<bool> finished{false};  // changed under mutex
    std::atomic<bool> transferFailed{false};  // changed under mutex
    std::exception_ptr error;           // guarded by mutex
    bool stopping = false;              // guarded by mutex
    std::unique_ptr<std::thread> thread;  // reader's thread only
};

}  // namespace kx
