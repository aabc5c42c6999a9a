#include "core/src/modules/KXSyncKestrixDownloadStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"

namespace kx {

KXSyncKestrixDownloadStream::KXSyncKestrixDownloadStream(KXWebdavClient& downloadClient,
                                                         const rv::fs::RVPath& serverPath, size_t size)
    : path(serverPath), client(downloadClient), fixedSize(size) {}

KXSyncKestrixDownloadStream::~KXSyncKestrixDownloadStream() {
    RV_LOG_INFO("~KXSyncKestrixDownloadStream join\n");
    stopTransfer();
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
        const size_t first = std::min(count, buffer.size() - head);
        std::memcpy(out, buffer.data() + head, first);
        std::memcpy(out + first, buffer.data(), count - first);
        head = (head + count) % buffer.size();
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
        if (count + length > buffer.size()) {
            // Only a write that starts below the bound gets here, so the ring grows once, by at
            // most one received block; the bytes keep their order at the front of the new ring.
            std::vector<unsigned char> larger(count + length);
            const size_t first = std::min(count, buffer.size() - head);
            std::memcpy(larger.data(), buffer.data() + head, first);
            std::memcpy(larger.data() + first, buffer.data(), count - first);
            buffer.swap(larger);
            head = 0;
        }
        const size_t tail = (head + count) % buffer.size();
        const size_t first = std::min(length, buffer.size() - tail);
        std::memcpy(buffer.data() + tail, data, first);
        std::memcpy(buffer.data(), data + first, length - first);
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
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<unsigned char>().swap(buffer);
        buffer.resize(kMaxBufferedBytes);
        head = 0;
        available = 0;
        finished = false;
        transferFailed = false;
        error = nullptr;
    }
    thread = std::make_unique<std::thread>([this, serverPath] { transfer(serverPath); });
}

void KXSyncKestrixDownloadStream::stopTransfer() {
    if (!thread)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    condition.notify_all();
    if (thread->joinable())
        thread->join();
    thread.reset();
    std::lock_guard<std::mutex> lock(mutex);
    stopping = false;
}

void KXSyncKestrixDownloadStream::transfer(const std::string& serverPath) {
    std::exception_ptr caught;
    std::string reason;
    try {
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
    endTransfer(caught);
}

bool KXSyncKestrixDownloadStream::stopRequested() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
}

void KXSyncKestrixDownloadStream::endTransfer(std::exception_ptr failure) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        error = std::move(failure);
        transferFailed = error != nullptr;
        finished = true;
    }
    condition.notify_all();
}

}  // namespace kx
