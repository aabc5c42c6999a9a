// One level of a folder inside the local sync folder, as the diff thread compares it with the
// journal: its folders (collection owner "__self__", the user's own) and files with the entries the
// ignore list blocks left out, both states 0. Files directly in the sync folder are listed too: the
// engine takes them up, and the root check moves those the server refuses. A symbolic link is never listed, neither as a file nor as a
// folder, so nothing outside the sync folder is ever read through one; it is recorded as unlisted
// instead (one log line), so that the comparers keep its journal row rather than take it as
// deleted. A folder reached through a link (a link on the way from the root, or the folder itself)
// lists nothing and is unlisted whole. A folder that does not exist lists nothing; one that cannot
// be read to its end is unlisted whole. Each file's lstat is kept for the stat cache. Built once,
// on the diff thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/src/common/KXBlacklist.h"
#include "core/src/common/KXIDirectoryList.h"
#include "core/src/common/KXLocalStat.h"
#include "corelib/fs/RVPath.h"

namespace kx {

class KXSyncLocalDirectoryList : public KXIDirectoryList {
public:
    // `directory` relative to `root` ("" or "Docs/"); `root` the sync folder, absolute.
    KXSyncLocalDirectoryList(const rv::fs::RVPath& directory, const rv::fs::RVPath& root,
                             std::shared_ptr<KXBlacklist> ignoreList);

    // The listed folder, relative to the root, in directory notation ("" for the root itself).
    rv::fs::RVPath getDirectory() const override { return rv::fs::RVPath(folder); }
    rv::fs::RVPath getRoot() const override { return rv::fs::RVPath(rootText); }

    // The lstat of a listed file, by its relative path, as the listing saw it; null when unlisted.
    const KXLocalStat* statOf(const std::string& path) const;

private:
    std::string rootText;  // with its trailing "/"
    std::string folder;    // relative, "" or with its trailing "/"
    std::map<std::string, KXLocalStat> stats;  // by relative path
};

}  // namespace kx
