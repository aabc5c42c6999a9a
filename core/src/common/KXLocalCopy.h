// Sets a local file aside under its first free " (Local Copy)" name in its own folder, so that a
// download or a conflict solution can take its place without losing it. The move never replaces:
// a name that appears between the search and the move is passed over for the next one.
#pragma once

#include <optional>
#include <string>

#include "corelib/fs/RVPath.h"

namespace kx {

inline constexpr const char* kLocalCopySuffix = " (Local Copy)";

// `relative` is a record's path below `root` (an absolute folder path). Returns the copy's path
// relative to root, or nothing when the entry is missing, the path is unsafe, a folder on the way
// is a symbolic link, or the move fails; the reason is logged and the entry stays where it was.
std::optional<std::string> moveToLocalCopy(const rv::fs::RVPath& root, const std::string& relative);

}  // namespace kx
