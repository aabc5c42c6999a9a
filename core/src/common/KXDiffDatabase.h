// The change list: remembers, per directory that a server notice named, the time of the latest
// notice, and lists the file differences of the directories changed after a given time. It also
// owns the clock of the dirty-directory marks (now()).
// Threads: update runs on the thread that delivers notices, delta on its caller's; both take the
// one mutex, and delta keeps it while it calls the listers, so notices wait for a running delta.
// delta passes on what the listers and the journal throw (RVNullPointerException for a null
// listing) and changes nothing then. now() takes no lock.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "core/src/common/KXFileStorage.h"
#include "core/src/common/KXIDiffDatabase.h"

namespace kx {

class KXDiffDatabase : public KXIDiffDatabase {
public:
    // Files are judged against `journal`, which outlives the change list (the context owns both).
    explicit KXDiffDatabase(KXFileStorage& journal);
    ~KXDiffDatabase() override;

    // Microseconds since the epoch of the system clock, truncated.
    static std::chrono::microseconds now();

    // Re-stamps the directory's record, or adds one; paths with the same unix text are one directory.
    void update(const rv::fs::RVPath& path, std::chrono::microseconds time) override;
    // The differences of the directories stamped after `since` (strictly), shallower directories
    // first; the stamp returned is the newest time among them, or `since`.
    KXDiffQueueDelta<std::chrono::microseconds> delta(Lister local, Lister remote,
                                                      std::chrono::microseconds since) override;

private:
    void compareFiles(const KXIDirectoryList& local, const KXIDirectoryList& remote,
                      std::vector<KXDiffEntry>& entries) const;
    void judge(const KXFile& local, const KXFile& remote, std::vector<KXDiffEntry>& entries) const;

    std::vector<KXDiffRecord<std::chrono::microseconds>> records;  // guarded by mutex; never shrinks
    std::mutex mutex;
    KXFileStorage& journal;
};

}  // namespace kx
