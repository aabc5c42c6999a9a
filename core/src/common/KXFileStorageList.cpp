#include "core/src/common/KXFileStorageList.h"

#include <utility>
#include <vector>

#include "core/src/common/KXFileTypeMetadata.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/db/RVDBExtraction.h"

namespace kx {

KXFileStorageList::KXFileStorageList(rv::db::RVDBSession& session, const rv::fs::RVPath& directory) {
    std::vector<KXFile> rows;
    rv::db::RVDBStatement statement = session << "select ";
    statement << kJournalColumns << " from files_journal where dir = " << rv::db::use(directory.toString())
              << rv::RVSharedPtr<rv::db::RVDBAbstractExtraction>(new rv::db::RVDBExtraction<std::vector<KXFile>>(rows))
              << rv::db::now;
    for (KXFile& row : rows) {
        if (row.isDirectory)
            addDir(std::move(row));
        else
            addFile(std::move(row));
    }
}

KXFileStorageList::~KXFileStorageList() = default;

}  // namespace kx
