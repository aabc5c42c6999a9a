#include "core/src/modules/KXSyncKestrixDownloadStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"

namespace kx {

KXSyncKestrixDownloadStream::KXSyncKestrixDownloadStream(KXWebdavClient& downloadClient,
                                                         const rv::fs::RVPath& serverPath, size_t size,
                                                         std::shared_ptr<KXTransferThreads> ownerTransfers)
    : path(serverPath),
      client(downloadClient),
      fixedSize(size),
      transfers(ownerTransfers ? std::move(ownerTransfers) : std::make_shared<KXTransferThreads>()) {}

KXSyncKestrixDownloadStream::~KXSyncKestrixDownloadStream() {
    RV_LOG_INFO("~KXSyncKestrixDownloadStream join\n");
    stopTransfer();
    // Handed on outside the stream's lock: the owner's end callback takes the two the other way round.
    std::unique_ptr<unsigned char[]> ring;
    size_t ringCapacity = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ring = std::move(buffer);
        ringCapacity = capacity;
        capacity = 0;
    }
    transfers->giveBackBuffer(std::move(ring), ringCapacity);
    RV_LOG_INFO("~KXSyncKestrixDownloadStream done\n");
}

bool KXSyncKestrixDownloadStream::cancelled() const {
    if (!token)
        throw rv::RVNullPointerException("The download stream has no cancellation token", 0);
    return token->isCancellationRequested();
}

size_t KXSyncKestrixDownloadStream::read(unsigned char* out, size_t length) {
    std::unique_lock<std::mutex> lock(mutex);
    while (available.load() < kMaxBufferedBytes && !finished.load() && !cancelled())
        condition.wait_for(lock, kCancelPollInterval);
    if (cancelled()) {
        lock.unlock();
        condition.notify_all();
        return 0;
    }
    const size_t count = std::min(length, available.load());
    if (count == 0 && error) {
        // A reader that took 0 for the end would place a shortened file, or loop for ever.
        const std::exception_ptr failed = error;
        lock.unlock();
        std::rethrow_exception(failed);
    }
    if (count > 0) {
        const size_t first = std::min(count, capacity - head);
        std::memcpy(out, buffer.get() + head, first);
        std::memcpy(out + first, buffer.get(), count - first);
        head = (head + count) % capacity;
        available -= count;
    }
    lock.unlock();
    condition.notify_all();
    return count;
}

std::future<size_t> KXSyncKestrixDownloadStream::readAsync(unsigned char*, size_t,
                                                           std::function<void(unsigned char*, unsigned long)>) {
    return std::future<size_t>();
}

bool KXSyncKestrixDownloadStream::eof() const {
    return finished.load() && available.load() == 0 && !transferFailed.load();
}

std::exception_ptr KXSyncKestrixDownloadStream::failure() const {
    std::lock_guard<std::mutex> lock(mutex);
    return error;
}

bool KXSyncKestrixDownloadStream::write(const unsigned char* data, size_t length) {
    std::unique_lock<std::mutex> lock(mutex);
    while (available.load() >= kMaxBufferedBytes && !stopping && !cancelled())
        condition.wait_for(lock, kCancelPollInterval);
    if (stopping || cancelled()) {
        lock.unlock();
        condition.notify_all();
        return false;
    }
    if (length > 0) {
        const size_t count = available.load();
        if (count + length > capacity) {
            // Only a write that starts below the bound gets here, so the ring grows once, by at
            // most one received block; the bytes keep their order at the front of the new ring.
            std::unique_ptr<unsigned char[]> larger(new unsigned char[count + length]);
            const size_t first = std::min(count, capacity - head);
            std::memcpy(larger.get(), buffer.get() + head, first);
            std::memcpy(larger.get() + first, buffer.get(), count - first);
            buffer = std::move(larger);
            capacity = count + length;
            head = 0;
        }
        const size_t tail = (head + count) % capacity;
        const size_t first = std::min(length, capacity - tail);
        std::memcpy(buffer.get() + tail, data, first);
        std::memcpy(buffer.get(), data + first, length - first);
        available += length;
    }
    lock.unlock();
    condition.notify_all();
    return true;
}

void KXSyncKestrixDownloadStream::reset(rv::RVSharedPtr<rv::RVCancellationToken> newToken) {
    stopTransfer();
    token.assign(newToken);
    reset();
}

void KXSyncKestrixDownloadStream::reset() {
    stopTransfer();
    const std::string serverPath = path.toString(rv::fs::RVPath::STYLE_UNIX);
    // Taken outside the stream's lock for the same reason as in the destructor; no transfer runs now,
    // so only this thread looks at the ring.
    std::unique_ptr<unsigned char[]> ring;
    size_t ringCapacity = 0;
    if (!buffer)
        ring = transfers->takeBuffer(kMaxBufferedBytes, ringCapacity);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (ring) {
            buffer = std::move(ring);
            capacity = ringCapacity;
        }
        head = 0;
        available = 0;
        finished = false;
        transferFailed = false;
        error = nullptr;
        transferring = true;
    }
    try {
        transfers->post([this, serverPath] { transfer(serverPath); }, [this] { endTransfer(); });
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        transferring = false;
        throw;
    }
}

void KXSyncKestrixDownloadStream::stopTransfer() {
    std::unique_lock<std::mutex> lock(mutex);
    if (!transferring)
        return;
    stopping = true;
    lock.unlock();
    condition.notify_all();
    lock.lock();
    condition.wait(lock, [this] { return !transferring; });
    stopping = false;
}

void KXSyncKestrixDownloadStream::transfer(const std::string& serverPath) {
    std::exception_ptr caught;
    std::string reason;
    try {
        // Stopped before its thread was free: no request is sent for a stream that went.
        if (!stopRequested())
            client.get(serverPath, *this);
    } catch (const rv::RVException& e) {
        caught = std::current_exception();
        reason = e.message();
    } catch (const std::exception& e) {
        caught = std::current_exception();
        reason = e.what();
    } catch (...) {
        caught = std::current_exception();
        reason = "not a standard exception";
    }
    // A GET that this side broke off (cancellation, a stop) is no failure worth a line.
    const bool brokenOff = (token && token->isCancellationRequested()) || stopRequested();
    if (caught && !brokenOff)
        RV_LOG_ERROR("Download file error {0}\n", reason);
    outcome = caught;
}

bool KXSyncKestrixDownloadStream::stopRequested() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
}

void KXSyncKestrixDownloadStream::endTransfer() {
    // Woken under the lock: once transferring is false the stream may go at once, and with it
    // the condition.
    std::lock_guard<std::mutex> lock(mutex);
    error = std::move(outcome);
    outcome = nullptr;
    transferFailed = error != nullptr;
    finished = true;
    transferring = false;
    condition.notify_all();
}

}  // namespace kx
