#include "corelib/fs/RVInputFilesStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "corelib/RVLog.h"
#include "corelib/fs/internal/RVFdIO.h"

namespace rv {

namespace {

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

RVInputFilesStream::RVInputFilesStream(const fs::RVFile& file, bool takeLock) { open(file, takeLock); }

RVInputFilesStream::RVInputFilesStream(const fs::RVPath& rootPath, const fs::RVPath& file, bool takeLock)
    : root(rootPath.toString()) {
    if (root.empty())
        root = "/";
    open(fs::RVFile(file), takeLock);
}

void RVInputFilesStream::open(const fs::RVFile& file, bool takeLock) {
    if (!root.empty()) {
        struct stat info {};
        const bool found = ::lstat(file.path().c_str(), &info) == 0;
        if (!fs::foldersBelowAreReal(fs::RVPath(root), fs::RVPath(file.path())) || (found && S_ISLNK(info.st_mode))) {
            linkRefused = true;
            return;
        }
    }
    if (!file.isFile() || !file.canRead() || !isRegularFile(file.path()))
        return;
    if (takeLock) {
        lock = file.getLock();
        // Never locks on this platform; reading goes on unlocked as it always has.
        static_cast<void>(lock.lock());
    }
    path = file.path();
    int fd = openRegular(&fixedSize);
    if (fd < 0) {
        const int error = errno;
        RV_LOG_ERROR("Cannot open File Stream {0} {1} {2}\n", path, error, std::strerror(error));
        return;
    }
    static_cast<void>(fs::internal::closeChecked(fd));  // only the size was needed
    valid = true;
}

// Opens a regular file only: a FIFO swapped in meanwhile neither blocks the open nor is read. With
// a root, the folders on the way are looked at again and the last part is opened without
// following a link.
int RVInputFilesStream::openRegular(size_t* size) {
    const bool noFollow = !root.empty();
    if (noFollow && !fs::foldersBelowAreReal(fs::RVPath(root), fs::RVPath(path))) {
        linkRefused = true;
        errno = ELOOP;
        return -1;
    }
    struct stat info {};
    const int fd = fs::internal::openRegularForReading(path, &info, noFollow);
    if (fd < 0) {
        linkRefused = noFollow && errno == ELOOP;
        return -1;
    }
    if (size != nullptr)
        *size = static_cast<size_t>(info.st_size);
    return fd;
}

RVInputFilesStream::~RVInputFilesStream() {
    if (descriptor >= 0) {
        static_cast<void>(fs::internal::closeChecked(descriptor));  // read-only: nothing to lose
        lock.unlock();
    }
    valid = false;
}

size_t RVInputFilesStream::read(unsigned char* buffer, size_t length) {
    if (!valid) {
        failure = true;
        return 0;
    }
    if (descriptor < 0) {
        RV_LOG_INFO("RVInputFilesStream force reset stream\n");
        reset();
        if (!valid)
            return 0;
    }
    if (failure)
        return 0;
    const size_t wanted = std::min(length, fixedSize - readCount);
    const ssize_t got = fs::internal::readUpTo(descriptor, reinterpret_cast<char*>(buffer), wanted);
    const size_t delivered = got < 0 ? 0 : static_cast<size_t>(got);
    // Zero only what was not filled: clearing the whole buffer first would cost a pass over it.
    std::memset(buffer + delivered, 0, length - delivered);
    readCount += delivered;
    if (got < 0 || delivered < wanted) {
        // A read error, or the file is shorter than it was: the data is not what was promised.
        failure = true;
        return delivered;
    }
    atEnd = readCount == fixedSize;
    return delivered;
}

void RVInputFilesStream::reset() {
    failure = false;
    atEnd = false;
    readCount = 0;
    if (descriptor >= 0) {
        if (valid && ::lseek(descriptor, 0, SEEK_SET) != 0)
            failure = true;
        return;
    }
    if (path.empty()) {
        failure = true;  // never was a readable file
        return;
    }
    descriptor = openRegular(nullptr);
    if (descriptor < 0) {
        const int error = errno;
        RV_LOG_ERROR("Cannot open File Stream {0} {1}\n", error, std::strerror(error));
        valid = false;
        failure = true;
        return;
    }
    valid = true;
}

std::future<size_t> RVInputFilesStream::readAsync(unsigned char* buffer, size_t length,
                                                  std::function<void(unsigned char*, unsigned long)> onChunk) {
    std::promise<size_t> result;
    try {
        while (const size_t count = read(buffer, length))
            onChunk(buffer, count);
        result.set_value(readCount);
    } catch (...) {
        result.set_exception(std::current_exception());
    }
    return result.get_future();
}

}  // namespace rv
