// The change list's interface and its value types: directories named by server change notices with
// the time of the latest notice, turned on request into the file differences between a local and a
// server listing, judged against the journal. Counted object; see KXDiffDatabase for the threads.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "core/src/common/KXFile.h"
#include "core/src/common/KXIDirectoryList.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"

namespace kx {

// One directory and the time it was last named.
template <class T>
struct KXDiffRecord {
    rv::fs::RVPath path;
    T time;

    // Shallower directories first: only the count of directory components matters.
    bool operator<(const KXDiffRecord& other) const { return path.depth() < other.path.depth(); }
};

// One file difference: the file's relative path and the server's record of it, or an empty record
// when the server has no such file.
struct KXDiffEntry {
    rv::fs::RVPath path;
    KXFile file;
};

template <class T>
struct KXDiffQueueDelta {
    std::vector<KXDiffEntry> entries;
    T stamp;  // pass as `since` next time
};

class KXIDiffDatabase : public rv::RVRef {
public:
    using Lister = std::function<rv::RVAutoPtr<KXIDirectoryList>(const rv::fs::RVPath&)>;

    ~KXIDiffDatabase() override = default;

    virtual void update(const rv::fs::RVPath& path, std::chrono::microseconds time) = 0;
    virtual KXDiffQueueDelta<std::chrono::microseconds> delta(Lister local, Lister remote,
                                                              std::chrono::microseconds since) = 0;
};

}  // namespace kx
