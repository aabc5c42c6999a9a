// The journal's listing of one directory: its rows split into sub-directories and files, in the
// order the database returns them. The journal reads the rows while it holds its database mutex;
// after that a plain listing for one thread. Sets neither an ignore list nor a path style.
#pragma once

#include <vector>

#include "core/src/common/KXFile.h"
#include "core/src/common/KXIDirectoryList.h"
#include "corelib/fs/RVPath.h"

namespace kx {

class KXFileStorageList : public KXIDirectoryList {
public:
    // Takes the rows, leaving `rows` holding moved-from records.
    explicit KXFileStorageList(std::vector<KXFile>& rows);
    ~KXFileStorageList() override;

    // The rows carry relative paths only: neither a directory nor a root applies.
    rv::fs::RVPath getDirectory() const override { return rv::fs::RVPath(); }
    rv::fs::RVPath getRoot() const override { return rv::fs::RVPath(); }
};

}  // namespace kx
