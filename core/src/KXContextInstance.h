// The per-account sync context that every part of the sync engine shares: it owns the file journal
// ("filecache.db") and the ignore list ("kxmetadata.db" with its fixed patterns) of one application
// folder, for its whole life. Built before any engine thread starts; the accessors take no lock
// because what they read does not change afterwards. Construction throws when either database
// cannot be opened (nothing is left behind).
#pragma once

#include <memory>

#include "core/src/common/KXBlacklist.h"
#include "core/src/common/KXFileStorage.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"

namespace kx {

class KXContextInstance : public rv::RVRef {
public:
    static constexpr char kJournalFileName[] = "filecache.db";
    static constexpr char kIgnoreListFileName[] = "kxmetadata.db";

    // `writablePath` is the application folder, the folder of the settings file.
    explicit KXContextInstance(const rv::fs::RVPath& writablePath);
    ~KXContextInstance() override;
    KXContextInstance(const KXContextInstance&) = delete;
    KXContextInstance& operator=(const KXContextInstance&) = delete;

    // Never null; owned by the context, so take no count on it that outlives the context.
    KXFileStorage* files() const { return _files.get(); }
    // A shared copy: listings and filters may keep the ignore list beyond the context.
    std::shared_ptr<KXBlacklist> getBlacklist() const { return blacklist; }
    rv::fs::RVPath getWritablePath() const { return writablePath; }

private:
    rv::RVAutoPtr<KXFileStorage> _files;
    std::shared_ptr<KXBlacklist> blacklist;
    rv::fs::RVPath writablePath;
};

}  // namespace kx
