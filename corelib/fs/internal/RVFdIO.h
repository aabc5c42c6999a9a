// Descriptor-level I/O that treats every short or failed call as what it is: EINTR is retried, a
// partial write is continued, and the caller gets a plain success flag. Used by the files and streams
// of this folder only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace rv::fs::internal {

// Writes all bytes; false on any failure (errno tells which).
[[nodiscard]] bool writeAll(int fd, const char* data, size_t length) noexcept;
// Reads until `length` bytes or the end of the file; the count, or -1 on a read error.
ssize_t readUpTo(int fd, char* buffer, size_t length) noexcept;
// Closes and forgets the descriptor; false when close reports an error (the data may be lost).
[[nodiscard]] bool closeChecked(int& fd) noexcept;
// Makes a rename or creation in the directory that holds `path` durable.
[[nodiscard]] bool syncParentDirectory(const std::string& path) noexcept;
// The directory part of a path text ("." for a bare name).
std::string parentOf(const std::string& path);

}  // namespace rv::fs::internal
