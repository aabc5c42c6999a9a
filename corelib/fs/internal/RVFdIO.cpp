#include "corelib/fs/internal/RVFdIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace rv::fs::internal {

bool writeAll(int fd, const char* data, size_t length) noexcept {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

ssize_t readUpTo(int fd, char* buffer, size_t length) noexcept {
    size_t total = 0;
    while (total < length) {
        const ssize_t got = ::read(fd, buffer + total, length - total);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        total += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

bool closeChecked(int& fd) noexcept {
    if (fd < 0)
        return true;
    // Linux releases the descriptor even when close fails, so it is never retried.
    const int result = ::close(fd);
    fd = -1;
    return result == 0;
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool syncParentDirectory(const std::string& path) noexcept {
    try {
        int fd = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool synced = ::fsync(fd) == 0;
        return closeChecked(fd) && synced;
    } catch (...) {
        return false;  // only an allocation failure of the parent text can land here
    }
}

}  // namespace rv::fs::internal
