#include "corelib/fs/internal/RVFdIO.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rv::fs::internal {

RVFdSystemCalls& systemCalls() noexcept {
    static RVFdSystemCalls calls{::fsync, ::rename, renameNoReplaceSystem, ::read, ::inotify_init1, ::inotify_add_watch};
    return calls;
}

int openRegularForReading(const std::string& path, struct stat* info, bool noFollow) noexcept {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0)
        return -1;
    const auto refuse = [&fd](int error) {
        static_cast<void>(closeChecked(fd));  // read-only descriptor: nothing to lose
        errno = error;
        return -1;
    };
    struct stat found {};
    if (::fstat(fd, &found) != 0)
        return refuse(errno);
    if (!S_ISREG(found.st_mode))
        return refuse(EINVAL);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(errno);
    if (info != nullptr)
        *info = found;
    return fd;
}

bool syncChecked(int fd) noexcept { return systemCalls().fsync(fd) == 0; }

bool renameChecked(const std::string& from, const std::string& to) noexcept {
    return systemCalls().rename(from.c_str(), to.c_str()) == 0;
}

int renameNoReplaceSystem(const char* from, const char* to) noexcept {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the flag: a hard link fails on an existing name as the flag would.
    // Folders cannot be linked, so they are refused there rather than moved at the risk of a replace.
    struct stat info {};
    if (::lstat(from, &info) != 0)
        return -1;
    if (S_ISDIR(info.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    if (::link(from, to) != 0)
        return -1;
    if (::unlink(from) != 0) {
        const int error = errno;
        static_cast<void>(::unlink(to));  // back to one name: the move did not happen
        errno = error;
        return -1;
    }
    return 0;
}

bool renameNoReplaceChecked(const std::string& from, const std::string& to) noexcept {
    return systemCalls().renameNoReplace(from.c_str(), to.c_str()) == 0;
}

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
        const ssize_t got = systemCalls().read(fd, buffer + total, length - total);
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
        const bool synced = syncChecked(fd);
        return closeChecked(fd) && synced;
    } catch (...) {
        return false;  // only an allocation failure of the parent text can land here
    }
}

}  // namespace rv::fs::internal
