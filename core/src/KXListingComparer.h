// The four comparers that keep the journal's side states true for one directory: the local listing
// against the journal rows (directories, files), and the journal rows against the server listing
// (directories, files). They only write the journal; the caller runs each in its own
// KXFileStorage::Transaction, on the diff thread. A failure is thrown on (what was written stays);
// a file that cannot be read for hashing is not a failure: it is skipped this pass, backed off and
// its folder looked at again later. An entry missing from a listing because the ignore list (or the
// sync mode's filter) blocks it is never taken as deleted, and a listing marked ignored (its folder
// is out of the selection) is not compared at all.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/common/KXFile.h"
#include "core/src/common/KXIDirectoryList.h"
#include "core/src/common/KXLocalStat.h"
#include "core/src/common/KXLocalStatCache.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"

namespace kx {

// The server's view of a file, as a row takes it over: tag, time, size, link, name and type.
void takeServerFields(KXFile& row, const KXFile& server);

class KXListingComparer {
public:
    using Map = std::map<std::string, KXFile>;

    // A null listing makes compareListings throw rv::RVNullPointerException.
    KXListingComparer(rv::RVAutoPtr<KXContextInstance> context, rv::RVAutoPtr<KXIDirectoryList> leftList,
                      rv::RVAutoPtr<KXIDirectoryList> rightList);
    virtual ~KXListingComparer() = default;
    KXListingComparer(const KXListingComparer&) = delete;
    KXListingComparer& operator=(const KXListingComparer&) = delete;

    // `left` and `right` are the same kind of map of leftList and rightList.
    void compareListings(const Map& left, const Map& right);

protected:
    virtual void inLeft(const KXFile& entry) = 0;
    virtual void inBoth(const KXFile& entry, const KXFile& found) = 0;
    virtual void inRight(const KXFile& entry) = 0;

    // Whether the ignore list keeps this journal row out of both listings.
    bool isDeselected(const KXFile& row) const;
    KXFileStorage& journal() const { return *context->files(); }

    rv::RVAutoPtr<KXContextInstance> context;
    rv::RVAutoPtr<KXIDirectoryList> leftList;
    rv::RVAutoPtr<KXIDirectoryList> rightList;
};

// Local directories against the journal's directory rows. Rows of directories that left the
// selection are collected in `deselected` for the caller, which releases them after the commit.
class KXDiffDirectoryLocalToDatabase : public KXListingComparer {
public:
    using KXListingComparer::KXListingComparer;

    std::vector<KXFile> deselected;

protected:
    void inLeft(const KXFile& entry) override;
    void inBoth(const KXFile& entry, const KXFile& found) override;
    void inRight(const KXFile& entry) override;
};

// Local files against the journal's file rows. A file met for the first time, or back after it was
// deleted, is hashed; one the journal knows as present reuses the hash of the local stat cache
// while its lstat is as it was when hashed (see KXLocalStatCache.h), and is hashed otherwise. Every
// hash taken records the file's lstat in the cache.
class KXDiffFileLocalToDatabase : public KXListingComparer {
public:
    using KXListingComparer::KXListingComparer;

    // Paths skipped this pass because they could not be read (or are still backed off).
    std::vector<std::string> skipped;
    // Files whose content was read this pass, and those whose cached hash stood.
    std::size_t hashedFiles = 0;
    std::size_t reusedHashes = 0;

protected:
    void inLeft(const KXFile& entry) override;
    void inBoth(const KXFile& entry, const KXFile& found) override;
    void inRight(const KXFile& entry) override;

private:
    // False (with the path backed off) when the file cannot be read now. With `mayReuse`, a cached
    // hash whose lstat still holds is taken instead of reading the file.
    bool tryHash(const KXFile& entry, KXHash& out, bool mayReuse);
    // The file's lstat as the listing took it, else taken now; nothing for no plain file.
    std::optional<KXLocalStat> statOf(const KXFile& entry) const;

    std::optional<std::map<std::string, KXStatCacheEntry>> statCache;  // of the listed folder, read once
};

// Journal directory rows against the server's directories; queues the directories still to list.
class KXDiffDirectoryDatabaseToRemote : public KXListingComparer {
public:
    KXDiffDirectoryDatabaseToRemote(rv::RVAutoPtr<KXContextInstance> context, rv::RVAutoPtr<KXIDirectoryList> leftList,
                                    rv::RVAutoPtr<KXIDirectoryList> rightList,
                                    std::deque<rv::fs::RVPath>& pendingDirectories);

protected:
    void inLeft(const KXFile& entry) override;
    void inBoth(const KXFile& entry, const KXFile& found) override;
    void inRight(const KXFile& entry) override;

private:
    std::deque<rv::fs::RVPath>& pendingDirectories;
};

// Journal file rows against the server's files.
class KXDiffFileDatabaseToRemote : public KXListingComparer {
public:
    using KXListingComparer::KXListingComparer;

protected:
    void inLeft(const KXFile& entry) override;
    void inBoth(const KXFile& entry, const KXFile& found) override;
    void inRight(const KXFile& entry) override;
};

}  // namespace kx
