// Descriptor-level I/O that treats every short or failed call as what it is: EINTR is retried, a
// partial write is continued, and the caller gets a plain success flag. Used by the files and streams
// of this folder only. The calls whose failure must never pass for success (fsync, rename, and read,
// whose error or early end must never pass for a whole file) go through systemCalls(), the one place
// where a test may put a failing decorator in their stead.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace rv::fs::internal {

// The system calls behind syncChecked and renameChecked (and so behind every atomic replacement),
// behind readUpTo (and so behind every file stream's reads) and behind the directory watcher.
// Only tests change them, while no other thread does file I/O, and they put the originals back.
struct RVFdSystemCalls {
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    // Fails with EEXIST instead of replacing an entry at `to`.
    int (*renameNoReplace)(const char* from, const char* to);
    ssize_t (*read)(int fd, void* buffer, size_t length);
    // The directory watcher's: a refusal of either leaves changes unreported, which it must say.
    int (*inotifyInit)(int flags);
    int (*inotifyAddWatch)(int fd, const char* path, uint32_t mask);
};
// The system's own rename that never replaces (the default of systemCalls().renameNoReplace).
int renameNoReplaceSystem(const char* from, const char* to) noexcept;
RVFdSystemCalls& systemCalls() noexcept;

// Writes all bytes; false on any failure (errno tells which).
[[nodiscard]] bool writeAll(int fd, const char* data, size_t length) noexcept;
// Reads until `length` bytes or the end of the file; the count, or -1 on a read error.
ssize_t readUpTo(int fd, char* buffer, size_t length) noexcept;
// Closes and forgets the descriptor; false when close reports an error (the data may be lost).
[[nodiscard]] bool closeChecked(int& fd) noexcept;
// Opens an existing regular file for reading without blocking on the way: a FIFO without a writer
// or a device would otherwise hold the open for ever. Anything but a regular file is refused with
// EINVAL. On success the descriptor reads normally (blocking) and `info` (when given) holds its
// fstat; -1 with errno set otherwise.
// `noFollow` refuses a symbolic link at the path's last part (ELOOP).
int openRegularForReading(const std::string& path, struct stat* info, bool noFollow = false) noexcept;
// fsync; false when the data may not be on the disk.
[[nodiscard]] bool syncChecked(int fd) noexcept;
[[nodiscard]] bool renameChecked(const std::string& from, const std::string& to) noexcept;
// False with errno EEXIST when something is at `to`; never replaces it.
[[nodiscard]] bool renameNoReplaceChecked(const std::string& from, const std::string& to) noexcept;
// Makes a rename or creation in the directory that holds `path` durable.
[[nodiscard]] bool syncParentDirectory(const std::string& path) noexcept;
// The directory part of a path text ("." for a bare name).
std::string parentOf(const std::string& path);

}  // namespace rv::fs::internal
