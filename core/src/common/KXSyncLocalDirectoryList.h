// One level of a folder inside the local sync folder, as the diff thread compares it with the
// journal: its folders and files with the entries the ignore list blocks left out, both states 0.
// A symbolic link is never listed, neither as a file nor as a folder, so nothing outside the sync
// folder is ever read through one; it is recorded as unlisted instead (one log line), so that the
// comparers keep its journal row rather than take it as deleted. A folder reached through a link
// (a link on the way from the root, or the folder itself) lists nothing and is unlisted whole. A
// folder that does not exist lists nothing. Built once, on the diff thread.
#pragma once

#include <memory>
#include <string>

#include "core/src/common/KXBlacklist.h"
#include "core/src/common/KXIDirectoryList.h"
#include "corelib/fs/RVPath.h"

namespace kx {

class KXSyncLocalDirectoryList : public KXIDirectoryList {
public:
    // `directory` relative to `root` ("" or "Docs/"); `root` the sync folder, absolute.
    KXSyncLocalDirectoryList(const rv::fs::RVPath& directory, const rv::fs::RVPath& root,
                             std::shared_ptr<KXBlacklist> ignoreList);

    rv::fs::RVPath getDirectory() const override { return rv::fs::RVPath(rootText + folder); }
    rv::fs::RVPath getRoot() const override { return rv::fs::RVPath(rootText); }

private:
    std::string rootText;  // with its trailing "/"
    std::string folder;    // relative, "" or with its trailing "/"
};

}  // namespace kx
