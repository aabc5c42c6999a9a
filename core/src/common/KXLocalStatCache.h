// The local stat cache: for each local file, the lstat it had when it was last hashed and that hash,
// kept in the journal's database ("local_stat") so that a listing of an unchanged folder reads no
// file content. A hash is reused only while size, modification time, inode and change time are all
// as they were, and only when the file had been left alone for more than kRacyWindow before it was
// hashed: a file written within that window may have changed again within one tick of the file
// system's clock (same size, same times) after its hash was taken ("racily clean"), so it is
// hashed again. First contact, a returning file and every replace or delete compare hashes of the
// content itself; only a listing of a file the journal knows as present may use the cache.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/src/common/KXLocalStat.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/db/RVDBExtraction.h"

namespace kx {

struct KXStatCacheEntry {
    static constexpr std::chrono::nanoseconds kRacyWindow = std::chrono::seconds(2);

    std::string path;  // relative to the sync folder
    KXLocalStat stat;
    std::string hash;      // the content hash's text, version 0
    int64_t hashedNs = 0;  // wall-clock time, before the file was read

    // Whether the stored hash still stands for a file that now has `now`.
    bool isReusableFor(const KXLocalStat& now) const {
        return !hash.empty() && stat == now && stat.modifiedNs + kRacyWindow.count() < hashedNs;
    }
};

constexpr char kStatCacheColumns[] = "path, size, mtimeNs, inode, ctimeNs, hash, hashedNs";

}  // namespace kx

namespace rv::db {

template <>
struct RVDBTypeMetadata<kx::KXStatCacheEntry> {
    static constexpr std::size_t kColumns = 7;
    static void extract(std::size_t pos, kx::KXStatCacheEntry& target, const kx::KXStatCacheEntry& defaultValue,
                        const RVSharedPtr<RVDBAbstractExtractor>& extractor) {
        if (!extractor)
            throw RVNullPointerException(0);
        target = defaultValue;
        unsigned long size = 0;
        long modified = 0;
        unsigned long inode = 0;
        long changed = 0;
        long hashed = 0;
        if (extractor->extract(pos, target.path) && extractor->extract(pos + 1, size) &&
            extractor->extract(pos + 2, modified) && extractor->extract(pos + 3, inode) &&
            extractor->extract(pos + 4, changed) && extractor->extract(pos + 5, target.hash) &&
            extractor->extract(pos + 6, hashed)) {
            target.stat.size = size;
            target.stat.modifiedNs = modified;
            target.stat.inode = inode;
            target.stat.changedNs = changed;
            target.hashedNs = hashed;
            return;
        }
        // A row with a missing column is never reused.
        target.hash.clear();
    }
};

}  // namespace rv::db
