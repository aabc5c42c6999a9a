// What lstat says of a local file's identity and last change: size, modification and change times
// in nanoseconds, and inode. The local stat cache reuses a file's hash only while all four are as
// they were when it was hashed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

struct KXLocalStat {
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    uint64_t inode = 0;
    int64_t changedNs = 0;

    static KXLocalStat of(const struct stat& info) {
        KXLocalStat stat;
        stat.size = static_cast<uint64_t>(info.st_size);
        stat.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        stat.inode = static_cast<uint64_t>(info.st_ino);
        stat.changedNs = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
        return stat;
    }
    // Of a plain file, without following a link; nothing for anything else or a failed lstat.
    static std::optional<KXLocalStat> ofPlainFile(const std::string& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        return of(info);
    }

    bool operator==(const KXLocalStat& other) const {
        return size == other.size && modifiedNs == other.modifiedNs && inode == other.inode &&
               changedNs == other.changedNs;
    }
    bool operator!=(const KXLocalStat& other) const { return !(*this == other); }
};

}  // namespace kx
